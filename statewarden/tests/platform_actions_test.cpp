/*
 * Checks the commands and file changes PlatformSystemActions makes for each request, without
 * running anything: a recorder takes the commands and a scratch root holds the files. configIp
 * compares the wanted addresses with network.conf, writes the file if they differ, and only then
 * restarts what depends on the change. The other requests turn into fixed command lines that
 * depend on the edition given to the constructor. Results are checked through return codes, the
 * captured log and the exact order of the commands.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/testing/WriteBlocker.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"
#include "platform/testing/CommandRecorder.h"
#include "platform/testing/ScratchRoot.h"
#include "statewarden/NetworkConfig.h"
#include "statewarden/PlatformSystemActions.h"

using namespace statewarden;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using Argv = std::vector<std::string>;

namespace {

class PlatformActionsTest : public ::testing::Test {
 protected:
  // The recorded commands as on the controller.
  std::vector<Argv> commands() const { return recorder_.commandsOnFrame(root_.dir()); }

  // `runner_` is a shared handle on the recorder's own runner. Through it a test can forget
  // earlier commands or script the results of the next ones.
  ScratchRoot root_;
  zorvix::testkit::CommandRecorder recorder_;
  std::shared_ptr<zorvix::RecordingCommandRunner> runner_ = recorder_.runner();
};

// The file that the configIp tests start from; each then changes one value, or none.
const char* const kConf = "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n";

}  // namespace

// Only the gateway differs from the file, so the services that announce the address are left
// running.
TEST_F(PlatformActionsTest, GatewayChangeRewritesTheFileAndRestartsOnlyTheNetwork) {
  root_.write("/zelk/etc/network.conf", kConf);
  PlatformSystemActions actions;
  EXPECT_EQ(actions.configIp(parseIpAddress("10.0.0.2"), parseIpAddress("255.255.255.0"), parseIpAddress("10.0.0.1")),
            0);
  EXPECT_EQ(root_.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.1\n");
  EXPECT_EQ(commands(), (std::vector<Argv>{{"/etc/init.d/S40network", "restart"}}));
}

// The network restart has to come first: the services after it then start with the new address in
// place.
TEST_F(PlatformActionsTest, AddressChangeAlsoRestartsTheServicesThatAnnounceIt) {
  root_.write("/zelk/etc/network.conf", kConf);
  PlatformSystemActions actions;
  EXPECT_EQ(actions.configIp(parseIpAddress("10.0.0.3"), parseIpAddress("255.255.255.0"),
                             parseIpAddress("10.0.0.254")),
            0);
  EXPECT_EQ(commands(), (std::vector<Argv>{{"/etc/init.d/S40network", "restart"},
                                           {"/etc/init.d/S53slpreg"},
                                           {"/etc/init.d/S54openslp", "restart"},
                                           {"/etc/init.d/S80node", "restart"}}));
}

// The return value is kIpNotApplied and not 0, so a caller can tell "nothing to do" from a change
// that was carried out.
TEST_F(PlatformActionsTest, UnchangedValuesRestartNothing) {
  LogCapture log;
  root_.write("/zelk/etc/network.conf", kConf);
  PlatformSystemActions actions;
  EXPECT_EQ(actions.configIp(parseIpAddress("10.0.0.2"), parseIpAddress("255.255.255.0"),
                             parseIpAddress("10.0.0.254")),
            SystemActions::kIpNotApplied);
  EXPECT_TRUE(log.contains("no changes"));
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(root_.read("/zelk/etc/network.conf"), kConf);
}

TEST_F(PlatformActionsTest, MissingOrInvalidNetworkFileIsWrittenAfresh) {
  for (const char* before : {"", "IPADDR=10.0.0.256\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.254\n"}) {
    runner_->clear();
    if (*before) {
      root_.write("/zelk/etc/network.conf", before);
    } else {
      // Creates the /zelk/etc folder without a network.conf in it; without the folder the write
      // itself would fail.
      root_.write("/zelk/etc/placeholder", "");
    }
    PlatformSystemActions actions;
    EXPECT_EQ(actions.configIp(parseIpAddress("10.0.0.3"), parseIpAddress("255.255.0.0"),
                               parseIpAddress("10.0.0.1")),
              0);
    EXPECT_EQ(root_.read("/zelk/etc/network.conf"),
              "USE_DHCP=0\nIPADDR=10.0.0.3\nNETMASK=255.255.0.0\nGATEWAY=10.0.0.1\n");
    // With no usable old address to compare with, the full set of restarts for an address change
    // is run.
    EXPECT_EQ(commands().size(), 4u);
  }
}

TEST_F(PlatformActionsTest, FailedWriteIsReportedAndRestartsNothing) {
  // Tests run as root, so a read-only folder would still be written: the
  // file is made unwritable by what stands where its folder or its
  // temporary should be.
  const struct {
    const char* name;
    // A plain function pointer is enough, as none of the lambdas captures anything.
    void (*prepare)(const ScratchRoot& root);
  } cases[] = {
      {"no /zelk/etc folder", [](const ScratchRoot&) {}},
      {"/zelk/etc is a regular file", [](const ScratchRoot& root) { root.write("/zelk/etc", "not a folder"); }},
      {"full disk", [](const ScratchRoot& root) { root.write("/zelk/etc/network.conf", kConf); }},
  };
  for (const auto& c : cases) {
    // A fresh root per case, hiding the fixture's, so that one case's obstacle is not there in the
    // next.
    ScratchRoot root;
    runner_->clear();
    LogCapture log;
    c.prepare(root);
    PlatformSystemActions actions;
    {
      std::optional<zorvix::testkit::WriteBlocker> fullDisk;
      // Blocks writes only after prepare() has put the old file in place. The scope ends the block
      // before the log and the file are checked.
      if (std::string(c.name) == "full disk") fullDisk.emplace();
      EXPECT_EQ(actions.configIp(parseIpAddress("10.0.0.3"), parseIpAddress("255.255.0.0"), parseIpAddress("10.0.0.1")),
                SystemActions::kIpWriteFailed)
          << c.name;
    }
    EXPECT_TRUE(log.contains("/zelk/etc/network.conf")) << c.name;
    EXPECT_TRUE(runner_->commands().empty()) << c.name;
    // Only the full disk case has a file here, and the failed write must have left its old content
    // whole.
    if (root.exists("/zelk/etc/network.conf")) {
      EXPECT_EQ(root.read("/zelk/etc/network.conf"), kConf) << c.name;
    }
  }
}

// Both editions get the same calls and must give the listed commands in this order. Switching
// virovovov on first stops what may still be running, then starts the service and its shutoff
// script, so that one call accounts for four commands.
TEST_F(PlatformActionsTest, ServiceCommandsPerEdition) {
  const struct {
    bool kvr;
    std::vector<Argv> expected;
  } cases[] = {
      {false,
       {{"/etc/init.d/S50dropbear", "restart"},
        {"/etc/init.d/S50dropbear", "stop"},
        {"/etc/init.d/S56tcpsvd", "restart"},
        {"/etc/init.d/S56tcpsvd", "stop"},
        {"/etc/init.d/S81virovovov", "stop"},
        {"pkill", "-f", "/bin/sh /zelk/bin/virovovov-shutoff.sh"},
        {"/etc/init.d/S81virovovov", "start"},
        {"/zelk/bin/virovovov-shutoff.sh"},
        {"/zelk/bin/restartNetworking.sh"},
        {"/zelk/bin/easy_button.js", "easy"}}},
      {true,
       {{"sudo", "systemctl", "start", "ssh"},
        {"sudo", "systemctl", "stop", "ssh"},
        {"sudo", "systemctl", "start", "vsftpd"},
        {"sudo", "systemctl", "stop", "vsftpd"},
        {"pkill", "walksrvtst"},
        {"pkill", "kvr-virovovov-s"},
        {"/zelk/bin/walksrvlaunch.sh"},
        {"/zelk/bin/kvr-virovovov-shutoff.sh"},
        {"/zelk/bin/restartNetworking.sh"},
        {"/zelk/bin/easy_button.js", "easy"}}},
  };
  for (const auto& c : cases) {
    runner_->clear();
    // The product name plays no part in these commands; the second field alone selects the KVR
    // set.
    PlatformSystemActions actions({"x", c.kvr, false});
    actions.setSshServer(true);
    actions.setSshServer(false);
    actions.setFtpServer(true);
    actions.setFtpServer(false);
    actions.setVirovovov(true);
    actions.restartNetworking();
    actions.generateReport();
    EXPECT_EQ(commands(), c.expected) << (c.kvr ? "KVR" : "frame");
  }
}

TEST_F(PlatformActionsTest, FailedCommandsAreLogged) {
  LogCapture log;
  // Scripted results are used up in order: the SSH stop gets exit status 3 and the networking
  // restart gets -1. A non-zero status is logged both with its number and as an error.
  runner_->script({3, ""});
  runner_->script({-1, ""});
  PlatformSystemActions actions;
  actions.setSshServer(false);
  actions.restartNetworking();
  EXPECT_TRUE(log.contains("SSH server stopped in Zorvix, rv: 3"));
  EXPECT_TRUE(log.contains("Error stopping SSH Server"));
  EXPECT_TRUE(log.contains("Error restarting networking"));
}

// The third edition field enables the swap-over. Here 1 means done and 0 means not done, the
// reverse of configIp, where 0 is success.
TEST_F(PlatformActionsTest, ActiveEthernetSwapOverOnlyWhereSupported) {
  LogCapture log;
  PlatformSystemActions frame({"Zorvix", false, false});
  EXPECT_EQ(frame.setActiveInterface("eth1"), 0);
  EXPECT_TRUE(log.contains("Active ethernet port swapover not supported on Zorvix"));
  EXPECT_TRUE(commands().empty());

  PlatformSystemActions controller({"Zorvicore", false, true});
  EXPECT_EQ(controller.setActiveInterface("eth1"), 1);
  // An interface name with an extra option attached is refused before any command is built, so
  // only the plain "eth1" call is recorded.
  EXPECT_EQ(controller.setActiveInterface("eth1 --force"), 0);
  EXPECT_EQ(commands(), (std::vector<Argv>{{"/sbin/ifenslave", "--change-active", "bond0", "eth1"}}));
}
