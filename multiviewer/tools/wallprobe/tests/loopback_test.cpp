/*
 * Runs the timed loopback test over in-memory links and checks its error count, its reports and
 * how it ends. One link damages what is read back, so the number of errors is known from the
 * number of rounds. The runs share the flag wallprobe_keep_running, and the test that raises
 * SIGINT sets it back to 1 for whatever runs next in the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <regex>
#include <string>

#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tools/wallprobe/LinkTest.h"
#include "platform/testing/WaitUntil.h"

namespace {

// Reads of the loopback block come back with word 1 changed.
class CorruptingLink : public zorvix::cardtest::RecordingLink {
 public:
  // Atomic because the interrupt test polls it from its own thread while another thread does the
  // transfers.
  std::atomic<int> rounds{0};
  int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) override {
    transfers.clear();  // the test runs many rounds: keep no record
    const int r = RecordingLink::transfer(link, dev, blk, addr, data, count, write);
    if (!write) {
      // Flipping a bit makes the word differ whatever its value. A transfer of one word has no
      // word 1 and is left as it is.
      if (count > 1) data[1] ^= 1;
      ++rounds;
    }
    return r;
  }
};

TEST(QsliTest, TimedRunCountsDataErrorsAndReportsThem) {
  CorruptingLink link;
  const qsli_dev d{3, 1, 1};
  testing::internal::CaptureStderr();
  const int errors = qsli_test(&d, 16, 16, 0, 300);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, link.rounds.load()) << "one differing word a round";
  std::smatch last;
  std::string::const_iterator from = err.begin();
  std::smatch m;
  const std::regex report(R"(lane 3 dev 1 QSLI TEST loop=\d+, time=[0-9.]+, data_errs=(\d+), drv_errs=0\n)");
  // A 300 ms run may report more than once, so the loop keeps the last match, whose total must
  // equal the returned count.
  while (std::regex_search(from, err.end(), m, report)) {
    last = m;
    from = m[0].second;
  }
  ASSERT_FALSE(last.empty()) << err;
  EXPECT_EQ(std::stoi(last[1].str()), errors) << err;
}

TEST(QsliTest, UnlimitedRunStopsAtInterrupt) {
  CorruptingLink link;
  const qsli_dev d{2, 0, 1};
  auto run = std::async(std::launch::async, [&] { return qsli_test(&d, 4, 8, 0, 0); });
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return link.rounds.load() >= 3; }, std::chrono::seconds(20)));
  std::raise(SIGINT);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the test ignored SIGINT";
  // Three rounds were seen before the signal and each adds one error, so the result is at least 3.
  EXPECT_GE(run.get(), 3);
  wallprobe_keep_running = 1;
}

TEST(QsliTest, CountsBeyondTheBuffersAreRefused) {
  zorvix::cardtest::RecordingLink link;
  const qsli_dev d{1, 0, 1};
  // The pairs are no words, 1025 words, more words than the size allows, and a negative size.
  for (const auto& [count, size] : {std::pair{0, 10}, std::pair{1025, 2000}, std::pair{10, 5}, std::pair{4, -1}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(qsli_test(&d, count, size, 0, 300), -1) << count << " " << size;
    testing::internal::GetCapturedStderr();
  }
  EXPECT_TRUE(link.transfers.empty());
}

}  // namespace
