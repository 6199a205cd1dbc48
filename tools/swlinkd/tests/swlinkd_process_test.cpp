// swlinkd as a process on a simulated frame (ZORVIX_SIMULATED): its command
// line, register commands and the daemon's status file as cables are pulled
// with simswitch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/frame/FrameLayout.h"
#include "tools/swlinkd/tests/SwitchFixture.h"

namespace swlinkd::testing {
namespace {

using zorvix::testkit::ProgramProcess;

// Runs the built programs against a scratch frame. The settings are put in this process's
// environment, which the started programs inherit.
class SwlinkdProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvix::sim::layOutFrame(root_.dir());
    setenv("ZORVIX_SIMULATED", "1", 1);
    setenv("ZORVIX_SEM_KEY_BASE", std::to_string(keyBase_).c_str(), 1);
    setenv("ZORVIX_FOREGROUND", "1", 1);
  }
  // The variables would otherwise carry over into later tests of this process, and the semaphores
  // would outlive the programs that used them.
  void TearDown() override {
    unsetenv("ZORVIX_SIMULATED");
    unsetenv("ZORVIX_SEM_KEY_BASE");
    unsetenv("ZORVIX_FOREGROUND");
    qsliusr_remove_semaphores(keyBase_);
  }

  struct Run {
    int status;
    std::string output;
  };
  // Blocks until the program exits, so it suits commands but not the daemon. The output holds
  // stdout and stderr together.
  Run run(const std::string& program, std::vector<std::string> args) {
    ProgramProcess p(root_, program, std::move(args));
    const int status = p.waitExit();
    return {status, p.output()};
  }
  Run swlinkd(std::vector<std::string> args) { return run("tools/swlinkd/swlinkd", std::move(args)); }
  // simswitch takes the frame's root directory as its first argument, put in front here so that
  // tests give only the action.
  Run simswitch(std::vector<std::string> args) {
    args.insert(args.begin(), root_.dir());
    return run("sim/switch/simswitch", std::move(args));
  }
  // Empty until the daemon has published for the first time, which lets a test wait for the text
  // to appear.
  std::string bond() const { return root_.exists("/tmp/bond0") ? root_.read("/tmp/bond0") : ""; }

  zorvix::testkit::ScratchRoot root_;
  // Key bases of different processes are 64 apart, so adding 32 stays within this process's range
  // while keeping clear of the base SwitchFixture uses.
  const int keyBase_ = uniqueKeyBase() + 32;
};

