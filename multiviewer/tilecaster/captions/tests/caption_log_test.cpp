/*
 * Runs the file-backed caption log inside a scratch root and the console log on an in-memory
 * stream. Entries are queued on the test thread and written by a second thread that start()
 * launches, so a test polls the file until its entry appears and then compares contents. stop()
 * has to come before the log is destroyed, because the writer runs inside that object. The later
 * tests cover moving full files up, continuing short ones, a failing write and a symbolic link in
 * the log's place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <ios>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "multiviewer/tilecaster/captions/CaptionLog.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "platform/testing/WriteBlocker.h"

namespace multiview {
namespace {

using zorvix::testkit::waitUntil;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A caption log in the root's /tmp with its writer running.
class CaptionLogTest : public ::testing::Test {
 protected:
  CaptionLogTest() { zorvix::testkit::makeDirs(root.path("/tmp")); }
  // Covers tests that leave early through an ASSERT; after a test's own successful stop() the log
  // pointer is null and this returns at once.
  ~CaptionLogTest() override { stop(); }

  void start(size_t limit = 0x100000) {
    log = std::make_unique<CaptionFileLog>("/tmp", "captionLog", limit);
    writer = std::async(std::launch::async, [this] { log->run(); });
  }
  // Stops the writer; false when it did not end.
  bool stop() {
    if (!log) return true;
    log->stop();
    // The bounded wait turns a stuck writer into a failed expectation. The log is released just
    // when run() has returned, since the writer still uses it until then.
    const bool ended = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (ended) log.reset();
    return ended;
  }
  std::string file(int n) { return readFile(root.path("/tmp/captionLog" + std::to_string(n) + ".log")); }

  zorvix::testkit::ScratchRoot root;
  std::unique_ptr<CaptionFileLog> log;
  // Declared last, hence destroyed first: a future from std::async blocks in its destructor until
  // run() returns, and the log outlives that wait.
  std::future<void> writer;
};

TEST_F(CaptionLogTest, TheModeDecidesWhatIsWrittenAndHow) {
  start();
  EXPECT_EQ(log->log(7, kLogCea608, "not kept"), kLogFilteredByMode);
  EXPECT_EQ(log->logData(7, {1, 2}), kLogFilteredByMode);
  EXPECT_EQ(log->log(7, kLogError, "kept"), kLogQueued);
  log->setMode(1);
  EXPECT_EQ(log->logData(0x12, {0x61, 0x01}), kLogQueued);
  EXPECT_EQ(log->log(0x7FF, 9, "odd\nkind"), kLogQueued);
  EXPECT_EQ(log->log(1, kLogOp47, ""), kLogQueued);  // nothing to write
  // Entries are written in the order queued, and this is the last one that leaves a line, so the
  // earlier ones are in the file by then.
  ASSERT_TRUE(waitUntil([&] { return file(0).find("odd") != std::string::npos; })) << file(0);
  ASSERT_TRUE(stop());
  const std::regex lines(
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\t00007 ERROR  kept\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\t00012 ANC    6101\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\t007ff \\?\\?     odd\tkind\n");
  EXPECT_TRUE(std::regex_match(file(0), lines)) << file(0);
}

TEST(CaptionConsoleLog, WritesEachKeptEntryAsOneLine) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    CaptionConsoleLog console(out);
    EXPECT_EQ(console.log(3, kLogOp47, "dropped"), kLogFilteredByMode);
    EXPECT_EQ(console.log(3, kLogError, "kept"), kLogQueued);
    console.setMode(1);
    EXPECT_EQ(console.logData(0x12, {0x61, 0x01}), kLogQueued);
    EXPECT_EQ(console.log(0x7FF, kLogCea708, "two\nlines"), kLogQueued);
  }
  // open_memstream brings text and size up to date on a flush or close, so the comparison has to
  // follow fclose. The buffer then belongs to the caller, who frees it.
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "00003 ERROR  kept\n00012 ANC    6101\n007ff CEA708 two\tlines\n");
  std::free(text);
}

TEST_F(CaptionLogTest, PastTheLimitTheFilesMoveUpOneIndex) {
  for (int n = 0; n <= 5; ++n) root.write("/tmp/captionLog" + std::to_string(n) + ".log", "file " + std::to_string(n) + "\n");
  // With its newline file 0 holds 0x100001 bytes, one more than the default limit, so the writer
  // starts a new file. Old 0 becomes 1, 1 becomes 2, and 4 replaces 5.
  std::string big(0x100000, 'x');
  root.write("/tmp/captionLog0.log", big + "\n");
  start();
  log->log(3, kLogError, "first of the new file");
  ASSERT_TRUE(waitUntil([&] { return file(0).find("first of the new file") != std::string::npos; }));
  ASSERT_TRUE(stop());
  EXPECT_EQ(file(1), big + "\n");
  EXPECT_EQ(file(2), "file 1\n");
  EXPECT_EQ(file(5), "file 4\n");  // the oldest is gone
  const std::string current = file(0);
  EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 1);
}

TEST_F(CaptionLogTest, AFileUnderTheLimitIsContinued) {
  root.write("/tmp/captionLog0.log", "earlier\n");
  start();
  log->log(3, kLogError, "later");
  ASSERT_TRUE(waitUntil([&] { return file(0).find("later") != std::string::npos; }));
  // rfind with position 0 can match just at the start, which makes this a prefix test: the old
  // line must still come first.
  EXPECT_EQ(file(0).rfind("earlier\n", 0), 0u);
}

TEST_F(CaptionLogTest, StopOnAnEmptyQueueEndsTheWriter) {
  start();
  EXPECT_TRUE(stop()) << "the writer did not end";
  EXPECT_EQ(file(0), "");
}

// What the process writes to standard error meanwhile, through a pipe: a
// file would refuse the bytes while writes are blocked.
class StderrPipe {
 public:
  StderrPipe() {
    // On failure the descriptors and saved_ stay -1, and both restore() and text() then do
    // nothing.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    saved_ = ::dup(2);
    ::dup2(fds_[1], 2);
  }
  ~StderrPipe() { restore(); }
  std::string text() {
    // Putting descriptor 2 back also closes the pipe's write ends, so the loop below reads to the
    // end; O_NONBLOCK keeps it from hanging even if a copy were still open.
    restore();
    std::string out;
    char buffer[4096];
    ssize_t n;
    while (fds_[0] >= 0 && (n = ::read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    // Marks the work as done, because text() and the destructor both come here.
    saved_ = -1;
    ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

// Whether this process still holds the file open.
bool heldOpen(const std::string& path) {
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can close between the listing and this read; the error then yields an empty
    // path, which matches nothing, instead of an exception.
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

TEST_F(CaptionLogTest, AWriteThatFailsEndsTheWriterAndClosesTheFile) {
  zorvix::testkit::LogCapture syslog;
  start();
  log->log(3, kLogError, "written");
  ASSERT_TRUE(waitUntil([&] { return file(0).find("written") != std::string::npos; }));
  ASSERT_TRUE(heldOpen(root.path("/tmp/captionLog0.log")));
  StderrPipe stderrText;
  // Lives outside the block so that the result is checked, and any failure printed, once the
  // blocker is gone.
  bool ended = false;
  {
    zorvix::testkit::WriteBlocker fullDisk;
    log->log(3, kLogError, "lost");
    ended = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
  ASSERT_TRUE(ended) << "the writer went on after the failed write";
  EXPECT_EQ(stderrText.text(), "Error writing to caption log file: File too large\n");
  EXPECT_TRUE(syslog.contains("Error writing to caption log file: File too large. Closing log"));
  EXPECT_FALSE(heldOpen(root.path("/tmp/captionLog0.log")));
  // Later entries are queued and never written.
  EXPECT_EQ(log->log(3, kLogError, "later"), kLogQueued);
  ASSERT_TRUE(stop());
  const std::string written = file(0);
  EXPECT_NE(written.find("written"), std::string::npos);
  EXPECT_EQ(written.find("lost"), std::string::npos);
  EXPECT_EQ(written.find("later"), std::string::npos);
}

TEST_F(CaptionLogTest, NeverOpensThroughASymbolicLink) {
  // The link points at a file that does not exist. An open that followed it could create the
  // target, so the test checks for the exception and also that nothing appeared there.
  ASSERT_EQ(symlink(root.path("/elsewhere.log").c_str(), root.path("/tmp/captionLog0.log").c_str()), 0);
  EXPECT_THROW(CaptionFileLog("/tmp", "captionLog", 0x100000), std::ios_base::failure);
  EXPECT_FALSE(root.exists("/elsewhere.log"));
}

}  // namespace
}  // namespace multiview
