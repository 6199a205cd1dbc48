// The stack under swlinkd's commands: busy retries, the CPLD bridge, switch
// and PHY access and the backplane mode, over the simulated switch (and, for
// the link's own answers, over a scripted link).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "platform/testing/ScratchRoot.h"
#include "tools/swlinkd/SwitchBus.h"
#include "tools/swlinkd/tests/SwitchFixture.h"

namespace swlinkd::testing {
namespace {

using zorvix::sim::SwitchModel;

// Devices 0x10..0x16 map to 32 + (device - 0x10) * 32 + register, so 0x13/4 gives 32 + 96 + 4 =
// 132. The rows for 0x1B..0x1D fit 256 + (device - 0x1B) * 32 + register: 0x1C/0x18 gives 256 + 32
// + 24 = 312. The other devices listed, 0x17 and 0x1A among them, keep the bare register number,
// so their indexes do not tell devices apart.
TEST(BridgeIndex, MapsSwitchPortsAndGlobalSetsAndLeavesOtherDevicesAtTheirRegister) {
  const struct {
    int device, reg;
    uint32_t index;
  } cases[] = {{0x13, 4, 132}, {0x1C, 0x18, 312}, {3, 0, 0},     {0x10, 0, 32},  {0x16, 31, 255},
               {0x1B, 0, 256}, {0x1D, 31, 351},   {0x17, 5, 5},  {0x1A, 9, 9},   {0x0F, 2, 2}};
  for (const auto& c : cases) EXPECT_EQ(bridgeIndex(c.device, c.reg), c.index) << c.device << "/" << c.reg;
}

// A link whose every transfer answers `result`, counting them.
class ScriptedLink : public zorvix::link::LinkBackend {
 public:
  // The counter stays the test's own and must outlive the link, which only keeps the pointer.
  explicit ScriptedLink(int* transfers, int result) : transfers_(transfers), result_(result) {}
  int open() override { return 0; }
  void close() override {}
  long ioctl(unsigned cmd, void*, void*, size_t) override {
    // Commands other than transfers succeed uncounted, so bus.open() works whatever result is
    // scripted.
    if (cmd != QLSI_CMD_DEVICE_TRANSFER) return 0;
    ++*transfers_;
    return result_;
  }

