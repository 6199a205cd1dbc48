#pragma once
// frontpaneld's command line: the frame's options ("dm:tbwrec:u:f:vg:")
// beside the project's own (--bus-port, --simulated-panel,
// --time-scale-percent, --help), and the start-up choices that follow from
// them and from the frame: product, frame size, I2C path, menu file.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "frontpaneld/hardware/FrontPanel.h"

namespace zorvix::frontpanel {

struct FrontpaneldOptions {
  bool daemon = false;
  std::optional<std::string> message;  // -m
  bool lcdTest = false;                // -t
  bool buttonTest = false;             // -b
  bool waveTest = false;               // -w
  bool ethernetTest = false;           // -e
  bool recreate = false;               // -r
  std::optional<std::string> colour;   // -c RRGGBB
  int frameSize = kFrameUnknown;       // -u
  std::optional<std::string> menuFile;       // -f
  std::optional<std::string> configuration;  // -g

  int busPort = 15000;
  bool simulatedPanel = false;
  size_t timeScalePercent = 100;

  // `ms` at the time scale.
  int scaled(int ms) const { return static_cast<int>(ms * static_cast<long long>(timeScalePercent) / 100); }
};

// The help text any other option prints, line for line.
extern const char kFrontpaneldHelp[];
// What --help adds: the project's options.
extern const char kFrontpaneldProjectHelp[];

// -1 to go on, else the exit status: 0 after the help, 1 after a refused
// project option (one line on `errors`), 2 after an invalid -u.
// `detach` runs when -d is met (the frame detaches while still parsing);
// false from it ends the parse with status 1.
int parseFrontpaneldOptions(int argc, char** argv, FrontpaneldOptions& options, std::FILE* out, std::FILE* errors,
                            const std::function<bool()>& detach);

// PRODUCT of /tmp/eeprom, read as text (the file is never run), at most
// 127 characters and cut at a newline; empty when there is none.
std::string readProduct();
// A "Zorvix" product, or a known frame size, has its panel behind the
// register window's I2C controller; anything else uses /dev/i2c-1.
bool usesRegisterWindow(int frameSize, const std::string& product);
// The menu file: `option`, else the first line of /zelk/etc/runningAppsPath
// or /zelk/app/bin, followed by "/lcd_ui_menus.json".
std::string menuFilePath(const std::optional<std::string>& option);

}  // namespace zorvix::frontpanel
