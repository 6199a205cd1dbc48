#pragma once
// The route chain as processes for the system tests: bushub on a port of its
// own, the simulated frame's files (the SRAM at /dev/uio1), the system room
// as the active database, the tie-line stand-in answering every take 200,
// and Switchboard over that SRAM. Words of the SRAM are read the way
// Switchboard's own tests read them, through a mapping beside the program.
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramWindow.h"
#include "Switchboard/take/testing/TakeRoom.h"
#include "common/testing/BusTestKit.h"
#include "sim/frame/FrameLayout.h"

namespace systemtest {

using zorvix::testkit::ProgramProcess;

// The take room with destination 200 besides (levels 0-3 and 7), the one a
// Probel controller's CONNECT of destination 200 names.
inline zorvix::testkit::RouteDatabase systemRoom() {
  zorvix::testkit::RouteDatabase room = zorvix::testkit::takeRoom();
  room.name = "systemRoom";
  room.destinations.push_back(zorvix::testkit::RouteRow{
      200, "Line 200", {"frameB.slot4.out[200].sdi.ch0", "frameB.slot4.out[200].audio.ch0",
                        "frameB.slot4.out[200].audio.ch1", "frameB.slot4.out[200].audio.ch2", "", "", "",
                        "frameB.slot4.out[200].audio.ch3"}});
  return room;
}

class RouteChain {
 public:
  RouteChain() {
    zorvix::testkit::writeRouteDatabase(hub_.root(), systemRoom());
    zorvix::sim::layOutFrame(hub_.root().dir());
    zorvix::testkit::makeDirs(hub_.root().path("/zelk/etc"));
    tieline_ = std::make_unique<ProgramProcess>(hub_.root(), "sim/tieline/tielinesim",
                                                std::vector<std::string>{"--bus-port", busPort(), "--mode", "ok"},
                                                "tieline: serving");
    startSwitchboard();
  }
  ~RouteChain() {
    switchboard_.reset();
    tieline_.reset();
  }

  // Starts Switchboard (again) and waits until it has subscribed: from then
  // on the dispatcher routes "route" to it.
  void startSwitchboard() {
    const size_t before = hub_.subscriptionsTaken("Switchboard", "tally");
    switchboard_ = std::make_unique<ProgramProcess>(hub_.root(), "Switchboard/daemon/Switchboard",
                                                    std::vector<std::string>{"--bus-port", busPort()},
                                                    "Switchboard running");
    if (!hub_.waitForSubscription("Switchboard", "tally", before + 1)) {
      throw std::runtime_error("Switchboard did not subscribe:\n" + switchboard_->output());
    }
  }
  // SIGTERM; its exit status.
  int stopSwitchboard() { return switchboard_->stop(); }

  // The source routed to `destination` on `level` in the frame's SRAM.
  int sramSource(int destination, uint32_t level) const {
    zorvix::UioWindow sram;
    statustest::openSram(sram);
    FixedSizeSRAMRouteStatus words(statustest::routeStatusWords(sram), statustest::kPartitionBytes);
    return words.getSource(destination, level);
  }
  // Writes a route into the SRAM behind Switchboard's back (while it is down).
  void setSramSource(int destination, uint32_t level, int source) const {
    zorvix::UioWindow sram;
    statustest::openSram(sram);
    FixedSizeSRAMRouteStatus words(statustest::routeStatusWords(sram), statustest::kPartitionBytes);
    words.setSource(destination, LevelMask{level}, source);
  }

  bustest::BushubProcess& hub() { return hub_; }
  const zorvix::testkit::ScratchRoot& root() const { return hub_.root(); }
  std::string busPort() const { return std::to_string(hub_.port()); }
  ProgramProcess& switchboard() { return *switchboard_; }

 private:
  bustest::BushubProcess hub_;
  std::unique_ptr<ProgramProcess> tieline_;
  std::unique_ptr<ProgramProcess> switchboard_;
};

}  // namespace systemtest
