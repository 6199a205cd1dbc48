// simframe: lays out a simulated frame's files under a root folder, for the
// demo and for trying the daemons by hand.
//
//   simframe ROOT [options]      (--help lists them)
#include <cctype>
#include <cstdio>
#include <exception>

#include "platform/Options.h"
#include "sim/frame/DevMemPage.h"
#include "sim/frame/FrameLayout.h"
#include "sim/startfiles/StartFiles.h"

namespace {

const char kUsage[] =
    "usage: simframe ROOT [options]\n"
    "  --help                   Show this help\n"
    "  --frame FR1|FR2|FR5|FR12|NS1|NS2 The frame (FR2)\n"
    "  --sram-bytes N           Size of the SRAM /dev/uio1 (4 MiB)\n"
    "  --register-bytes N       Size of the register window /dev/uio0 (64 KiB)\n"
    "  --product NAME           Product name in /tmp/eeprom, and the device name (Zorvix)\n"
    "  --serial TEXT            Serial number in /tmp/eeprom (ZX00000001)\n"
    "  --mac XX:XX:XX:XX:XX:XX  The identity's MAC, in /tmp/eeprom and eth0's address file (00:11:22:33:44:55)\n"
    "  --ip-address A.B.C.D     eth0's address in /zelk/etc/network.conf (192.168.1.10); the gateway\n"
    "                           written beside it is the first address of its /24\n"
    "  --io-boards N            HD-BNC I/O boards on the link's slot lanes 1 to N (0)\n"
    "  --ip-boards N            IP I/O boards (0x60A7) on the next N slot lanes after the I/O boards (0)\n"
    "  --dev-mem                A sparse /dev/mem holding the MicroBlaze's mailbox page, idle\n"
    "  --start-files            The files the programs read at start, as a delivered frame has them:\n"
    "                           mv.conf, sys_clock.json, the front panel's menus\n"
    "  --default-layout FILE    With --start-files: FILE becomes default.lay, the layout every head shows\n";

// Values getopt_long returns for the options main handles itself; other values go to own.take().
constexpr int kHelp = 'h';
constexpr int kDevMem = 'm';
constexpr int kStartFiles = 's';

// One word of a frame's device name: the discovery daemon reads the first
// word of at most 16 characters.
bool isDeviceName(const std::string& name) {
  if (name.empty() || name.size() > 16) return false;
  // The unsigned type matters: bytes from 0x80 up stay positive and fail the upper test, so what
  // passes is printable ASCII without spaces or apostrophes.
  for (const unsigned char c : name)
    if (c <= ' ' || c >= 0x7F || c == '\'') return false;
  return true;
}

// Six two-character groups make 17 characters, with the colons at positions 2, 5, 8, 11 and 14,
// where i % 3 is 2. Digits may be in either letter case.
bool isMac(const std::string& text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool colon = i % 3 == 2;
    // The cast is needed because isxdigit is undefined for negative values, which a plain char may
    // hold.
    if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::sim::FrameLayoutOptions layout;
  zorvix::ProjectOptions own("simframe");
  // The callbacks change the layout only when the value is good; otherwise they leave the default
  // in place, put the reason in `why` and return false.
  own.addCustom("frame", [&](const std::string& value, std::string& why) {
    const auto kind = zorvix::sim::frameKindFromName(value);
    if (!kind) why = "'" + value + "' is not a frame (FR1, FR2, FR5, FR12, NS1 or NS2)";
    else layout.frame = *kind;
    return kind.has_value();
  });
  // Both sizes are bounded from 4096 bytes to 1 GiB.
  own.addCount("sram-bytes", layout.sramBytes, 4096, size_t(1) << 30);
  own.addCount("register-bytes", layout.registerWindowBytes, 4096, size_t(1) << 30);
  own.addCustom("product", [&](const std::string& value, std::string& why) {
    if (!isDeviceName(value)) why = "'" + value + "' is not one word of 1 to 16 characters";
    else layout.product = value;
    return isDeviceName(value);
  });
  own.addCustom("mac", [&](const std::string& value, std::string& why) {
    if (!isMac(value)) why = "'" + value + "' is not a MAC address (six hexadecimal pairs separated by ':')";
    else layout.mac = value;
    return isMac(value);
  });
  // Filled during parsing but used only when --start-files is given, so --default-layout matters
  // only beside it.
  zorvix::sim::StartFileOptions start;
  own.addText("default-layout", start.defaultLayout);
  own.addText("serial", layout.serial);
  own.addText("ip-address", layout.ipAddress);
  own.addCount("io-boards", layout.ioBoards, 0, 31);
  own.addCount("ip-boards", layout.ipBoards, 0, 31);
  bool devMem = false;
  bool startFiles = false;
  // getopt_long reads this table through a bare pointer, so it has to live until the loop ends.
  const auto table = own.longOptions({{"help", no_argument, nullptr, kHelp},
                                      {"dev-mem", no_argument, nullptr, kDevMem},
                                      {"start-files", no_argument, nullptr, kStartFiles}});
  // Silences getopt_long's own messages; a bad option is reported from the loop below instead.
  opterr = 0;
  int c;
  // The empty short-option string means that only long options are recognised.
  while ((c = getopt_long(argc, argv, "", table.data(), nullptr)) != -1) {
    if (c == kHelp) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // These flags only note the request; nothing is written until the whole command line has been
    // accepted.
    if (c == kDevMem || c == kStartFiles) {
      (c == kDevMem ? devMem : startFiles) = true;
      continue;
    }
    const auto result = own.take(c, optarg);
    if (result == zorvix::ProjectOptions::kNotMine) std::fprintf(stderr, "simframe: unknown option %s\n", argv[optind - 1]);
    if (result != zorvix::ProjectOptions::kTaken) return 1;
  }
  // Exactly one argument, ROOT, must be left over. GNU getopt_long moves such arguments behind the
  // options, so ROOT may come first, as the usage text shows it.
  if (optind != argc - 1) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // The frame itself is laid out first, because the two extras go below the same root. An
  // exception from one step skips the later ones and ends with status 1; nothing here removes what
  // an earlier step has written.
  try {
    zorvix::sim::layOutFrame(argv[optind], layout);
    if (devMem) zorvix::sim::layOutDevMem(argv[optind]);
    if (startFiles) zorvix::sim::layOutStartFiles(argv[optind], start);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simframe: %s\n", e.what());
    return 1;
  }
  std::printf("%s frame laid out under %s\n", zorvix::sim::frameKindName(layout.frame), argv[optind]);
  return 0;
}
