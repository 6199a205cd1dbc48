// simframe: lays out a simulated frame's files under a root folder, for the
// demo and for trying the daemons by hand.
//
//   simframe ROOT [options]      (--help lists them)
#include <cstdio>
#include <exception>

#include "platform/Options.h"
#include "sim/frame/DevMemPage.h"
#include "sim/frame/FrameLayout.h"

namespace {

const char kUsage[] =
    "usage: simframe ROOT [options]\n"
    "  --help                   Show this help\n"
    "  --frame FR1|FR2|FR5|FR12|NS1|NS2 The frame (FR2)\n"
    "  --sram-bytes N           Size of the SRAM /dev/uio1 (4 MiB)\n"
    "  --register-bytes N       Size of the register window /dev/uio0 (64 KiB)\n"
    "  --product NAME           Product name in /tmp/eeprom (Zorvix)\n"
    "  --serial TEXT            Serial number in /tmp/eeprom (ZX00000001)\n"
    "  --ip-address A.B.C.D     eth0's address in /zelk/etc/network.conf (192.168.1.10)\n"
    "  --io-boards N            HD-BNC I/O boards on the link's slot lanes 1 to N (0)\n"
    "  --ip-boards N            IP I/O boards (0x60A7) on the next N slot lanes after the I/O boards (0)\n"
    "  --dev-mem                A sparse /dev/mem holding the MicroBlaze's mailbox page, idle\n";

constexpr int kHelp = 'h';
constexpr int kDevMem = 'm';

}  // namespace

int main(int argc, char** argv) {
  zorvix::sim::FrameLayoutOptions layout;
  zorvix::ProjectOptions own("simframe");
  own.addCustom("frame", [&](const std::string& value, std::string& why) {
    const auto kind = zorvix::sim::frameKindFromName(value);
    if (!kind) why = "'" + value + "' is not a frame (FR1, FR2, FR5, FR12, NS1 or NS2)";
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
  bool devMem = false;
  const auto table = own.longOptions({{"help", no_argument, nullptr, kHelp}, {"dev-mem", no_argument, nullptr, kDevMem}});
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "", table.data(), nullptr)) != -1) {
    if (c == kHelp) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (c == kDevMem) {
      devMem = true;
      continue;
    }
    const auto result = own.take(c, optarg);
    if (result == zorvix::ProjectOptions::kNotMine) std::fprintf(stderr, "simframe: unknown option %s\n", argv[optind - 1]);
    if (result != zorvix::ProjectOptions::kTaken) return 1;
  }
  if (optind != argc - 1) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  try {
    zorvix::sim::layOutFrame(argv[optind], layout);
    if (devMem) zorvix::sim::layOutDevMem(argv[optind]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simframe: %s\n", e.what());
    return 1;
  }
  std::printf("%s frame laid out under %s\n", zorvix::sim::frameKindName(layout.frame), argv[optind]);
  return 0;
}
