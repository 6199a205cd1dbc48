// The device access through the real link daemon over the simulated boards:
// the DDR windows of the boards' model take what the transfers carry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <numeric>
#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/tests/DaemonFixture.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "sim/board/BoardModel.h"

namespace {

using zorvix::sim::BoardModel;
using zorvix::sim::DdrEngines;
using zorvix::sim::WordAddress;

// Stands in for the device layer's pauses, so polling and retry waits cost no real time here.
void noSleep(unsigned) {}

class CardDevicesOverTheLink : public qsliq::testing::DaemonTest {
 protected:
  // The null bottom sends transfers through the link daemon's client instead of a link put in by a
  // test. The reply wait has to be set before the first transfer, because the client takes it when
  // it opens.
  void SetUp() override {
    startDaemon();
    dev_set_bottom(nullptr);
    dev_set_reply_wait(std::chrono::milliseconds(2000));
    dev_set_sleep(noSleep);
    log_open("cardtest", 0, LOG_LOCAL6, 7);
  }
  // Closing the client makes the next test open a new one with its own reply wait, and the null
  // sleep takes noSleep out again.
  void TearDown() override {
    qsli_close();
    dev_set_sleep(nullptr);
  }

  // A word of lane 1 device 0's DDR file, 0 where none was written.
  uint32_t ddr(uint32_t address) {
    // DDR addresses count 32-bit words, so the file offset is four times the address. A missing
    // file and a short read past its end both give 0, the same as a word never written.
    uint32_t value = 0;
    const int fd = ::open(root.path("/sim/link/ddr.1.0").c_str(), O_RDONLY);
    if (fd >= 0) {
      if (::pread(fd, &value, 4, off_t(address) * 4) != 4) value = 0;
      ::close(fd);
    }
    return value;
  }
};

TEST_F(CardDevicesOverTheLink, ARectangleLandsInTheDdrAndReadsBack) {
  const qsli_dev d{1, 0, 0};
  // Values start at 0x100, so no expected pixel equals the 0 that ddr() gives for an unwritten
  // word.
  std::vector<uint32_t> pixels(40 * 5);
  std::iota(pixels.begin(), pixels.end(), 0x100u);
  ASSERT_EQ(ddr_write_rect(&d, 0x1000, pixels.data(), 10, 5, 40), 200);
  for (int line = 0; line < 40; ++line)
    for (int col = 0; col < 5; ++col)
      ASSERT_EQ(ddr(0x1000 + static_cast<uint32_t>(line * 16 + col)), pixels[static_cast<size_t>(line * 5 + col)])
          << "line " << line << " word " << col << ", at the stride of 16";
  std::vector<uint32_t> back(200, 0);
  // The read has to name the real stride of 16, not the 10 given to the write. The words come back
  // packed, 5 to a line, so they compare directly with the source.
  EXPECT_EQ(ddr_read(&d, back.data(), 0x1000, 16, 5, 40), 200);
  EXPECT_EQ(back, pixels);

  // Word i holds i + 1, so the last word taken, at offset 2047, is 2048. The return value tells
  // the caller how many of the 3000 words went out.
  std::vector<uint32_t> burst(3000);
  std::iota(burst.begin(), burst.end(), 1u);
  EXPECT_EQ(ddr_write_burst(&d, 0x20000, burst.data(), 3000), 2048);
  EXPECT_EQ(ddr(0x20000 + 2047), 2048u);
  EXPECT_EQ(ddr(0x20000 + 2048), 0u) << "words past 2048 are not written";

  // The two layers refuse a bad lane differently: dev_write_block gives -1, the link transfer
  // below it gives -19.
  const qsli_dev lane16{16, 0, 0};
  EXPECT_EQ(dev_write_block(&lane16, 0, burst.data(), 1), -1);
  EXPECT_EQ(qslidrv_link_transfer(22, 0, 0, 0, burst.data(), 1, true), -19);
}

TEST_F(CardDevicesOverTheLink, EachWriteEngineErrorLogsItsLineAndResetsTheEngine) {
  zorvix::testkit::LogCapture log;
  const qsli_dev d{1, 0, 5};
  // The faults lie in the store under the same lane, device and third number as the write, so its
  // own status reads find them. The client error is reported even with no status fault set; bit 31
  // makes the fault fatal; 0x400 without 0x10 is a pixblt not done, and 0x10 without 0x400 runs
  // into the time-out.
  const struct {
    uint32_t status, client;
    const char* line;
  } cases[] = {
      {0, 5, "ddr_write_rect write client error (00000005) @lane 1 dev 0 00001000"},
      {0x80000410, 0, "ddr_write_rect fatal error @lane 1 dev 0 00001000"},
      {0x400, 0, "ddr_write_rect pixblt not done @lane 1 dev 0 00001000"},
      {0x10, 0, "ddr_write_rect: timeout @lane 1 dev 0 00001000"},
  };
  const uint32_t pixels[4] = {1, 2, 3, 4};
  // The store keeps its counter from case to case, so the expected value grows by exactly one per
  // failed write.
  uint32_t resets = 0;
  for (const auto& c : cases) {
    store.write({1, 0, 5, DdrEngines::kWriteFaultStatus}, c.status);
    store.write({1, 0, 5, DdrEngines::kWriteFaultClient}, c.client);
    EXPECT_EQ(ddr_write_rect(&d, 0x1000, pixels, 16, 4, 1), -1) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(word(1, 0, 5, DdrEngines::kWriteResets), ++resets) << c.line;
    EXPECT_EQ(word(1, 0, 5, DdrEngines::kWriteCommand), 0u) << "the pulse ends with 0";
  }
  // Zero in both words means no fault is set, so the same write now succeeds and returns its 4
  // words.
  store.write({1, 0, 5, DdrEngines::kWriteFaultStatus}, 0);
  store.write({1, 0, 5, DdrEngines::kWriteFaultClient}, 0);
  EXPECT_EQ(ddr_write_rect(&d, 0x1000, pixels, 16, 4, 1), 4) << "a clean engine after the faults";
}

TEST_F(CardDevicesOverTheLink, CalibrationPassesFailsWithResetsOrFindsNoPll) {
  zorvix::testkit::LogCapture log;
  const qsli_dev d{2, 1, 5};
  EXPECT_EQ(ddr_calibrate(&d), 0);
  EXPECT_TRUE(log.contains("lane 2 dev 1 DDR calibration passed, retries 0, status 0x700"));

  // Two failed runs, then a pass: each failure's reset pulse clears the result.
  store.write({2, 1, 5, DdrEngines::kFailingCalibrations}, 2);
  EXPECT_EQ(ddr_calibrate(&d), 0);
  EXPECT_TRUE(log.contains("DDR calibration passed, retries 2, status 0x700"));

  // The retries are bounded: an engine that keeps failing is given up after 5, and the result is 1
  // rather than an endless loop.
  store.write({2, 1, 5, DdrEngines::kFailingCalibrations}, DdrEngines::kForever);
  EXPECT_EQ(ddr_calibrate(&d), 1);
  EXPECT_TRUE(log.contains("lane 2 dev 1 DDR calibration failed, retries 5, status 0x100"));
  EXPECT_TRUE(log.contains("lane 2 dev 1 DDR Failure to calibrate it"));

  // Calibration is still set to fail for good here, yet the PLL message is the one logged, so the
  // PLL is checked first. Both failures return 1; the log is what tells them apart.
  store.write({2, 1, 5, DdrEngines::kPllUnlocked}, 1);
  EXPECT_EQ(ddr_calibrate(&d), 1);
  EXPECT_TRUE(log.contains("lane 2 dev 1 DDR PLL unlocked.  No DDR core?"));
}

TEST_F(CardDevicesOverTheLink, StatusBlocksAndAudioLevelsReadAsTestsFillThem) {
  BoardModel::setStatusRegister(store, 3, 2, 248, 0x01020304);
  uint32_t samples[4] = {};
  const qsli_dev status{3, 2, 4};
  ASSERT_EQ(dev_read_block(&status, 248, samples, 4), 4);
  for (uint32_t s : samples) EXPECT_EQ(s, 0x01020304u);

  // Two levels share a register: level n is in register n / 2, the odd one in the high half. Input
  // 7 and output 6 therefore both land in register 3 of their own block.
  BoardModel::setAudioLevel(store, false, 7, 0x1234);
  BoardModel::setAudioLevel(store, true, 6, 0xBEEF);
  const qsli_dev inputs{0, 0, 305}, outputs{0, 0, 313};
  EXPECT_EQ(dev_read_reg(&inputs, 3), 0x12340000u) << "odd levels in the high half";
  EXPECT_EQ(dev_read_reg(&outputs, 3), 0x0000BEEFu);

  // The same blocks read in one exchange: each lands in its own words, and
  // a lane outside the range gets dev_read_block's -1 without holding up the rest.
  uint32_t status4[4] = {}, level[1] = {}, none[1] = {0x55};
  const dev_block_read reads[] = {{status, 248, status4, 4}, {{16, 0, 4}, 0, none, 1}, {outputs, 3, level, 1}};
  int results[3] = {};
  dev_read_blocks(reads, 3, results);
  EXPECT_EQ(results[0], 4);
  EXPECT_EQ(results[1], -1);
  EXPECT_EQ(results[2], 1);
  for (uint32_t s : status4) EXPECT_EQ(s, 0x01020304u);
  EXPECT_EQ(level[0], 0x0000BEEFu);
  // The marker 0x55 shows that a refused block leaves its buffer untouched, so a caller must look
  // at the result before using the words.
  EXPECT_EQ(none[0], 0x55u);
}

}  // namespace
