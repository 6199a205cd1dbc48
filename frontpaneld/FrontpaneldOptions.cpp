/*
 * Turns the command line into FrontpaneldOptions and answers the start-up questions that depend on
 * it. parseFrontpaneldOptions() lets getopt_long split the arguments, handles the frame's own
 * letters itself and passes what is left to ProjectOptions. Options take effect in the order
 * given, so an early exit leaves the earlier ones applied. The remaining functions read the
 * product, choose the I2C path and find the menu file, each with a fallback when a file or value
 * is missing.
 */
#include "frontpaneld/FrontpaneldOptions.h"

#include <getopt.h>
#include <strings.h>

#include <cstdlib>
#include <vector>

#include "common/util/EepromFile.h"
#include "frontpaneld/menu/MenuStructure.h"
#include "platform/Files.h"
#include "platform/Options.h"
#include "platform/Paths.h"

namespace zorvix::frontpanel {
namespace {

// Values above 0xFF cannot collide with a short option's letter in the switch below.
constexpr int kHelp = 0x100;
constexpr int kSimulatedPanel = 0x101;
constexpr size_t kMaxProduct = 127;

// -u: a value below 1 (text that is no number included) is ignored.
// -1 to go on, or 2 for a size the frame does not come in.
int takeFrameSize(const char* text, FrontpaneldOptions& options, std::FILE* out) {
  // strtol stops at the first character that is no digit: "abc" gives 0 and is ignored, "2x"
  // counts as 2, and 3 is refused with status 2.
  const long size = std::strtol(text, nullptr, 10);
  if (size < 1) return -1;
  if (size == 1 || size == 2) {
    options.frameSize = static_cast<int>(size);
  } else if (size == 5) {
    options.frameSize = kFrame5RU;
  } else {
    std::fputs("Invalid Zorvix frame size. Try 1, 2 or 5\n", out);
    return 2;
  }
  std::fprintf(out, "Force device type = Zorvix %ldRU\n", size);
  return -1;
}

}  // namespace

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be private to this source. The letters here are matched by hand with the
// string given to getopt_long.
const char kFrontpaneldHelp[] =
    "frontpaneld help\n"
    "Options:\n"
    "  -d          Run as daemon\n"
    "  -m msg      Print message to LCD\n"
    "  -r          Recreate menu structure\n"
    "  -c RRGGBB   Set wave led to specified color (RGB Hex values eg FFFFFF for white)\n"
    "  -u size     Force zorvix device & size rather than reading from eeprom. Accepted values: 1=1RU, 2=2RU, 5=5RU\n"
    "  -f filename Filename containing lcd menu structure (default is '/zelk/app/bin/lcd_ui_menus.json')\n"
    "  -v          Verbose logging\n"
    "  -g          Configuration to use. Default=\"ZorviCore\"\n"
    "Test modes:\n"
    "  -t          LCD Test. Shows an incrementing counter on the LCD.\n"
    "  -b          Pushbutton test. Press the joystick buttons and watch for console messages.\n"
    "  -w          WaveLed Test. Runs through predefined colors and exits\n"
    "  -e          Ethernet LED Test. Cycle through predefined colors and exit\n";

// The defaults in brackets repeat the initialisers of FrontpaneldOptions and have to be changed
// together with them.
const char kFrontpaneldProjectHelp[] =
    "Project options:\n"
    "  --help                    This help\n"
    "  --bus-port N              The bus dispatcher's port (15000)\n"
    "  --simulated-panel         Drive a simulated panel in this process (keys from\n"
    "                            <root>/sim/frontpanel/keys, view in <root>/sim/frontpanel/view.txt)\n"
    "  --time-scale-percent N    The test modes' pauses and the menu's waits for the bus at N % (100)\n";

int parseFrontpaneldOptions(int argc, char** argv, FrontpaneldOptions& options, std::FILE* out, std::FILE* errors,
                            const std::function<bool()>& detach) {
  ProjectOptions own("frontpaneld", errors);
  // The project options write straight into `options` when they are taken; the scale is limited to
  // 1 to 100 percent.
  own.addPort("bus-port", options.busPort);
  own.addCount("time-scale-percent", options.timeScalePercent, 1, 100);
  const std::vector<option> table = own.longOptions({{"help", no_argument, nullptr, kHelp},
                                                     {"simulated-panel", no_argument, nullptr, kSimulatedPanel}});
  // getopt's own messages are turned off, as the help text is the answer to an unknown option.
  opterr = 0;
  // getopt keeps its position in a global, so it is set back to the first argument for a process
  // that parses more than once.
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "dm:tbwrec:u:f:vg:", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd':
        options.daemon = true;
        // Detaching happens at this point of the parse, so the order matters: "-u 3 -d" returns 2
        // before it ever detaches.
        if (!detach()) return 1;
        break;
      case 'm': options.message = optarg; break;
      case 't': options.lcdTest = true; break;
      case 'b': options.buttonTest = true; break;
      case 'w': options.waveTest = true; break;
      case 'e': options.ethernetTest = true; break;
      case 'r': options.recreate = true; break;
      case 'c': options.colour = optarg; break;
      case 'u': {
        const int status = takeFrameSize(optarg, options, out);
        // Only a refused size gives a status here; -1 means that parsing goes on, also after an
        // ignored value.
        if (status >= 0) return status;
        break;
      }
      case 'f': options.menuFile = optarg; break;
      case 'v': break;  // every level is logged anyway
      case 'g': options.configuration = optarg; break;
      case kSimulatedPanel: options.simulatedPanel = true; break;
      case kHelp:
        std::fputs(kFrontpaneldHelp, out);
        std::fputs(kFrontpaneldProjectHelp, out);
        return 0;
      default: {
        // An unknown option, or one without its required argument, arrives here as '?'. What
        // ProjectOptions does not claim gets the help and status 0; a value it refuses gives 1.
        const ProjectOptions::Result result = own.take(c, optarg);
        if (result == ProjectOptions::kBad) return 1;
        if (result == ProjectOptions::kNotMine) {
          std::fputs(kFrontpaneldHelp, out);
          return 0;
        }
        break;
      }
    }
  }
  return -1;
}

