// The SPI bridge and the transceiver builders through the real link daemon
// over the simulated boards: the chips' registers and the engines' registers
// take what the commands carry.
#include <gtest/gtest.h>
#include <syslog.h>

#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/tests/DaemonFixture.h"
#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/linkengine/XcvrCommands.h"
#include "multiviewer/linkengine/XptSpi.h"
#include "sim/board/ReconfigEngines.h"
#include "sim/board/XptBridge.h"
#include "sim/frame/FrameLayout.h"

namespace {

using zorvix::sim::ReconfigEngines;
using zorvix::sim::XptBridge;

// The commands go through the running daemon to simulated boards. Each test presets chip or engine
// registers in the board store, calls a builder or bridge function, and compares the store, the
// values read back and the log.
class LinkEngineOverTheLink : public qsliq::testing::DaemonTest {
 protected:
  void SetUp() override {
    startDaemon();
    dev_set_bottom(nullptr);
    dev_set_reply_wait(std::chrono::milliseconds(2000));
    log_open("linktest", 0, LOG_LOCAL6, 7);
  }
  void TearDown() override { qsli_close(); }

  // Reads the simulated chip straight from the board store, so a check does not depend on the SPI
  // bridge code it is meant to prove.
  uint32_t chip(uint32_t page, uint32_t reg) { return store.read(XptBridge::chipRegister(150, page, reg)); }

  zorvix::testkit::LogCapture log;
  const qsli_dev xpt{0, 0, 150};
};

TEST_F(LinkEngineOverTheLink, TheBridgeReachesTheChipsRegistersAndTemperatures) {
  store.write(XptBridge::chipRegister(150, 33, 1), 0x5A);
  int out[4] = {};
  EXPECT_EQ(xpt_read_temp_bands(&xpt, out), 0);
  EXPECT_EQ(out[0], 95);
  EXPECT_EQ(out[1], 20);
  EXPECT_EQ(chip(0, 16), 14u) << "the band request's last write";

  store.write(XptBridge::chipRegister(150, 17, 5), 50);
  EXPECT_EQ(xpt_read_temperature(&xpt, out), 0);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{38, -5, 38, 38}));
  // With register 14 of page 17 at zero the temperature read gives up, returning 1 and logging the
  // failure.
  store.write(XptBridge::chipRegister(150, 17, 14), 0);
  EXPECT_EQ(xpt_read_temperature(&xpt, out), 1);
  EXPECT_TRUE(log.contains("XPT Temperature FAIL"));

  // The bridge reports busy for three reads. The write has to wait them out, log the count and
  // still reach the register.
  store.write({0, 0, 150, XptBridge::kBusyReads}, 3);
  xpt_spi_write(&xpt, 3, 0x12, 0xABC);
  EXPECT_TRUE(log.contains("XPT SPI wait: 3"));
  EXPECT_EQ(chip(3, 0x12), 0xABCu);
  EXPECT_EQ(xpt_spi_read(&xpt, 3, 0x12), 0xABCu);

  // Register 5 already holds the value about to be written and register 6 does not, so the
  // verified write meets one equal and one differing word.
  store.write(XptBridge::chipRegister(150, 2, 5), 1);
  // A word is the register number shifted left by 12 with the value below it: register 5 with
  // value 1 is 0x5001. The log sets the word read beside the one to write and marks a difference
  // with a star, as for 6000 against 6002.
  const uint32_t words[2] = {5u << 12 | 1, 6u << 12 | 2};
  EXPECT_EQ(xpt_spi_write_verified(&xpt, 2, words, 2), 0);
  EXPECT_TRUE(log.contains("XPT page 02, 00: r=5001  w=5001\n"));
  EXPECT_TRUE(log.contains("XPT page 02, 01: r=6000  w=6002*\n"));
  EXPECT_EQ(chip(2, 6), 2u);
}