 private:
  int* transfers_;
  int result_;
};

// Eighty is the total number of attempts, the first included, and the busy message appears once
// after the last. Any other error ends the access at its first transfer. The address 0x84 in the
// read message is the 132 passed in.
TEST(LinkTransfers, RetryABusyLinkEightyTimesAndReportOtherErrorsOnce) {
  const struct {
    int result;
    int transfers;
    const char* writeMessage;
    const char* readMessage;
  } cases[] = {
      {0, 1, "", ""},
      {-EBUSY, 80, "qsliWrite: write busy (1)\n", "qsliRead: read busy (1): lane 15 dev 0 blk 4 addr 0x84 size 1\n"},
      {-EIO, 1, "qsliWrite: write failure (-5)\n", "qsliRead: read failure (-5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    int transfers = 0;
    qsliusr_context ctx;
    ctx.semKeyBase = uniqueKeyBase();
    ctx.backend = std::make_unique<ScriptedLink>(&transfers, c.result);
    SwitchBus bus(&ctx);
    ASSERT_EQ(bus.open(), 0);
    uint32_t word = 7;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bus.qsliWrite(kBridgeLane, 0, kBridgeBlock, 132, &word, 1), c.result ? -1 : 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.writeMessage);
    EXPECT_EQ(transfers, c.transfers);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bus.qsliRead(kBridgeLane, 0, kBridgeBlock, 132, &word, 1), c.result ? -1 : 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.readMessage);
    // The counter is not reset between the two calls, so the read adds its own share: 80 + 80 =
    // 160 for the busy link.
    EXPECT_EQ(transfers, 2 * c.transfers);
    // Nothing to write is no transfer at all.
    EXPECT_EQ(bus.qsliWrite(kBridgeLane, 0, kBridgeBlock, 132, &word, 0), 0);
    EXPECT_EQ(transfers, 2 * c.transfers);
    qsliusr_close_interface(&ctx);
    // Every case uses the same key base, so its semaphores are removed before the next case opens
    // the link.
    qsliusr_remove_semaphores(ctx.semKeyBase);
  }
}

using SwitchBusTest = SwitchFixture;

TEST_F(SwitchBusTest, BridgeReadsAndWritesTheSwitchRegisters) {
  EXPECT_EQ(bus_.cpldWrite(0x13, 4, 15), 0);
  EXPECT_EQ(switchRegister(0x13, 4), 15u);
  uint32_t value = 0;
  EXPECT_EQ(bus_.cpldRead(0x13, 4, &value), 0);
  EXPECT_EQ(value, 15u);
  // Ready is polled before every step, the status until it shows.
  const std::vector<Transfer> t = log_->all();
  // Fatal on purpose of the indexing below: a shorter log would be read past its end.
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[0], (Transfer{kBridgeLane, false, 4, kBridgeReady, 1}));
  EXPECT_EQ(t[1], (Transfer{kBridgeLane, true, 4, 132, 15}));
  EXPECT_EQ(t[2], (Transfer{kBridgeLane, false, 4, kBridgeReady, 1}));
  // The fourth transfer names the register to read. The number of status polls after it may vary,
  // so the data transfer is looked up as the last one.
  EXPECT_EQ(t[3].address, 132u);
  EXPECT_EQ(t.back().address, kBridgeReadData);
  // The backplane mode: bits 10..11 of lane 14's register 3.
  setBackplaneMode(2);
  EXPECT_EQ(bus_.readBackplaneMode(), 2);
  // 0xF3FF has every one of its sixteen bits set except 10 and 11, so a result of 0 shows that
  // neighbouring bits do not leak into the mode.
  store_.write({14, 0, 0, 3}, 0xF3FF);
  EXPECT_EQ(bus_.readBackplaneMode(), 0);
}

// Pins the poll limit from both sides: with 79 unready polls the 80th finds the status, with 80
// the read gives up.
TEST_F(SwitchBusTest, AReadStatusOnTheEightiethPollSucceedsAndNoneFails) {
  SwitchModel::setSwitchRegister(store_, 0x11, 2, 0x1234);
  SwitchModel::setReadStatusPolls(store_, 79);
  uint32_t value = 0;
  EXPECT_EQ(bus_.cpldRead(0x11, 2, &value), 0);
  EXPECT_EQ(value, 0x1234u);

  SwitchModel::setReadStatusPolls(store_, 80);
  value = 0xBEEF;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bus_.cpldRead(0x11, 2, &value), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "cpld_mdio_qsli_read: polling failed (0/-1)\n");
  EXPECT_EQ(value, 0xBEEFu) << "a failed read leaves its destination";

  // The poll delay is taken back to 0 so that the failure below comes from the fault alone.
  SwitchModel::setReadStatusPolls(store_, 0);
  SwitchModel::setFault(store_, SwitchModel::Fault::kNoReadStatus, true);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(bus_.cpldRead(0x11, 2, &value), -1);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("polling failed"), std::string::npos);
}

TEST_F(SwitchBusTest, ABridgeNeverReadyIsPolledAThousandTimesAndUsedAnyway) {
  SwitchModel::setFault(store_, SwitchModel::Fault::kNeverReady, true);
  EXPECT_EQ(bus_.cpldWaitReady(), 0u);
  // An exact count works because SetUp() clears the log after opening, and because it is taken
  // before cpldWrite() adds polls of its own.
  EXPECT_EQ(log_->onLane(kBridgeLane), size_t(kReadyPolls));
  EXPECT_EQ(bus_.cpldWrite(0x14, 4, 15), 0);
  EXPECT_EQ(switchRegister(0x14, 4), 15u);
}