std::string readProduct() {
  const auto text = readWholeFile(rootedPath(kEepromPath));
  if (!text) return "";
  const auto values = parseShellAssignments(*text);
  const auto it = values.find("PRODUCT");
  if (it == values.end()) return "";
  // The length limit is applied before the newline is looked for, so a newline beyond the first
  // 127 characters plays no part.
  std::string product = it->second.substr(0, kMaxProduct);
  const size_t newline = product.find('\n');
  if (newline != std::string::npos) product.resize(newline);
  return product;
}

bool usesRegisterWindow(int frameSize, const std::string& product) {
  // A frame size forced with -u is enough, whatever the product says. The name must match as a
  // whole but in any case: "zorvix" does, "Zorvix 2" does not.
  return frameSize == kFrame1RU || frameSize == kFrame2RU || frameSize == kFrame5RU ||
         strcasecmp(product.c_str(), "Zorvix") == 0;
}

std::string menuFilePath(const std::optional<std::string>& option) {
  // A path from -f is used exactly as given, with no folder or file name added.
  if (option) return *option;
  std::string folder = "/zelk/app/bin";
  if (const auto text = readWholeFile(rootedPath("/zelk/etc/runningAppsPath"))) {
    const size_t end = text->find('\n');
    // An empty file or an empty first line keeps the default folder. Without a newline `end` is
    // npos and the whole text is taken; "/opt/app\n" gives "/opt/app".
    if (!text->empty() && end != 0) folder = text->substr(0, end);
  }
  return folder + kMenuFileName;
}

}  // namespace zorvix::frontpanel
