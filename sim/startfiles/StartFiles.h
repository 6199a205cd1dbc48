#pragma once
// The files the frame's programs read at start, as a delivered frame has
// them, laid out below a root that layOutFrame has laid out: the
// multiviewer's settings (/zelk/etc/mv.conf, wallmaster's defaults), the
// system clocks (/zelk/etc/sys_clock.json: one time-of-day clock, number 1),
// the front panel's menus (frontpaneld's built-in ones, in its menu file) and
// the layout every head shows until it is given another ("default.lay" in
// the layout folder). Without them each program reports the file missing and
// starts from its built-in defaults, and the heads stay blank.
//
// A file already there is kept, so a second layout over the same root keeps
// what the programs or a user changed.
#include <string>

namespace zorvix::sim {

struct StartFileOptions {
  // A layout file on the host that becomes "default.lay", under the name
  // "Default" and without its number (tilecaster numbers it); empty: no
  // default layout.
  std::string defaultLayout;
};

// Frame paths the start files go to.
struct StartFilePaths {
  static constexpr const char* kMvConf = "/zelk/etc/mv.conf";
  static constexpr const char* kSysClock = "/zelk/etc/sys_clock.json";
  static constexpr const char* kLayoutDir = "/zelk/app/tolka/node/userdata/layout/layouts";
  static constexpr const char* kDefaultLayout = "/zelk/app/tolka/node/userdata/layout/layouts/default.lay";
};

// The clock file's text: clock 1, "Time of day", from the system clock.
std::string sysClockText();

// Lays the start files out below `rootDir`, which becomes ZORVIX_ROOT for
// the call. Throws std::runtime_error naming the file that could not be made.
void layOutStartFiles(const std::string& rootDir, const StartFileOptions& options = {});

}  // namespace zorvix::sim