// The data word must be written before the command word, since the command starts the PHY access.
// Both commands carry PHY * 32 + register in their low bits: the write is 0x9400 + 4 * 32 + 0 =
// 0x9480, the read 0x9800 + 3 * 32 + 17 = 0x9871.
TEST_F(SwitchBusTest, PhyAccessGoesThroughTheSmiCommandAndDataRegisters) {
  EXPECT_EQ(bus_.mvphyWrite(4, 0, 0x9140), 0);
  const std::vector<std::vector<uint32_t>> expected{{0x1C, 0x19, 0x9140}, {0x1C, 0x18, 0x9480}};
  EXPECT_EQ(log_->switchWrites(), expected);
  EXPECT_EQ(SwitchModel::phyRegister(store_, 4, 0), 0x1140u) << "the reset bit clears itself";

  SwitchModel::setPhyBusyPolls(store_, 5);
  uint32_t status = 0;
  EXPECT_EQ(bus_.mvphyRead(3, 17, &status), 0);
  EXPECT_EQ(status, SwitchModel::kStatusUp1000Full);
  EXPECT_EQ(switchRegister(0x1C, 0x18), 0x9871u);
}

// Read and write must each give up once phyTimeout has passed, and the failed read must leave its
// destination alone. The 20 second limit is far above the two waits of 50 ms, so a slow machine
// does not fail it.
TEST_F(SwitchBusTest, APhyCommandStuckBusyFailsTheAccessWithinItsBound) {
  SwitchModel::setFault(store_, SwitchModel::Fault::kPhyStuckBusy, true);
  bus_.phyTimeout = std::chrono::milliseconds(50);
  uint32_t status = 0x1111;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bus_.mvphyRead(3, 17, &status), -1);
  EXPECT_EQ(bus_.mvphyWrite(3, 0, 0x9140), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "two bounded waits of 50 ms";
  EXPECT_EQ(status, 0x1111u);
}

TEST_F(SwitchBusTest, TheDebugSwitchLogsEachBridgeRead) {
  zorvix::testkit::LogCapture logs;
  uint32_t value = 0;
  bus_.cpldRead(0x13, 4, &value);
  // Checked while the switch is still off. As this read logged no such line, the ones collected
  // later belong to the debug read alone.
  for (const std::string& line : logs.lines()) EXPECT_EQ(line.find("ENET-ZELK"), std::string::npos) << line;
  bus_.setDebug(true);
  SwitchModel::setSwitchRegister(store_, 0x13, 4, 0xF);
  EXPECT_EQ(bus_.debugOff(bus_.cpldRead(0x13, 4, &value)), 0);
  EXPECT_FALSE(bus_.debug());
  // The 84 is hexadecimal for 132, the bridge index of device 0x13, register 4.
  const std::vector<std::string> expected{"ENET-ZELK: cpld_mdio_qsli_read: reg (13:4) = 84\n",
                                          "ENET-ZELK: cpld_mdio_qsli_read: reg = 0x84, data=F, return = 0\n"};
  std::vector<std::string> lines = logs.lines();
  // Lines without the prefix are dropped, so logging from elsewhere does not upset the exact
  // comparison.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("ENET-ZELK") == std::string::npos; }),
              lines.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(SwitchBusTest, ABusyLinkFailsTheAccessAfterItsRetries) {
  SwitchModel::setFault(store_, SwitchModel::Fault::kLinkBusy, true);
  uint32_t value = 0x55;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bus_.cpldRead(0x13, 4, &value), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searched for rather than compared whole, so further messages on stderr do not matter.
  EXPECT_NE(err.find("qsliRead: read busy (1): lane 15 dev 0 blk 4 addr 0x1 size 1\n"), std::string::npos) << err;
  EXPECT_EQ(value, 0x55u);
  EXPECT_EQ(bus_.readBackplaneMode() >= 0, true) << "lane 14 is not busy";
}

}  // namespace
}  // namespace swlinkd::testing