// The rows depend on their order, as the simulated registers outlast each process: the third reads
// back the 15 (000f) written by the second, and the fifth sees the fourth's 0x9140 as 1140 once
// the reset bit has cleared. Device and register are printed in hexadecimal, so register 17 shows
// as 11. "foo" with one argument is too short and gets the usage; with two it reaches the check of
// the command word.
TEST_F(SwlinkdProcessTest, RegisterCommandsReadWriteOrPrintTheUsage) {
  const std::string usage = std::string("usage: ") + zorvix::testkit::builtProgram("tools/swlinkd/swlinkd");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;  // a part of it
  } cases[] = {
      {{"mvphy", "3", "17"}, 0, "03:11 = ac00\n"},
      {{"mv", "0x13", "4", "15"}, 0, "Releasing QSLI handles\n"},
      {{"phy", "0x13", "4"}, 0, "13:04 = 000f\n"},
      {{"mvphy", "4", "0", "0x9140"}, 0, "Releasing QSLI handles\n"},
      {{"mvphy", "4", "0"}, 0, "04:00 = 1140\n"},
      {{}, 1, usage + " phy|mv|mvphy <phy> <reg> [<val>]\n"},
      {{"foo", "1"}, 1, usage},
      {{"foo", "1", "2"}, 1, "incorrect first argument\n"},
      {{"--help"}, 0, " init|daemon|damone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Run r = swlinkd(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
  }
  // A stuck PHY command fails the read: no value is made up.
  ASSERT_EQ(simswitch({"fault", "phy-busy", "on"}).status, 0);
  const Run stuck = swlinkd({"mvphy", "3", "17"});
  EXPECT_EQ(stuck.status, 1);
  EXPECT_EQ(stuck.output.find("03:11 ="), std::string::npos) << stuck.output;
  EXPECT_NE(stuck.output.find("read of 03:11 failed\n"), std::string::npos) << stuck.output;
  // A bad setting is one line.
  setenv("ZORVIX_SEM_KEY_BASE", "lots", 1);
  // The settings are parsed before the command word is looked at, so init is refused without
  // touching the switch.
  const Run bad = swlinkd({"init"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("ZORVIX_SEM_KEY_BASE"), std::string::npos) << bad.output;
}

// A wrong word of simswitch is named before the usage; nothing changes.
TEST_F(SwlinkdProcessTest, SimswitchNamesTheWordAtFault) {
  const struct {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"yank", "eth0"}, "simswitch: 'yank' is no action: unplug, plug or fault\n"},
      {{"unplug", "eth9"}, "simswitch: 'eth9' is no uplink: eth0 or eth1\n"},
      {{"fault", "melt", "on"}, "simswitch: 'melt' is no fault: never-ready, no-read-status, phy-busy or link-busy\n"},
      {{"fault", "phy-busy", "maybe"}, "simswitch: 'maybe' is neither on nor off\n"},
      {{"unplug", "eth0", "on"}, "simswitch: unplug and plug take one uplink, eth0 or eth1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Run r = simswitch(c.args);
    EXPECT_EQ(r.status, 1);
    // rfind() at position 0 matches only at the start, so the message must come first with the
    // usage right behind it.
    EXPECT_EQ(r.output.rfind(c.first + "usage: simswitch ROOT", 0), 0u) << r.output;
  }
  ASSERT_EQ(swlinkd({"mvphy", "3", "1"}).status, 0) << "no fault was switched on";
}

// Uses "damone", which ignores the backplane mode, so the frame needs no mode set. The expected
// texts come from whole rounds of the watch, hence the waits instead of immediate checks.
TEST_F(SwlinkdProcessTest, TheDaemonPublishesTheUplinksAndFailsOverWhenACableIsPulled) {
  ASSERT_EQ(swlinkd({"init"}).status, 0);
  ProgramProcess daemon(root_, "tools/swlinkd/swlinkd", {"damone"});
  ASSERT_TRUE(daemon.waitForPrinted("ENET-ZELK: ******** Initializing mv88e63 driver ********* \n"));
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return !bond().empty(); })) << daemon.output();
  EXPECT_EQ(bond(),
            "Currently Active Slave: eth0\nMII Status: up\n"
            "\nSlave Interface: eth0\nMII Status: up\nSpeed: 1000 Mbps\nDuplex: full\n"
            "\nSlave Interface: eth1\nMII Status: up\nSpeed: 1000 Mbps\nDuplex: full\n");

  const Run pulled = simswitch({"unplug", "eth0"});
  ASSERT_EQ(pulled.status, 0) << pulled.output;
  EXPECT_EQ(pulled.output, "eth0 unplugged\n");
  // Without link on PHY 3 the next round computes link 0, opens port 0x14 and names eth1.
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return bond().rfind("Currently Active Slave: eth1\n", 0) == 0; }))
      << bond();
  EXPECT_NE(bond().find("Slave Interface: eth0\nMII Status: down\n"), std::string::npos);

  // PHY 3 is preferred, so its link coming back moves traffic to eth0 again although eth1 never
  // failed.
  ASSERT_EQ(simswitch({"plug", "eth0"}).status, 0);
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return bond().rfind("Currently Active Slave: eth0\n", 0) == 0; }))
      << bond();
  // With WNOHANG, waitpid() gives 0 while the child is still running; a daemon that had detached
  // would have let its first process exit.
  EXPECT_EQ(waitpid(daemon.pid(), nullptr, WNOHANG), 0) << "it stays in the foreground";
  EXPECT_EQ(daemon.stop(), -1) << "ended by the signal";
  // No temporary file is left beside the status file.
  EXPECT_FALSE(root_.exists("/tmp/bond0~"));
}

}  // namespace
}  // namespace swlinkd::testing
