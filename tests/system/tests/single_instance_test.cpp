// One of each daemon that owns the frame's hardware runs on a frame: the
// head controller, the multiviewer's control daemon, the frame device
// daemon, the link daemon and the front panel's daemon. A second one started
// on the same root refuses with one line naming the first one's pid and
// status 1, and the first one keeps running. The lock goes with its holder,
// however it ends: after a kill -9 the daemon starts again at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/frame/FrameLayout.h"

namespace {

using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScopedEnvironment;
using zorvix::testkit::ScratchRoot;

struct Daemon {
  std::string name;     // as it names itself in the refusal
  std::string program;  // in the build tree
  std::vector<std::string> args;
  std::string ready;
};

class SingleInstance : public ::testing::Test {
 protected:
  SingleInstance() {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = zorvix::sim::FrameKind::kFR2;
    options.ioBoards = 1;
    zorvix::sim::layOutFrame(root.dir(), options);
    root.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
    root.write("/tmp/eeprom", "PRODUCT=Zorvix\n");
    zorvix::testkit::makeDirs(root.path("/zelk/etc"));
  }
  ~SingleInstance() override {
    running.clear();
    qsliusr_remove_semaphores(keyBase);
    shm_unlink(ringName.c_str());
  }

  // Every daemon in the order they start (the link daemon before the ones
  // that reach the boards through it).
  std::vector<Daemon> daemons() const {
    const std::string bus = std::to_string(hub.port());
    const std::string hubPort = std::to_string(zorvix::testkit::freePort());
    return {
        {"QSLIDaemon", "link/QSLIDaemon/QSLIDaemon",
         {"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name", ringName},
         "QSLI serving"},
        {"zorvixrouter", "zorvixrouter/daemon/zorvixrouter",
         {"--bus-port", bus, "--go-time-pause-ms", "0", "--fan-settle-ms", "0", "--link-reply-ms", "5000",
          "--fan-unit-port", "0", "--krelt-port-1", "0", "--krelt-port-2", "0"},
         "zorvixrouter running"},
        {"wallmaster", "multiviewer/wallmaster/wallmaster",
         {"--nofork", "--hub-port", "0", "--card-port", "0", "--listen", "127.0.0.1", "--link-reply-ms", "5000",
          "--record-commands", "/tmp/wallmaster-commands.log", "--ring-name", ringName},
         "wallmaster: hub on"},
        {"tilecaster", "multiviewer/tilecaster/tilecaster",
         {"--hub-port", hubPort, "--bus-port", bus, "--link-reply-ms", "5000", "--ring-name", ringName},
         "tilecaster running"},
        {"frontpaneld", "frontpaneld/frontpaneld", {"--simulated-panel", "--bus-port", bus}, "panel running"},
    };
  }

  ScratchRoot root;
  bustest::BushubProcess hub;
  const int keyBase = 0x5100 + static_cast<int>(::getpid() % 2000) * 16;
  const std::string ringName = "/single_instance_ring_" + std::to_string(::getpid());
  std::vector<std::unique_ptr<ProgramProcess>> running;
};

TEST_F(SingleInstance, ASecondDaemonOfAKindRefusesAndTheFirstKeepsRunning) {
  for (const Daemon& d : daemons())
    running.push_back(std::make_unique<ProgramProcess>(root, d.program, d.args, d.ready));
  const std::vector<Daemon> all = daemons();
  // The first ones stay: the second ones' wait for an ending predecessor
  // need not be the frame's.
  ScopedEnvironment shortWait("ZORVIX_PREDECESSOR_WAIT_MS", "300");
  for (size_t i = 0; i < all.size(); ++i) {
    const Daemon& d = all[i];
    SCOPED_TRACE(d.name);
    const ProgramProcess& first = *running[i];
    ProgramProcess second(root, d.program, d.args);
    EXPECT_EQ(second.waitExit(), 1) << second.output();
    const std::string pid = std::to_string(first.pid());
    EXPECT_TRUE(second.printed(d.name + ": /var/run/" + d.name + ".pid is held by pid " + pid +
                               "; waiting up to 0.3 s for it to end"))
        << second.output();
    const std::string line = d.name + ": another " + d.name + " (pid " + pid + ") runs on this frame (/var/run/" +
                             d.name + ".pid): not started";
    EXPECT_TRUE(second.printed(line)) << second.output();
    EXPECT_FALSE(second.printed(d.ready)) << second.output();
    EXPECT_EQ(::kill(first.pid(), 0), 0) << "the first " << d.name << " ended:\n" << first.output();
    EXPECT_EQ(::waitpid(first.pid(), nullptr, WNOHANG), 0) << "the first " << d.name << " ended";
  }
  // The file the killed holder leaves behind blocks nobody.
  const Daemon tilecaster = all[3];
  const pid_t killed = running[3]->pid();
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  running[3]->waitExit();
  EXPECT_NE(root.read("/var/run/tilecaster.pid").find(std::to_string(killed)), std::string::npos);
  ProgramProcess again(root, tilecaster.program, tilecaster.args, tilecaster.ready);
  EXPECT_EQ(root.read("/var/run/tilecaster.pid"), std::to_string(again.pid()) + "\n");
}

// kill -9 (or a stop) and a new one at once, as an operator or a supervisor
// does it: the new one can meet the old one still ending, holding its lock
// or its port for a moment, waits for it and comes up every time. The link
// daemon holds a lock and a local socket, bushub a TCP port, frontpaneld a
// lock.
TEST_F(SingleInstance, ADaemonKilledAndStartedAgainAtOnceComesUpEveryTime) {
  const Daemon link = daemons()[0];
  const Daemon panel = daemons()[4];
  const Daemon bus{"bushub",
                   "bushub/bushub",
                   {"--port", std::to_string(bustest::portOutsideEphemeralRange()), "--listen", "127.0.0.1"},
                   "TolkaServer listening on port"};
  const std::vector<Daemon> restarted = {link, bus, panel};
  std::vector<std::unique_ptr<ProgramProcess>> current;
  for (const Daemon& d : restarted) current.push_back(std::make_unique<ProgramProcess>(root, d.program, d.args, d.ready));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int signal = round % 2 == 0 ? SIGKILL : SIGTERM;
    for (auto& p : current) ASSERT_EQ(::kill(p->pid(), signal), 0);
    // Started before the killed ones are reaped (they are when `current`
    // lets go of them below).
    std::vector<std::unique_ptr<ProgramProcess>> next;
    for (const Daemon& d : restarted) next.push_back(std::make_unique<ProgramProcess>(root, d.program, d.args));
    for (size_t i = 0; i < restarted.size(); ++i) {
      const Daemon& d = restarted[i];
      ProgramProcess& p = *next[i];
      // Up, or refused: a refusal fails at once rather than at the deadline.
      ASSERT_TRUE(zorvix::testkit::waitUntil(
          [&] { return p.printed(d.ready) || p.printed("not started") || p.printed("failed to bind") ||
                       p.printed("bind:"); },
          zorvix::testkit::kProcessDeadline))
          << d.name << ":\n" << p.output();
      ASSERT_TRUE(p.printed(d.ready)) << d.name << ":\n" << p.output();
    }
    current = std::move(next);
  }
}

}  // namespace
