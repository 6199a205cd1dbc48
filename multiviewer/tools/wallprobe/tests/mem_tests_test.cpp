// Window and DDR write-read tests and the DDR listing: what they report and
// the ranges they refuse before touching anything.
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tools/wallprobe/MemTests.h"
#include "multiviewer/tools/wallprobe/testing/ModelLink.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::wallprobetest::ModelLink;
using zorvix::wallprobetest::noSleep;

// Goes on one character after each hit, so overlapping occurrences are counted too.
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A window is a pair of files under the scratch root: one gives its size, the other is the memory
// itself. After a run the tests read the second file back to see which words were touched.
class WindowTest : public ::testing::Test {
 protected:
  // A window of `bytes` under the root, zero-filled.
  void window(int n, size_t bytes) {
    // The size is in bytes, written as hex with a 0x prefix and a newline, while mem_test takes
    // its offset and count in words.
    root.write("/sys/class/uio/uio" + std::to_string(n) + "/maps/map0/size", "0x" + hex(bytes) + "\n");
    root.write("/dev/uio" + std::to_string(n), std::string(bytes, '\0'));
  }
  static std::string hex(size_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", v);
    return text;
  }
  // Reads the device file back as 32-bit words, so index 0x100 here is the same word as offset
  // 0x100 in mem_test.
  std::vector<uint32_t> words(int n) {
    const std::string bytes = root.read("/dev/uio" + std::to_string(n));
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  ScratchRoot root;
};

// With 250 rounds and a report every 100, lines appear at 100 and 200 and none at the end, hence
// the two newlines. The range is words 0x100 to 0x10F of a window of 0x1000 bytes, which is 1024
// words.
TEST_F(WindowTest, ReportsEveryIntervalByNameAndTouchesOnlyItsRange) {
  const struct {
    int window;
    const char* name;
  } cases[] = {{0, "PL"}, {1, "SRAM"}};
  for (const auto& c : cases) {
    window(c.window, 0x1000);
    // The flag is shared by the whole process and this fixture has no SetUp, so it is set here
    // before the run.
    wallprobe_keep_running = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mem_test(c.window, c.name, 0x100, 16, 100, 250), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string prefix = std::string(c.name) + " uio" + std::to_string(c.window) + " map0 test ";
    EXPECT_NE(err.find(prefix + "100: offset 0x100 count 16 errors 0\n"), std::string::npos) << err;
    EXPECT_NE(err.find(prefix + "200: offset 0x100 count 16 errors 0\n"), std::string::npos) << err;
    EXPECT_EQ(countOf(err, "\n"), 2) << err;
    const std::vector<uint32_t> w = words(c.window);
    EXPECT_EQ(std::count(w.begin(), w.begin() + 0x100, 0u), 0x100) << "below the offset";
    EXPECT_EQ(std::count(w.begin() + 0x110, w.end(), 0u), long(w.size() - 0x110)) << "past the count";
    // The pattern left behind is not fixed, so the check asks only that at least one of the 16
    // words is no longer zero.
    EXPECT_LT(std::count(w.begin() + 0x100, w.begin() + 0x110, 0u), 16);
  }
}

TEST_F(WindowTest, RefusesRangesOutsideTheWindowAndReportsMissingWindows) {
  window(0, 0x1000);  // 1024 words
  const struct {
    // The first range ends at 1020 + 5 = 1025, one word past the window. The others have no words,
    // a negative offset, an offset beyond the end, and an interval of 0, which is refused with the
    // same message.
    long offset, count, every;
  } refused[] = {{1020, 5, 100}, {0, 0, 100}, {-1, 4, 100}, {2000, 1, 100}, {0, 4, 0}};
  for (const auto& r : refused) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(mem_test(0, "PL", r.offset, r.count, r.every, 1), 1) << r.offset << " " << r.count;
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("outside the window of 1024 words"), std::string::npos);
  }
  const std::vector<uint32_t> w = words(0);
  // A window still full of zeros shows that the refusals came before any write.
  EXPECT_EQ(std::count(w.begin(), w.end(), 0u), long(w.size()));

  ::testing::internal::CaptureStdout();
  // Window 1 was not created for this test, so opening its size file fails. The text after the
  // path comes from the system and is not compared.
  EXPECT_EQ(mem_test(1, "SRAM", 0, 4, 100, 1), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("fopen /sys/class/uio/uio1/maps/map0/size: ", 0),
            0u);
}

class DdrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("wallprobetest", 0, LOG_USER, 7);
    dev_set_sleep(noSleep);
    // The memory tests have a sleep hook of their own besides the card library's, and both are
    // replaced and restored together.
    memtest_set_sleep(noSleep);
    wallprobe_keep_running = 1;
  }
  void TearDown() override {
    dev_set_sleep(nullptr);
    memtest_set_sleep(nullptr);
    log_close();
  }
  LogCapture log;
  ModelLink link;
  const qsli_dev d{1, 0, 5};
};

// A size of 2000 is cut to 1024 words, moved as 128 lines of 8. The summary after the second round
// must show no errors and no busy counts.
TEST_F(DdrTest, WriteReadTestMovesAtMostAThousandWordsEightToALine) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ddr_test(&d, 0, 2000, 2), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Start addr 0x0 size 1024 h_size 8 v_size 128\n", 0), 0u) << err;
  EXPECT_NE(err.find("Test 2: lane 1 dev 0 blk 5\nErrors 0 WR busy 0 RD busy 0 max wr delay 0 max rd delay 0\n"),
            std::string::npos)
      << err;
  uint32_t nonzero = 0;
  std::vector<uint32_t> back(1024);
  // Reads the area back in the same shape, 8 words by 128 lines, to show that the test really
  // wrote to the board.
  ASSERT_EQ(ddr_read(&d, back.data(), 0, 8, 8, 128), 1024);
  for (uint32_t w : back) nonzero += w != 0;
  // The data is not fixed and may contain zeros; the limit lets up to 23 of the 1024 words be
  // zero.
  EXPECT_GT(nonzero, 1000u);

  // 4 and 12 are not multiples of 8. 0 and -8 are, yet they are refused with the same message and
  // without a transfer.
  for (long size : {4L, 12L, 0L, -8L}) {
    const int before = link.transfers;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ddr_test(&d, 0, size, 1), 1) << size;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("must be a multiple of 8"), std::string::npos);
    EXPECT_EQ(link.transfers, before) << size;
  }
}

TEST_F(DdrTest, ListingReadsWholeLinesAndPrintsTheFirstThousand) {
  std::vector<uint32_t> words(2048);
  // Word n of the area holds n + 1, so a printed value tells which word it came from.
  std::iota(words.begin(), words.end(), 1u);
  ASSERT_EQ(ddr_write_rect(&d, 0x100, words.data(), 1024, 1024, 2), 2048);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ddr_listing(&d, 0x100, 2048), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("DDR read h 1024 v 2\n0x00000001 0x00000002 0x00000003 0x00000004\n", 0), 0u);
  // 1024 words at four a line make 256 lines, plus the heading. The value 0x401 would be the first
  // word past the limit.
  EXPECT_EQ(countOf(out, "\n"), 257);
  EXPECT_NE(out.find("0x000003FD 0x000003FE 0x000003FF 0x00000400\n"), std::string::npos);
  EXPECT_EQ(out.find("0x00000401"), std::string::npos);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A count of 1000 still reads a whole line of 1024 words. The listing then reports a failure
  // with that 1024, prints none of the words and returns 1.
  EXPECT_EQ(ddr_listing(&d, 0x100, 1000), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DDR read h 1024 v 1\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "read failure (1024)\nTest 0: lane 1 dev 0 blk 5\nErrors 1 WR busy 0 RD busy 0 max wr delay 0 max rd delay 0\n");

  const int before = link.transfers;
  ::testing::internal::CaptureStderr();
  // A count of zero is an error as well, found before the link is used.
  EXPECT_EQ(ddr_listing(&d, 0x100, 0), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(link.transfers, before);
}

}  // namespace
