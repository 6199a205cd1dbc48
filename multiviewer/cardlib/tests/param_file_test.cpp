/*
 * Checks how card parameters are saved to and loaded from a text file of name=value lines. Tests
 * register parameters in slot 1, change them, and compare the file or the captured log with the
 * expected text. Saving is tried in one call, param_save_file, and in steps, where
 * param_save_begin is followed by param_save_step until param_save_done gives 1. The parameter
 * store outlives a test, so TearDown resets it.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "platform/Files.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WriteBlocker.h"

namespace {

class CardParamFile : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(1);
    path_ = root_.dir() + "/mv.conf";
  }
  void TearDown() override { param_store_reset(); }
  // A missing file gives a text of its own, so it can be told from an empty one.
  std::string file() const { return zorvix::readWholeFile(path_).value_or("(no file)"); }

  zorvix::testkit::ScratchRoot root_;
  zorvix::testkit::LogCapture log;
  std::string path_;
};

TEST_F(CardParamFile, ABurstOfChangesGivesOneWriteAfterTheLast) {
  core_param* p = param_register(1, "p");
  std::vector<int> writesAt;
  int changes = 0;
  // Time moves in steps of 5 ms and every fourth step is a 20 ms tick. The first tick after the
  // last change at 45 ms is at 60, so the 30th is at 60 + 29 * 20 = 640.
  for (int ms = 0; ms <= 2000; ms += 5) {
    if (changes < 10) param_set_int(p, ++changes);  // one change every 5 ms, the last at 45 ms
    if (ms % 20 == 0 && param_save_countdown(60)) {
      param_save_file(0, path_.c_str());
      writesAt.push_back(ms);
    }
  }
  EXPECT_EQ(writesAt, std::vector<int>{640}) << "30 ticks of 20 ms after the last change";
  EXPECT_EQ(file(), "p=10\n");
}

TEST_F(CardParamFile, LinesGoHighestLevelFirstAndOnlyPersistentOnes) {
  core_param* a = param_register(1, "a");
  core_param* z = param_register_str(1, "z");
  core_param* b = param_register_bytes(1, "b");
  core_param* scratch = param_register(1, "scratch");
  core_param* loadable = param_register(1, "loadable");
  // Level 3 moves z ahead of a, though a was registered first; a and b keep their order. The
  // volatile and the loadable parameter get no line.
  param_set_level(z, 3);
  param_set_int(a, -4);
  param_set_str_quiet(z, "Quad split");
  const unsigned char bytes[] = {0x0a, 0xff};
  param_set_bytes(b, bytes, 2);
  param_set_volatile(scratch);
  param_set_loadable(loadable);
  ASSERT_EQ(param_save_file(0, path_.c_str()), 0);
  EXPECT_EQ(file(), "z=Quad split\na=-4\nb=0aff\n");
}

TEST_F(CardParamFile, LoadingAppliesKnownLinesAndLogsTheRest) {
  core_param* s = param_register_str(1, "s");
  core_param* t = param_register_str(1, "t");
  core_param* fixed = param_register(1, "fixed");
  param_set_volatile(fixed);
  param_set_int(fixed, 3);
  // The name ends at the first equals sign, so t receives "a=b". An unknown name and an empty one
  // are logged, and the volatile parameter keeps its 3.
  for (const char* line : {"s=Quad", "t=a=b", "gone=1", "=5", "fixed=9"}) parse_only_persistent(line);
  param_save_cancel();  // as the owner does once the file is in
  EXPECT_STREQ(param_get_str(s), "Quad");
  EXPECT_STREQ(param_get_str(t), "a=b");
  EXPECT_EQ(fixed->value, 3) << "a level-0 line changes nothing";
  EXPECT_TRUE(log.contains("parse_only_persistent: Not found <gone>"));
  EXPECT_TRUE(log.contains("parse_only_persistent: Invalid string"));
  EXPECT_EQ(param_save_pending(), 0);
}

// A line of junk bytes is named in the log escaped and cut, never echoed.
TEST_F(CardParamFile, AJunkLineIsLoggedEscapedAndCut) {
  const std::string junk = "\x1b[2J\xff\\" + std::string(200, 'x') + "=1";
  parse_only_persistent(junk.c_str());
  // The limit counts bytes before escaping: ESC, [, 2, J, 0xff and the backslash use 6, which
  // leaves room for kLogTextLimit - 6 of the 200 x's.
  EXPECT_TRUE(log.contains("parse_only_persistent: Not found <\\x1b[2J\\xff\\\\" + std::string(kLogTextLimit - 6, 'x') +
                           "...>"))
      << testing::PrintToString(log.lines());
  for (const std::string& line : log.lines())
    for (const char c : line) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << testing::PrintToString(line);
}

TEST_F(CardParamFile, AFailedWriteKeepsTheOldFileWhole) {
  core_param* p = param_register(1, "p");
  param_set_int(p, 1);
  ASSERT_EQ(param_save_file(0, path_.c_str()), 0);
  param_set_int(p, 2);
  {
    // Lives only in this block, so that writing works again before the file and the log are
    // checked.
    zorvix::testkit::WriteBlocker fullDisk;
    EXPECT_EQ(param_save_file(0, path_.c_str()), -1);
  }
  EXPECT_EQ(file(), "p=1\n");
  EXPECT_TRUE(log.contains("write " + path_ + ".XXXXXX: File too large")) << "the log names the temporary file";
}

TEST_F(CardParamFile, TheIncrementalWriterSpreadsTheSameFileOverSteps) {
  for (int i = 0; i < 100; ++i) param_set_int(param_register(1, "p%03d", i), i);
  // Gives the saved file an order that differs from the registration order, so the step writer has
  // to sort by level too.
  param_set_level(param_find("p050"), 4);
  param_set_volatile(param_register(1, "scratch"));
  // The file from the single call is the model for the comparison. It is then deleted, so a later
  // file can only come from the steps.
  ASSERT_EQ(param_save_file(0, path_.c_str()), 0);
  const std::string whole = file();
  ASSERT_EQ(::unlink(path_.c_str()), 0);

  param_save_prepare();
  EXPECT_EQ(param_save_done(), 1) << "nothing pending after prepare";
  // The volatile parameter makes 101 in total, of which 100 are to be saved.
  EXPECT_TRUE(log.contains("Param level 4, num to save 100 total 101"));
  // Two steps are not enough for 100 parameters and the third finishes them; the file appears only
  // with that last step.
  param_save_begin();
  param_save_step(0, path_.c_str());
  param_save_step(0, path_.c_str());
  EXPECT_EQ(param_save_done(), 0);
  EXPECT_EQ(file(), "(no file)") << "never written in place, a part at a time";
  param_save_step(0, path_.c_str());
  EXPECT_EQ(param_save_done(), 1);
  EXPECT_EQ(file(), whole);
  EXPECT_TRUE(log.contains("Done saving params"));
}

}  // namespace
