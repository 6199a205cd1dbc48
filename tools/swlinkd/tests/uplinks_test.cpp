// swlinkd's set-up sequence and the uplink watch, round by round, over the
// simulated switch: the writes, the log lines and /tmp/bond0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "platform/testing/ScratchRoot.h"
#include "tools/swlinkd/Uplinks.h"
#include "tools/swlinkd/tests/SwitchFixture.h"

namespace swlinkd::testing {
namespace {

using zorvix::sim::SwitchModel;
using Writes = std::vector<std::vector<uint32_t>>;

const char kEth0ActiveEth1Down[] =
    "Currently Active Slave: eth0\nMII Status: up\n"
    "\nSlave Interface: eth0\nMII Status: up\nSpeed: 1000 Mbps\nDuplex: full\n"
    "\nSlave Interface: eth1\nMII Status: down\nSpeed: 10 Mbps\nDuplex: half\n";

class UplinksTest : public SwitchFixture {
 protected:
  std::string bond() const { return root_.exists(kBondPath) ? root_.read(kBondPath) : std::string("(none)"); }
  bool logged(const std::string& line) const {
    const auto lines = logs_.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The daemon's own lines (the simulated module logs to the same sink).
  std::vector<std::string> enetLines() const {
    std::vector<std::string> out;
    for (const std::string& line : logs_.lines())
      if (line.find("ENET-ZELK") != std::string::npos || line.find("****") != std::string::npos) out.push_back(line);
    return out;
  }
  // The port-control writes among the switch writes.
  Writes portWrites() {
    Writes out;
    for (const auto& w : log_->switchWrites())
      if (w[1] == 4 && w[0] >= 0x10 && w[0] <= 0x16) out.push_back(w);
    return out;
  }

  zorvix::testkit::LogCapture logs_;
};

TEST_F(UplinksTest, InitWritesTheSetUpSequence) {
  EXPECT_EQ(swInit(bus_), 0);
  const Writes expected{
      {0x1C, 0x19, 0x1140}, {0x1C, 0x18, 0x9460},  // PHY 3: auto-negotiation, full duplex, 1000 Mb/s
      {0x1C, 0x19, 0x1140}, {0x1C, 0x18, 0x9480},  // PHY 4
      {0x13, 4, 0},         {0x14, 4, 0},          // both uplinks disabled
      {0x10, 0x1A, 0x4F},   {0x11, 0x1A, 0x4F},   {0x10, 0, 0x0E0A},
      {0x1C, 0x19, 0x1140}, {0x1C, 0x18, 0x9580},  // PHY 12
      {0x10, 4, 0},         {0x10, 4, 15},         // port 0 disabled, then forwarding
      {0x13, 0x16, 0xE713},
  };
  EXPECT_EQ(log_->switchWrites(), expected);
  EXPECT_TRUE(logged("ENET-ZELK: Init - sw_init"));
}

TEST_F(UplinksTest, FirstRoundLogsAChangeAndWritesTheStatusFile) {
  setCable(4, false);
  UplinkWatch watch(bus_, false);
  watch.round();
  EXPECT_EQ(bond(), kEth0ActiveEth1Down);
  EXPECT_TRUE(logged("1 ENET-ZELK: Change of status detected - sw_daemon"));
  EXPECT_TRUE(logged("2 ENET-ZELK: old_upper=0xffffffff upper =0xa400 old_lower=0xffffffff lower=0x0 - sw_daemon"));
  EXPECT_TRUE(logged("3 ENET-ZELK: link_upper=0x400 link_lower=0x0 link=0x400 - sw_daemon"));
  // PHY 3 has link: PHY 4 is reset and its port disabled, port 3 forwards.
  EXPECT_TRUE(logged("6 ENET-ZELK: link?0x4:0x3 is 0x4 - sw_daemon"));
  EXPECT_EQ(portWrites(), (Writes{{0x14, 4, 0}, {0x13, 4, 15}}));
  EXPECT_EQ(watch.oldLink(), 0x400);
  EXPECT_EQ(log_->onLane(kModeLane), 0u) << "damone never reads the backplane mode";

  // Bits outside 0xE400 change: nothing is logged or written.
  logs_.clear();
  ::unlink(root_.path(kBondPath).c_str());
  SwitchModel::setPhyStatus(store_, 3, SwitchModel::kStatusUp1000Full | 0x0040);
  SwitchModel::setPhyStatus(store_, 4, 0x0800);
  watch.round();
  EXPECT_TRUE(enetLines().empty());
  EXPECT_EQ(bond(), "(none)");
}

TEST_F(UplinksTest, LosingEth0FailsOverToEth1AndEth1ChangesOnlyRewriteTheFile) {
  UplinkWatch watch(bus_, false);
  watch.round();
  log_->clear();
  logs_.clear();

  setCable(3, false);
  watch.round();
  // PHY 3 reset, port 3 disabled, port 4 forwarding, eth1 active.
  const Writes writes = log_->switchWrites();
  const auto reset = std::find(writes.begin(), writes.end(), std::vector<uint32_t>{0x1C, 0x19, 0x9140});
  ASSERT_NE(reset, writes.end());
  ASSERT_NE(reset + 1, writes.end());
  EXPECT_EQ(reset[1], (std::vector<uint32_t>{0x1C, 0x18, 0x9460}));
  EXPECT_EQ(portWrites(), (Writes{{0x13, 4, 0}, {0x14, 4, 15}}));
  EXPECT_EQ(switchRegister(0x13, 4), 0u);
  EXPECT_EQ(switchRegister(0x14, 4), 15u);
  EXPECT_EQ(bond().substr(0, 50), "Currently Active Slave: eth1\nMII Status: up\n\nSlave");
  EXPECT_TRUE(logged("4 ENET-ZELK: link != old_link - sw_daemon"));
  EXPECT_TRUE(logged("15 ENET-ZELK: mv88_write PS_DISABLED rc=0 PHY=0x13 - sw_daemon"));
  EXPECT_TRUE(logged("17 ENET-ZELK: mv88_read data=0x0 rc=0 PHY=0x13 - sw_daemon \n\n"));
  EXPECT_TRUE(logged("20 ENET-ZELK: mv88_read data=0xf rc=0 PHY=0x14 - sw_daemon \n\n"));
  // The verifying reads run with the bridge's debug switch on, and only they.
  EXPECT_TRUE(logged("ENET-ZELK: cpld_mdio_qsli_read: reg (13:4) = 84\n"));
  EXPECT_FALSE(bus_.debug());

  // eth1 drops while eth0 is still down: the link bit of PHY 3 is unchanged.
  log_->clear();
  logs_.clear();
  setCable(4, false);
  watch.round();
  EXPECT_TRUE(logged("ENET-ZELK: link == old_link - sw_daemon"));
  EXPECT_TRUE(portWrites().empty());
  EXPECT_EQ(bond().substr(0, 46), "Currently Active Slave: eth1\nMII Status: down\n");
}

TEST_F(UplinksTest, BackplaneModeZeroParksTheWatchUntilItChanges) {
  UplinkWatch watch(bus_, true);
  setBackplaneMode(1);
  watch.round();
  ASSERT_NE(bond(), "(none)");

  setBackplaneMode(0);
  log_->clear();
  watch.round();
  EXPECT_EQ(log_->switchWrites(), (Writes{{0x13, 4, 0}, {0x14, 4, 0}})) << "both uplinks disabled, no PHY read";
  EXPECT_EQ(watch.upper(), -1);
  EXPECT_EQ(watch.oldLink(), -1);
  log_->clear();
  watch.round();
  EXPECT_EQ(log_->onLane(kBridgeLane), 0u) << "parked: the switch is left alone";

  // A nonzero mode starts again as if nothing had been read.
  ::unlink(root_.path(kBondPath).c_str());
  setBackplaneMode(3);
  watch.round();
  EXPECT_EQ(portWrites(), (Writes{{0x14, 4, 0}, {0x13, 4, 15}}));
  EXPECT_NE(bond(), "(none)");
}

TEST_F(UplinksTest, ARoundWhosePhyReadsFailChangesNothing) {
  UplinkWatch watch(bus_, false);
  bus_.phyTimeout = std::chrono::milliseconds(50);
  for (auto fault : {SwitchModel::Fault::kPhyStuckBusy, SwitchModel::Fault::kNoReadStatus}) {
    SCOPED_TRACE(int(fault));
    SwitchModel::setFault(store_, fault, true);
    ::testing::internal::CaptureStdout();
    watch.round();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(bond(), "(none)");
    EXPECT_TRUE(portWrites().empty());
    EXPECT_EQ(watch.upper(), -1);
    SwitchModel::setFault(store_, fault, false);
  }
  // Marker: with the fault gone the same watch acts.
  bus_.phyTimeout = std::chrono::milliseconds(1000);
  watch.round();
  EXPECT_NE(bond(), "(none)");
}

TEST(BondStatusText, NamesSpeedsAndDuplexFromTheStatusBits) {
  EXPECT_EQ(bondStatusText(0x400, 0xA400, 0), kEth0ActiveEth1Down);
  const std::string text = bondStatusText(0, 0x0000, 0x6400);
  EXPECT_EQ(text,
            "Currently Active Slave: eth1\nMII Status: up\n"
            "\nSlave Interface: eth0\nMII Status: down\nSpeed: 10 Mbps\nDuplex: half\n"
            "\nSlave Interface: eth1\nMII Status: up\nSpeed: 100 Mbps\nDuplex: full\n");
  EXPECT_NE(bondStatusText(0, 0xC000, 0).find("Speed: Reserved\n"), std::string::npos);
}

}  // namespace
}  // namespace swlinkd::testing
