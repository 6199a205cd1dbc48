/*
 * Checks the card's device layer by the exact traffic it produces: rectangles, bursts, reads,
 * calibration, identity words and the rules for failed transfers. Most tests run over a recording
 * link, which notes transfers in order, answers register reads from scripted values and fails
 * transfers from a queue. Pauses go to a recorder instead of being slept, so their number and
 * length can be checked too. The last test swaps the recording link for the daemon's client, talks
 * to a fake daemon, and puts the link back at its end.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "common/testing/FakeLinkDaemon.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "platform/CommandRunner.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace {

using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

// At file scope because the sleep hook is passed nothing but the microseconds. It outlives a test,
// so SetUp has to empty it.
std::vector<unsigned> gSleeps;
void recordSleep(unsigned us) { gSleeps.push_back(us); }

class CardDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    gSleeps.clear();
    dev_set_sleep(recordSleep);
  }
  void TearDown() override { dev_set_sleep(nullptr); }

  // The sizes of the writes to one register, in order.
  std::vector<size_t> writeSizes(int addr) const {
    std::vector<size_t> out;
    for (const Transfer& t : link.writes())
      if (t.addr == addr) out.push_back(t.words.size());
    return out;
  }
  // Joins the words of the writes to one register in sending order. It matches on the register
  // alone, not on lane or device, so a test that uses it should write to a single device between
  // clears.
  std::vector<uint32_t> writesTo(int addr) const {
    std::vector<uint32_t> out;
    for (const Transfer& t : link.writes())
      if (t.addr == addr) out.insert(out.end(), t.words.begin(), t.words.end());
    return out;
  }

  LogCapture log;
  RecordingLink link;
  const qsli_dev d{2, 1, 0};
};

TEST_F(CardDevices, ARectangleGoesSixteenLinesAtATimeAndLandsWhole) {
  // The first status read sees 0 and the second 0x410, which counts as done; this is where the
  // single pause checked at the end comes from.
  link.script(2, 1, 0, 783, {0, 0x410});
  std::vector<uint32_t> pixels(40 * 5);
  std::iota(pixels.begin(), pixels.end(), 1u);
  EXPECT_EQ(ddr_write_rect(&d, 0x140000, pixels.data(), 10, 5, 40), 200);
  // Sixteen lines of 5 words make 80 words; 40 lines give two such chunks and a last one of 8
  // lines, 40 words.
  EXPECT_EQ(writeSizes(2048), (std::vector<size_t>{80, 80, 40}));
  EXPECT_EQ(writesTo(2048), pixels);
  const std::vector<Transfer> writes = link.writes();
  ASSERT_GE(writes.size(), 2u);
  // Register 783 is cleared before the window is set up, and the pixels follow the window. The
  // window's third word holds the words per line in its low half and the line count in its high
  // half.
  EXPECT_EQ(writes[0].addr, 783);
  EXPECT_EQ(writes[0].words, std::vector<uint32_t>{0});
  EXPECT_EQ(writes[1].addr, 780);
  EXPECT_EQ(writes[1].words, (std::vector<uint32_t>{0x140000, 16, 5 | 40 << 16, 2})) << "stride 10 written as 16";
  EXPECT_EQ(gSleeps, std::vector<unsigned>{1}) << "one pause between the two status reads";
}

TEST_F(CardDevices, EveryWriteEngineErrorLogsItsLineAndResetsTheEngine) {
  // 0x410 is the good status, yet a client error beside it still fails the write. Bit 31 is fatal
  // even with both done bits set. Without 0x10 the pixblt is not done; without 0x400 the wait
  // times out.
  const struct {
    std::deque<uint32_t> status;
    uint32_t clientError;
    const char* line;
  } cases[] = {
      {{0x410}, 5, "ddr_write_rect write client error (00000005) @lane 2 dev 1 00140000"},
      {{0x80000410}, 0, "ddr_write_rect fatal error @lane 2 dev 1 00140000"},
      {{0x400}, 0, "ddr_write_rect pixblt not done @lane 2 dev 1 00140000"},
      {{0x10}, 0, "ddr_write_rect: timeout @lane 2 dev 1 00140000"},
  };
  const uint32_t pixels[4] = {1, 2, 3, 4};
  for (const auto& c : cases) {
    // Log and link are emptied so that a line or reset pulse from the case before cannot satisfy
    // this one.
    log.clear();
    link.clear();
    link.script(2, 1, 0, 783, c.status);
    link.regs[{2, 1, 0, 1100}] = c.clientError;
    EXPECT_EQ(ddr_write_rect(&d, 0x140000, pixels, 16, 4, 1), -1) << c.line;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(writesTo(783), (std::vector<uint32_t>{0, 1, 0})) << "window cleared, then the reset pulse";
  }
}

// A chunk whose answer came late may still land: it is never sent again on
// its own (the window would take its words twice), the rectangle is written
// again from its window set-up instead, three passes at most; what was
// mended is no failure.
TEST_F(CardDevices, ARectangleTheLinkFailsIsWrittenAgainWholeThreePassesAtMost) {
  link.script(2, 1, 0, 783, {0x410});
  std::vector<uint32_t> pixels(40 * 5);
  std::iota(pixels.begin(), pixels.end(), 1u);
  const struct {
    const char* what;
    std::deque<int> failures;  // clear, window, chunks..., status
    int result;
    std::vector<size_t> chunks;  // sizes sent to the data port (0: a failed chunk)
    size_t windows;
    const char* line;
  } cases[] = {
      {"the second chunk times out", {0, 0, 0, kDevTimedOut}, 200, {80, 0, 80, 80, 40}, 2,
       "ddr write_rectangle: lane 2 dev 1 failed at line 16 of 40 (ret -110); writing it again"},
      {"the status read times out twice", {0, 0, 0, 0, 0, kDevTimedOut, kDevTimedOut}, 200, {80, 80, 40, 80, 80, 40},
       2, "failed at line 40 of 40 (ret -110)"},
      {"the link is busy, then refuses", {0, 0, kDevBusy, 0, 0, -5}, 200, {0, 0, 80, 80, 40}, 3,
       "failed at line 0 of 40 (ret -5)"},
      {"every pass fails", {0, 0, -5, 0, 0, -5, 0, 0, -5}, -5, {0, 0, 0}, 3,
       "ddr write_rectangle: Failure @ lane 2 dev 1 v 40 ret -5"},
  };
  for (const auto& c : cases) {
    log.clear();
    link.clear();
    link.failures = c.failures;
    const uint64_t failures = dev_failure_count();
    EXPECT_EQ(ddr_write_rect(&d, 0x140000, pixels.data(), 5, 5, 40), c.result) << c.what;
    EXPECT_EQ(writeSizes(2048), c.chunks) << c.what;
    EXPECT_EQ(writeSizes(780).size(), c.windows) << c.what;
    EXPECT_TRUE(log.contains(c.line)) << c.what;
    // The count goes up by one for the whole call, not by one per pass, and stays as it was when a
    // later pass succeeds.
    EXPECT_EQ(dev_failure_count() - failures, c.result < 0 ? 1u : 0u) << c.what;
    if (c.result > 0) {
      const std::vector<uint32_t> sent = writesTo(2048);
      // An abandoned pass leaves its chunks in the record, so just the last 200 words have to be
      // the picture. The size check keeps the iterator arithmetic below in range.
      ASSERT_GE(sent.size(), pixels.size()) << c.what;
      EXPECT_EQ(std::vector<uint32_t>(sent.end() - pixels.size(), sent.end()), pixels) << c.what;
    }
  }
}

TEST_F(CardDevices, BurstsReadsAndFrameStoresUseTheirWindows) {
  std::vector<uint32_t> words(3000, 7);
  EXPECT_EQ(ddr_write_burst(&d, 0x200, words.data(), 3000), 2048);
  // A burst is set up as a rectangle of a single line, with stride and width both 2048, and its
  // words go out in one transfer.
  EXPECT_EQ(writesTo(780), (std::vector<uint32_t>{0x200, 2048, 2048 | 1 << 16, 2}));
  EXPECT_EQ(writeSizes(2048), std::vector<size_t>{2048});

  link.clear();
  // Register 779 must show 0x20 before data is taken from 792.
  link.script(2, 1, 0, 779, {0x20});
  link.script(2, 1, 0, 792, {11, 12, 13, 14, 15, 16});
  uint32_t back[6] = {};
  EXPECT_EQ(ddr_read(&d, back, 0x300, 3, 3, 2), 6);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 6), (std::vector<uint32_t>{11, 12, 13, 14, 15, 16}));
  // The flag is up on the first status read and the fatal bit shows on a later one. A read that
  // went by the first status alone would miss it.
  link.script(2, 1, 0, 779, {0x20, 0x80000020});
  EXPECT_EQ(ddr_read(&d, back, 0x300, 1, 1, 1), -1);
  EXPECT_TRUE(log.contains("ddr_read fatal error (0x80000020) @00000300 @lane 2 dev 1"));
  // The flag never comes up, so the wait runs out and the read fails with -1 instead of handing
  // over stale words.
  link.script(2, 1, 0, 779, {0});
  EXPECT_EQ(ddr_read(&d, back, 0x300, 1, 1, 1), -1);
  EXPECT_TRUE(log.contains("wait_for_delay 0x00000000 @lane 2 dev 1"));
  EXPECT_TRUE(log.contains("DDR read flag not set: 0 @lane 2 dev 1"));

  for (int dev : {0, 1}) {
    link.clear();
    // Registers come in blocks of 32, so 3 * 32 + 8 is 104 and 5 * 32 + 16 is 176. Devices 0 and 1
    // get the same two addresses the other way round.
    const qsli_dev fs{1, dev, 0};
    EXPECT_EQ(ddr_fs_init(&fs), 0);
    EXPECT_EQ(link.reg(1, dev, 0, 3 * 32 + 8), dev == 0 ? 0x380000u : 0x2C0000u);
    EXPECT_EQ(link.reg(1, dev, 0, 5 * 32 + 16), dev == 0 ? 0x2C0000u : 0x380000u);
    EXPECT_EQ(link.writes()[0].addr, 24);
    EXPECT_EQ(link.reg(1, dev, 0, 24 + 5 * 32), 8u);
  }
}

TEST_F(CardDevices, LanesLinksBusyAndTimeOutsFollowTheTransferRules) {
  uint32_t w = 1;
  const qsli_dev lane16{16, 0, 0};
  EXPECT_EQ(dev_write_block(&lane16, 0, &w, 1), -1);
  EXPECT_TRUE(link.transfers.empty()) << "no traffic for a lane outside 0..15";
  // The lower call takes lanes above 15, as the option word read from lane 21 in a later test
  // shows, but 22 is past its end.
  EXPECT_EQ(qslidrv_link_transfer(22, 0, 0, 0, &w, 1, true), -19);
  EXPECT_TRUE(link.transfers.empty());

  // Busy is no error: the result is 0 words, and there is no second try, which would have returned
  // 1.
  link.failures = {kDevBusy};
  EXPECT_EQ(dev_write_block(&d, 5, &w, 1), 0);
  EXPECT_TRUE(log.contains("qlsiusr_link_transfer BUSY r=-16"));
  link.failures = {kDevTimedOut, 0};
  EXPECT_EQ(dev_write_block(&d, 5, &w, 1), 1) << "a time-out is tried once more";
  // Two time-outs end the call, so the 0 behind them is not reached. clear() empties the record of
  // transfers but leaves the queued failures, which this order relies on.
  link.failures = {kDevTimedOut, kDevTimedOut, 0};
  link.clear();
  EXPECT_EQ(dev_write_block(&d, 5, &w, 1), -110);
  EXPECT_EQ(link.transfers.size(), 2u);
  link.failures = {-5};
  // A register may well hold 0, so the value alone cannot show a failed read; the failure count
  // does.
  const uint64_t failures = dev_failure_count();
  EXPECT_EQ(dev_read_reg(&d, 5), 0u) << "a failed read gives 0";
  EXPECT_EQ(dev_failure_count() - failures, 1u);
  link.openResult = -1;
  EXPECT_EQ(dev_write_block(&d, 5, &w, 1), -19);
  link.openResult = 0;

  uint32_t writes[3] = {9, 8, 7}, reads[3] = {};
  int errors = 0;
  link.script(2, 1, 0, 101, {0});
  EXPECT_EQ(dev_write_read_compare(&d, 3, 100, &errors, reads, writes), 1) << "word 0 is not compared";
  EXPECT_EQ(errors, 0);
}

TEST_F(CardDevices, CalibrationPassesRetriesWithResetsOrFindsNoPll) {
  // The first value gets past the PLL check, which a status of 0 does not. Then 0x700 reads as a
  // pass, while 0x701 further down counts as a failure.
  link.script(2, 1, 0, 1, {0x100, 0x700});
  EXPECT_EQ(ddr_calibrate(&d), 0);
  EXPECT_TRUE(log.contains("DDR calibration passed, retries 0, status 0x700"));
  // A register takes four taps, a byte each: 0x04030608 carries 8, 6, 3 and 4 in that order.
  EXPECT_EQ(link.reg(2, 1, 0, 448), 0x04030608u) << "first tap table, first value lowest";
  EXPECT_EQ(link.reg(2, 1, 0, 706), 0x0305020Bu);

  link.clear();
  log.clear();
  link.script(2, 1, 0, 1, {0x100, 0x701});
  EXPECT_EQ(ddr_calibrate(&d), 1);
  EXPECT_TRUE(log.contains("DDR calibration failed, retries 5"));
  EXPECT_TRUE(log.contains("lane 2 dev 1 DDR Failure to calibrate it"));
  EXPECT_EQ(writesTo(1), (std::vector<uint32_t>{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}))
      << "each attempt clears register 1, each failure pulses it";
  // One pause of a second per failed attempt. gSleeps still holds the passing run's pauses as
  // well, so this also shows that a pass has no such wait.
  EXPECT_EQ(std::count(gSleeps.begin(), gSleeps.end(), 1000000u), 5);

  log.clear();
  link.script(2, 1, 0, 1, {0});
  EXPECT_EQ(ddr_calibrate(&d), 1);
  EXPECT_TRUE(log.contains("lane 2 dev 1 DDR PLL unlocked.  No DDR core?"));
}

TEST_F(CardDevices, TheFrameAndItsBoardsTellWhoTheyAre) {
  ScratchRoot root;
  // The scratch root stands in for the file system. The size file gives the length to map, and the
  // device file needs that many bytes behind it; 0x100 is enough for registers 56 and 60 below.
  root.write("/sys/class/uio/uio0/maps/map0/size", "0x100\n");
  root.write("/dev/uio0", std::string(0x100, '\0'));
  ASSERT_EQ(uio_open(), 0);
  // The id is in the upper half of word 0. The type numbers do not follow the ids: 0x0A0A gives 6,
  // while 0x0008 gives 4.
  const struct {
    uint32_t word0;
    int type;
  } frames[] = {{0x01010000, 1}, {0x02020000, 2}, {0x00030000, 3}, {0x0A0A0000, 6},
                {0x00080000, 4}, {0x00090000, 5}, {0x00040000, 7}};
  for (const auto& f : frames) {
    uio_write_reg(0, f.word0);
    EXPECT_EQ(get_frame_type(), f.type) << std::hex << f.word0;
  }
  EXPECT_TRUE(log.contains("Invalid Frame ID"));
  uio_write_reg(56, 0x3F);
  uio_write_reg(60, 0x1234);
  EXPECT_EQ(get_board_present_mask(), 0x3Fu);
  EXPECT_EQ(get_frame_option_word(1), 0x1234u);
  // Option word 1 comes from the mapped registers, words 3 and 6 over the link from lanes 14 and
  // 21. Word 3 is shifted and has fixed bits added: 0xF0F becomes 0x1E1E, then 0xDE1F.
  link.regs[{14, 0, 0, 3}] = 0xF0F;
  link.regs[{21, 0, 0, 3}] = 0xABCD;
  EXPECT_EQ(get_frame_option_word(3), (0xF0Fu << 1) | 0xC001u);
  EXPECT_EQ(get_frame_option_word(6), 0xABCDu);
  uio_close();

  // The board id is the upper half of register 0: 0x5F91 is type 2, and the unknown 0x1234 gives 7
  // with the slot in the log.
  link.regs[{4, 0, 0, 0}] = 0x5F910001;
  link.regs[{5, 0, 0, 0}] = 0x12340000;
  EXPECT_EQ(get_board_id(4), 2);
  EXPECT_EQ(get_board_id(5), 7);
  EXPECT_TRUE(log.contains("Invalid Board ID[5]=1234"));

  ::unlink(root.path("/sys/class/uio/uio0/maps/map0/size").c_str());
  EXPECT_EQ(uio_open(), -1);
  EXPECT_TRUE(log.contains("fopen /sys/class/uio/uio0/maps/map0/size"));
}

TEST_F(CardDevices, ACommandsFirstLineIsReadWithoutAShell) {
  auto recorder = std::make_shared<zorvix::RecordingCommandRunner>();
  // A line longer than 127 characters is cut there, and the line break is not part of the result.
  recorder->script({0, std::string(200, 'x') + "\nsecond\n"});
  recorder->script({0, "v1.2\nrest"});
  zorvix::setCommandRunner(recorder);
  EXPECT_EQ(std::string(popen_read_line({"/bin/cat", "/proc/version"})), std::string(127, 'x'));
  EXPECT_STREQ(popen_read_line({"fw", "--version"}), "v1.2");
  EXPECT_EQ(recorder->commands()[1], (std::vector<std::string>{"fw", "--version"}));
  // The runner is set for the whole process, so the recorder has to be taken out before other
  // tests run commands.
  zorvix::setCommandRunner(nullptr);
}

// Through the link daemon's datagram client, against a daemon that answers
// busy or not at all.
TEST_F(CardDevices, TheDaemonsBusyAndSilenceBecomeTheTransferResults) {
  dev_set_bottom(nullptr);
  ScratchRoot root;
  uint32_t w = 5;
  {
    // A loaded machine may take a while to answer; only silence needs the
    // short wait.
    dev_set_reply_wait(std::chrono::seconds(20));
    qsli_testing::FakeLinkDaemon busy([](const qsliq::Message& r) {
      return std::vector<qsli_testing::Bytes>{qsli_testing::replyTo(r, qsliq::QSLI_ERROR, {uint32_t(-16)})};
    });
    // A daemon's -16 gives the same 0 words and log line as a busy result from the recording link.
    EXPECT_EQ(dev_write_block(&d, 7, &w, 1), 0);
    EXPECT_TRUE(log.contains("qlsiusr_link_transfer BUSY"));
  }
  {
    qsli_close();  // the client takes its reply wait when it opens
    dev_set_reply_wait(std::chrono::milliseconds(30));
    qsli_testing::FakeLinkDaemon silent([](const qsliq::Message&) { return std::vector<qsli_testing::Bytes>{}; });
    EXPECT_EQ(dev_write_block(&d, 7, &w, 1), -110);
    // The second try was sent before the call returned; the fake may not
    // have read it yet.
    EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return silent.received().size() >= 2; }, std::chrono::seconds(20)));
    // The wait above is content with two or more requests; this pins it to exactly two.
    EXPECT_EQ(silent.received().size(), 2u) << "tried once more";
  }
  // The client still holds the 30 ms wait; closed here, it takes a new one at its next opening.
  qsli_close();
  dev_set_bottom(&link);
}

}  // namespace
