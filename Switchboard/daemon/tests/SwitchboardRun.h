#pragma once
// Switchboard as a process for the daemon's tests: a scratch root laid out
// as a simulated frame (its SRAM file and sysfs size file), a test database,
// runs of the program's maintenance modes, and the SRAM's stores as the
// program leaves them.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/daemon/tests/TestDatabase.h"
#include "Switchboard/status/DestFollowStatus.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramWindow.h"
#include "common/testing/ProgramProcess.h"
#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace daemontest {

using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

// What a maintenance run of the program left behind.
struct Run {
  int status = 0;  // exit status, -1 for an abnormal end
  std::string output;  // stdout and stderr
};

// Lays out the frame (a fresh 4 MiB SRAM unless `sramBytes` says otherwise).
inline void layOutFrame(const ScratchRoot& root, size_t sramBytes = 0x400000) {
  zorvix::sim::FrameLayoutOptions options;
  options.sramBytes = sramBytes;
  zorvix::sim::layOutFrame(root.dir(), options);
  zorvix::testkit::makeDirs(root.path("/zelk/etc"));
}

// Runs Switchboard with `args` until it ends by itself.
inline Run runSwitchboard(const ScratchRoot& root, const std::vector<std::string>& args) {
  ProgramProcess process(root, "Switchboard/daemon/Switchboard", args);
  Run run;
  run.status = process.waitExit();
  run.output = process.output();
  return run;
}

// The stores over the frame's SRAM, mapped beside the program.
struct SramStores {
  explicit SramStores(const ScratchRoot&) {
    statustest::openSram(window);
    routes = std::make_unique<FixedSizeSRAMRouteStatus>(statustest::routeStatusWords(window),
                                                        statustest::kPartitionBytes);
    follows = std::make_unique<DestFollowStatus>(statustest::destFollowWords(window), statustest::kPartitionBytes);
  }
  zorvix::UioWindow window;
  std::unique_ptr<FixedSizeSRAMRouteStatus> routes;
  std::unique_ptr<DestFollowStatus> follows;
};

}  // namespace daemontest