TEST_F(LinkEngineOverTheLink, BuildersSetTheTransceiversRegisters) {
  const xcvr_addr a{1, 2, 3};  // device 1, block 12, channel 3
  uint32_t values[8] = {};
  // The block is the base 10 plus the address's 2, hence 12 in the reads below. Negative settings
  // are stored in four bits: -1 becomes 15 and -16 becomes 0.
  ASSERT_EQ(xcvr_s5_set_tx("t", 4, 10, &a, 20, -1, 3, -16), 0);
  ASSERT_EQ(xcvr_read_space(4, 1, 12, 3, 0, 4, 1, values), 0);
  EXPECT_EQ(std::vector<uint32_t>(values, values + 4), (std::vector<uint32_t>{20, 15, 3, 0}))
      << "pe0 -1 as 15, pe2 -16 as 0";
  // The log gives old and new values in hexadecimal, so the vod of 20 shows as 14.
  EXPECT_TRUE(log.contains("lane  4 dev  1 blk 12 chn  3 t: tx_vod 00 -> 14\n"));

  ASSERT_EQ(xcvr_a10_set_tx("t", 4, 10, &a, 30, 0, 0, 30, 0), 0);
  ASSERT_EQ(xcvr_a10_read_regs(4, 1, 12, 3, 0x105, 1, values), 0);
  // No argument is 25, so the register does not simply hold a setting as it was passed.
  EXPECT_EQ(values[0], 25u);

  ASSERT_EQ(xcvr_a10_set_rx("t", 4, 10, &a, 4, 0, 0), 0);
  ASSERT_EQ(xcvr_a10_set_rx("t", 4, 10, &a, 5, 0, 0), 0);
  EXPECT_TRUE(log.contains("rx_dc_lo ff -> 00"));
  EXPECT_TRUE(log.contains("rx_dc_hi 0f -> 00"));

  ASSERT_EQ(xcvr_a10_eye_position("t", 4, 10, &a, 0, 3, 1), 0);
  ASSERT_EQ(xcvr_a10_read_regs(4, 1, 12, 3, 0x143, 3, values), 0);
  EXPECT_EQ(values[0], 0x8Cu);
  EXPECT_EQ(values[2], 76u);

  // A busy engine is only waited for and the call succeeds. Error bits, set next, make the same
  // call return 1.
  store.write({4, 1, 12, ReconfigEngines::kBusyReads}, 2);
  EXPECT_EQ(xcvr_s5_set_rx("t", 4, 10, &a, 1, 2), 0);
  EXPECT_TRUE(log.contains("waiting(2)... "));
  store.write({4, 1, 12, ReconfigEngines::kErrorBits}, 0x100);
  EXPECT_EQ(xcvr_s5_set_rx("t", 4, 10, &a, 1, 2), 1);
  EXPECT_TRUE(log.contains("bad_busy     ... too bad"));
}

}  // namespace

namespace {

// The card's start on a 5-RU frame laid out as simframe does, with the
// overlay board on lane 10 and its option bit, through the link daemon.
class CardStartOverTheLink : public qsliq::testing::DaemonTest {};

TEST_F(CardStartOverTheLink, LeavesTheCrosspointWordsInTheBoardStore) {
  zorvix::sim::FrameLayoutOptions options;
  options.frame = zorvix::sim::FrameKind::kFR5;
  options.ioBoards = 2;
  // The layout writes the frame file that the daemon's start text is built from, so it comes
  // first. The overlay board and its option word are appended to that text.
  zorvix::sim::layOutFrame(root.dir(), options);
  startDaemon(root.read(zorvix::sim::kFrameFilePath) + "board 10 0xA174 1\nword 14 0 0 3 0x200\n");
  // A fatal assertion inside startDaemon only leaves that function, so the test has to look for
  // the failure itself before it goes on.
  if (::testing::Test::HasFatalFailure()) return;
  dev_set_bottom(nullptr);
  dev_set_reply_wait(std::chrono::milliseconds(2000));
  log_open("cardstart", 0, LOG_LOCAL6, 7);
  ASSERT_EQ(uio_open(), 0);
  param_set_current_slot(kLinkParamSlot);

  auto model = std::make_unique<hwm>();
  hwm_init_frame(model.get(), 0);
  EXPECT_EQ(model->frame.frame_type, 3);
  // A board's bit is its lane: lanes 1 and 2 give 0x2 + 0x4 = 0x6. The overlay board on lane 10
  // does not appear in the mask.
  EXPECT_EQ(model->frame.board_present_mask, 0x6u);
  EXPECT_EQ(model->frame.boards[1].board_type, 1);
  register_link_params(model.get());
  // Set before the initialisation, which takes up the request: afterwards bist reads 0x1101 and
  // the C2C test mode is 2.
  model->bist = 1;
  hwm_init_hardware(model.get());

  EXPECT_EQ(model->frame.pelorn_overlay, 1);
  for (uint32_t blk : {150u, 151u, 152u}) EXPECT_EQ(word(0, 0, blk, 0x201), 1u) << blk;
  EXPECT_EQ(store.read(XptBridge::chipRegister(150, 0, 8)), 24u);
  EXPECT_EQ(store.read(XptBridge::chipRegister(150, 10, 159)), 32u);
  // Page 7 has one register per input port, 0 for a port in use and 0x10 for an unused one.
  EXPECT_EQ(store.read(XptBridge::chipRegister(150, 7, 0)), 0u) << "a board's input port";
  EXPECT_EQ(store.read(XptBridge::chipRegister(150, 7, 150)), 0u) << "an inter-chip input port";
  EXPECT_EQ(store.read(XptBridge::chipRegister(150, 7, 40)), 0x10u) << "an unused port";
  // Words of the 48-port chip's table, indexed by output: output 4 is fed by input 12, and output
  // 10 holds 63, no source.
  EXPECT_EQ(word(0, 0, 151, 4), 12u);
  EXPECT_EQ(word(0, 0, 151, 10), 63u);
  EXPECT_EQ(word(0, 0, 9, 0), 1u);
  EXPECT_EQ(word(0, 0, 152, 0x203), 1u);
  EXPECT_EQ(model->bist, 0x1101u);
  EXPECT_EQ(param_find("c2c_test.mode")->value, 2);
  EXPECT_EQ(param_find("iobnc1.undi_igr1.tx.pma_s5.pe2")->value, 3);

  uio_close();
  param_store_reset();
  qsli_close();
}

}  // namespace
