/*
 * Runs RollingLog against a scratch directory tree and inspects the files it leaves: line format,
 * file mode, rotation, and behaviour when the target is a symbolic link or cannot be created. The
 * ScratchRoot is set up before the log, whose files then appear below it. Since log() may return
 * before the text is on disk, the tests poll the file or pause before checking.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/log/RollingLog.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using zorvix::testkit::waitUntil;

namespace {

// A file that does not exist yet reads as an empty string, so polling can start before the log has
// created it.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(RollingLog, OneStampedLinePerEntryWithNewlinesAsTabs) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  {
    RollingLog log("trace");
    log.log("first\nsecond\n");
    // This entry is missing from the text expected below: the log drops it. Waiting for "last",
    // which is logged after it, shows that it was skipped and not merely late.
    log.log("has mixerMeterLevels inside");
    log.log("last");
    ASSERT_TRUE(waitUntil([&] { return slurp(log.filePath(0)).find("last") != std::string::npos; }));
  }
  const std::string text = slurp(root.path("/tmp/trace0.log"));
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\tfirst\tsecond\t\n"
                                                "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\tlast\n")))
      << text;
  struct stat st;
  ASSERT_EQ(stat(root.path("/tmp/trace0.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(RollingLog, RotatesOverSixFilesAtTheSizeLimit) {
  zorvix::testkit::ScratchRoot root;
  RollingLog::Options options;
  options.sizeLimit = 1000;
  RollingLog log("rot", options);
  // A late line takes 13 bytes of stamp and tab, 9 of "entry199 ", 90 of padding and a newline,
  // 113 in all. Eight or nine lines fill a file, so 200 entries overrun six files many times.
  const std::string pad(90, 'p');
  for (int i = 0; i < 200; ++i) log.log("entry" + std::to_string(i) + " " + pad);
  ASSERT_TRUE(waitUntil([&] { return slurp(log.filePath(0)).find("entry199 ") != std::string::npos; }));
  for (int n = 0; n <= 5; ++n) {
    struct stat st;
    ASSERT_EQ(stat(log.filePath(n).c_str(), &st), 0) << n;
    EXPECT_LE(st.st_size, 1000 + 120) << n;  // at most one line past the limit
  }
  EXPECT_FALSE(root.exists("/tmp/rot6.log"));
  // The oldest content is gone; what is kept is in order, newest in file 0.
  EXPECT_EQ(slurp(log.filePath(5)).find("entry0 "), std::string::npos);
  std::string all;
  for (int n = 5; n >= 0; --n) all += slurp(log.filePath(n));
  ASSERT_NE(all.find("entry180 "), std::string::npos);
  EXPECT_LT(all.find("entry180 "), all.find("entry181 "));
}

TEST(RollingLog, NeverFollowsASymbolicLink) {
  zorvix::testkit::ScratchRoot root;
  root.write("/victim", "untouched");
  zorvix::testkit::makeDirs(root.path("/tmp"));
  // The link sits at the name of file 0, the one the log writes first.
  ASSERT_EQ(symlink(root.path("/victim").c_str(), root.path("/tmp/sym0.log").c_str()), 0);
  {
    RollingLog log("sym");
    log.log("secret line");
    // When nothing should happen there is no event to wait for, so a fixed pause gives a wrong
    // write time to occur.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(root.read("/victim"), "untouched");
}

TEST(RollingLog, AnUnwritableDirectoryIsSilent) {
  zorvix::testkit::ScratchRoot root;
  // With a plain file at /tmp, no path below it can be opened; log() must still return normally.
  root.write("/tmp", "a file, not a folder");
  RollingLog log("nowhere");
  for (int i = 0; i < 10; ++i) log.log("lost");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(root.exists("/tmp/nowhere0.log"));
}
