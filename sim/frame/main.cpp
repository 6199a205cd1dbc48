// simframe: lays out a simulated frame's files under a root folder, for the
// demo and for trying the daemons by hand.
//
//   simframe ROOT [--frame FR1|FR2|FR5|FR12] [--sram-bytes N] [--register-bytes N]
//                 [--product NAME] [--serial TEXT] [--ip-address A.B.C.D] [--io-boards N] [--ip-boards N]
//   --io-boards N puts an HD-BNC I/O board on each of the link's lanes 1 to N;
//   --ip-boards N puts IP I/O boards on the next N slot lanes.
#include <cstdio>
#include <exception>

#include "platform/Options.h"
#include "sim/frame/FrameLayout.h"

int main(int argc, char** argv) {
  zorvix::sim::FrameLayoutOptions layout;
  zorvix::ProjectOptions own("simframe");
  own.addCustom("frame", [&](const std::string& value, std::string& why) {
    const auto kind = zorvix::sim::frameKindFromName(value);
    if (!kind) why = "'" + value + "' is not a frame (FR1, FR2, FR5 or FR12)";
    else layout.frame = *kind;
    return kind.has_value();
  });
  own.addCount("sram-bytes", layout.sramBytes, 4096, size_t(1) << 30);
  own.addCount("register-bytes", layout.registerWindowBytes, 4096, size_t(1) << 30);
  own.addText("product", layout.product);
  own.addText("serial", layout.serial);
  own.addText("ip-address", layout.ipAddress);
  own.addCount("io-boards", layout.ioBoards, 0, 31);
  own.addCount("ip-boards", layout.ipBoards, 0, 31);
  const auto table = own.longOptions();
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "", table.data(), nullptr)) != -1) {
    const auto result = own.take(c, optarg);
    if (result == zorvix::ProjectOptions::kNotMine) std::fprintf(stderr, "simframe: unknown option %s\n", argv[optind - 1]);
    if (result != zorvix::ProjectOptions::kTaken) return 1;
  }
  if (optind != argc - 1) {
    std::fprintf(stderr, "usage: simframe ROOT [--frame FR1|FR2|FR5|FR12] [--sram-bytes N] [--register-bytes N] [--product NAME] "
                         "[--serial TEXT] [--ip-address A.B.C.D] [--io-boards N] [--ip-boards N]\n");
    return 1;
  }
  try {
    zorvix::sim::layOutFrame(argv[optind], layout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simframe: %s\n", e.what());
    return 1;
  }
  std::printf("%s frame laid out under %s\n", zorvix::sim::frameKindName(layout.frame), argv[optind]);
  return 0;
}
