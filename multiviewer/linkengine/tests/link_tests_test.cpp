// The link tests over the recording link: the UNDI, FCL and C2C state
// machines, their result and eye files under the scratch root, the
// crosspoint test patterns and the built-in self test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/linkengine/LinkMonitor.h"
#include "multiviewer/linkengine/LinkTests.h"
#include "multiviewer/linkengine/tests/CardModelFixture.h"

namespace {

using namespace linkenginetest;

// No clock runs in these tests: time is counted in calls of link_monitor_run, and one such pass
// moves the state machines on. A test sets a mode through hub, places link status words in the
// recording link, runs passes, then looks at the parameters, the log and the files under the
// scratch root.
class LinkTest : public CardModel {
 protected:
  void start(FrameKind kind, std::vector<uint32_t> ids) {
    frame(kind, std::move(ids));
    registered();
    // The result files go to /tmp below the scratch root, so that directory has to exist before a
    // test mode is started.
    zorvix::testkit::makeDirs(root.path("/tmp"));
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) link_monitor_run(model.get());
  }
  // Passes until `done`, at most `limit`; the count run, or -1.
  template <typename Done>
  int passesUntil(Done done, int limit = 5000) {
    // The condition is looked at after each pass, so the result counts the pass that made it true.
    // A condition that held beforehand still costs one pass and gives 1.
    for (int n = 1; n <= limit; ++n) {
      link_monitor_run(model.get());
      if (done()) return n;
    }
    return -1;
  }
  // Locks UNDI egress link 0 of lane 1 (FPGA 2, PRBS status at word 252).
  void lockFirstUndiLink() { status(1, 2, 252, 0x00010000); }
};

// The first pass starts the test and the measurement takes 61 more, so the file appears on pass 1
// + 61 = 62. Only UNDI egress link 0 has a lock; the other links stand for the failing case.
TEST_F(LinkTest, AnUndiTestWritesItsFileOnTheSixtySecondPassAndStops) {
  start(FrameKind::kFR1, {kHdBnc});
  lockFirstUndiLink();
  hub("undi_test.mode=2");
  const std::string file = "/tmp/undi_diagonal_ber_test_000.txt";
  passes(61);
  EXPECT_FALSE(root.exists(file));
  EXPECT_EQ(value("iobnc0.undi_egr5.rx.mode"), 2) << "the links run the test mode";
  passes(1);
  ASSERT_TRUE(root.exists(file));
  EXPECT_EQ(value("undi_test.mode"), 0);
  EXPECT_EQ(value("iobnc0.undi_egr5.rx.mode"), 0);
  const std::string text = root.read(file);
  EXPECT_NE(text.find("iobnc[0].undi_egr[0].rx.prbs_error = 0 : PASS \n"), std::string::npos) << text;
  // An unlocked link is reported by its lock state, a locked one by its error count.
  EXPECT_NE(text.find("iobnc[0].undi_egr[1].rx.prbs_locked = 0 : FAIL \n"), std::string::npos) << text;
  EXPECT_NE(text.find("fc.undi_egr[7].rx.prbs_locked = 0 : FAIL \n"), std::string::npos) << text;
  // Errors after the clearing fail a locked link.
  hub("undi_test.mode=2");
  // The second run is split 30 + 32 = 62, so the errors arrive in the middle of the measurement
  // and not before its counters are cleared.
  passes(30);
  // The upper half keeps the lock bit while the lower half brings three errors, so the link fails
  // by its count and not by a lost lock.
  status(1, 2, 252, 0x00010003);
  passes(32);
  EXPECT_NE(root.read(file).find("iobnc[0].undi_egr[0].rx.prbs_error = 3 : FAIL \n"), std::string::npos);
}

TEST_F(LinkTest, AnOffsetSweepWritesOneFileAPerOffsetInOrder) {
  start(FrameKind::kFR1, {kHdBnc});
  hub("undi_test.xpt_offset_lo=3");
  hub("undi_test.xpt_offset_hi=5");
  hub("undi_test.mode=2");
  std::vector<int> seenAt;
  // Each wait starts where the previous one ended, so the counts are per offset: 62 for the first,
  // which includes the starting pass, then 61 and 61. The upper limit 5 is itself measured.
  for (const int offset : {3, 4, 5}) {
    const std::string file = str_format("/tmp/undi_diagonal_ber_test_%03d.txt", offset);
    seenAt.push_back(passesUntil([&] { return root.exists(file); }, 200));
  }
  EXPECT_EQ(seenAt, (std::vector<int>{62, 61, 61})) << "one measurement each, in order";
  EXPECT_EQ(value("undi_test.mode"), 0);
  EXPECT_EQ(value("undi_test.xpt_offset"), 3) << "back to the first offset";
  EXPECT_FALSE(root.exists("/tmp/undi_diagonal_ber_test_006.txt"));
}

// The scan ends on pass 1 + 13 x 61 = 794: one pass to start, then 61 for each position. Results
// are captured from standard output, while the eye itself goes to a file.
TEST_F(LinkTest, AHorizontalEyeScanMeasuresThirteenPositionsPerOffset) {
  start(FrameKind::kFR1, {kHdBnc});
  hub("undi_test.mode=0x11");
  testing::internal::CaptureStdout();
  const int n = passesUntil([&] { return value("undi_test.mode") == 0; });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 1 + 13 * 61);
  size_t reports = 0;
  // Counts the reports by the one line each holds for link 0. Searching again from at + 1 steps
  // past the match just found, and the closing bracket keeps link 10 and above from matching.
  for (size_t at = out.find("iobnc[0].undi_egr[0]."); at != std::string::npos;
       at = out.find("iobnc[0].undi_egr[0].", at + 1))
    ++reports;
  EXPECT_EQ(reports, 13u) << "to standard output: the mode is not 2";
  const std::string eye = root.read("/tmp/undi_diagonal_000.txt");
  // Finding the text at position 0 means the file begins with it. No link is locked here, and the
  // line holds one ff for each of the 13 positions.
  EXPECT_EQ(eye.rfind("lane  1 undi egr rx 00: ff ff ff ff ff ff ff ff ff ff ff ff ff out:", 0), 0u) << eye;
  EXPECT_NE(eye.find("lane  0 undi egr rx 07:"), std::string::npos);
}

TEST_F(LinkTest, FclAndC2cTestsReportOnceAndEnd) {
  start(FrameKind::kFR2, {kHdBnc});
  hub("fcl_test.mode=2");
  hub("c2c_test.mode=2");
  // Both tests run side by side in the same passes, and each needs the same 62 as a single UNDI
  // measurement.
  passes(62);
  const std::string fcl = root.read("/tmp/fcl_ber_test.txt"), c2c = root.read("/tmp/c2c_ber_test.txt");
  EXPECT_NE(fcl.find("iobnc[0].fcl_igr[0].rx.prbs_locked = 0 : FAIL \n"), std::string::npos) << fcl;
  EXPECT_NE(fcl.find("iobnc[0].fcl_egr[4]."), std::string::npos) << fcl;
  EXPECT_EQ(fcl.find("fcl_egr[1]"), std::string::npos) << "odd links are not monitored on this frame";
  EXPECT_NE(c2c.find("iobnc[0].c2c[5].rx.prbs_locked"), std::string::npos) << c2c;
  EXPECT_EQ(value("fcl_test.mode"), 0);
  EXPECT_EQ(value("c2c_test.mode"), 0);
  EXPECT_TRUE(log.contains("do_c2c_set_mode"));
}

TEST_F(LinkTest, TheBistResetsAFailingLinkAndReleasesEveryResetNextPass) {
  start(FrameKind::kFR2, {kHdBnc});
  lockFirstUndiLink();
  // The self test is asked for before the hardware is initialised, because hwm_init_hardware is
  // what turns the request 1 into the running state 0x1101.
  model->bist = 1;
  hwm_init_hardware(model.get());
  ASSERT_EQ(model->bist, 0x1101u);
  // Waiting for the log line stops on the very pass that sets the resets, so they can be seen held
  // before the next pass releases them.
  const int n = passesUntil([&] { return log.contains("Init UNDI BIST done. FAIL, reseting"); }, 100);
  ASSERT_EQ(n, 62);
  EXPECT_EQ(value("iobnc0.undi_egr1.rx.reset"), 1) << "a failing link is held";
  EXPECT_EQ(value("iobnc0.undi_egr0.rx.reset"), 0) << "a passing one is not";
  EXPECT_TRUE(root.exists("/tmp/undi_bist.txt"));
  EXPECT_TRUE(root.exists("/tmp/fcl_bist.txt"));
  EXPECT_TRUE(log.contains("Init FCL BIST done. FAIL."));
  EXPECT_TRUE(log.contains("Init C2C BIST done. FAIL."));
  EXPECT_FALSE(log.contains("Init BIST done reset"));
  passes(1);
  EXPECT_TRUE(log.contains("Init BIST done reset"));
  EXPECT_EQ(value("iobnc0.undi_egr1.rx.reset"), 0);
  EXPECT_EQ(value("fc.undi_igr3.tx.reset"), 0);
  EXPECT_EQ(model->bist, 0u);
}

TEST_F(LinkTest, AResultFileThatCannotBeWrittenIsLoggedAndTheTestGoesOn) {
  start(FrameKind::kFR1, {kHdBnc});
  // The target does not exist, so a write that followed the link would create it. Its absence
  // afterwards shows that the link was not followed.
  const std::string target = root.path("/elsewhere");
  ASSERT_EQ(::symlink(target.c_str(), root.path("/tmp/undi_diagonal_ber_test_000.txt").c_str()), 0);
  hub("undi_test.mode=2");
  passes(62);
  EXPECT_FALSE(root.exists("/elsewhere")) << "never through a symbolic link";
  EXPECT_TRUE(log.contains("/tmp/undi_diagonal_ber_test_000.txt: cannot write the link test results"));
  EXPECT_EQ(value("undi_test.mode"), 0);
}

TEST_F(LinkTest, OutOfRangeTestControlsLeaveTheMachinesRunning) {
  start(FrameKind::kFR2, {kHdBnc});
  // Zero and negative steps, and ranges from the lowest to the highest 32-bit int, whose width
  // does not fit in an int. The limits are set before the mode, so the machine meets them from its
  // first pass.
  for (const char* line : {"undi_test.eyeq_h_step=0", "undi_test.eyeq_h_hi=2147483647", "undi_test.eyeq_h_lo=-2147483648",
                           "undi_test.eyeq_v_step=-3", "undi_test.step_sec=-1", "undi_test.xpt_offset_lo=-2147483648",
                           "undi_test.xpt_offset_hi=2147483647", "undi_test.xpt_orientation=1",
                           "undi_test.mode=0x32", "fcl_test.eyeq_h_step=-1", "fcl_test.mode=-1",
                           "c2c_test.mode=0x23", "c2c_test.eyeq_v_steps=2147483647"})
    hub(line);
  passes(300);
  SUCCEED() << "no hang, no crash";
}

// Crosspoint test patterns read back from the table written to block 150.
TEST_F(LinkTest, TwoRuNsPatternsLoopTheFurtherFrameControllerLinks) {
  start(FrameKind::kNS2, {kHdBnc, kHdBnc, kHdBnc, kHdBnc});
  // Both lists use the same positions: out[j] and in[j] are the output and input port at position
  // j. The table written to the chip is indexed by output port and holds the input port feeding
  // it.
  uint32_t in[kXptCollectMax], out[kXptCollectMax];
  ASSERT_EQ(xpt_collect_ports(model.get(), in, out), 120);
  link.clear();
  xpt_pattern_diagonal(model.get(), 0, 0);
  const std::vector<uint32_t> table = writesTo(150, 0);
  ASSERT_EQ(table.size(), 160u);
  // Each pair of positions is crossed over: output 80 takes input 109 and output 109 takes input
  // 80.
  const size_t loops[4][2] = {{80, 109}, {81, 112}, {82, 115}, {83, 118}};
  for (const auto& l : loops) {
    EXPECT_EQ(table[out[l[0]]], in[l[1]]) << l[0];
    EXPECT_EQ(table[out[l[1]]], in[l[0]]) << l[1];
  }
  // These positions have no partner in a loop and get 255, the value for no source in the 160-word
  // table.
  for (const size_t j : {108, 110, 119}) EXPECT_EQ(table[out[j]], 255u) << j;
  EXPECT_EQ(table[out[5]], in[5]) << "offset 0: every other output its own input";
  EXPECT_EQ(writesTo(9, 0), std::vector<uint32_t>{1}) << "the video trigger";

  link.clear();
  // The last argument picks the table: 0 went to block 150, 1 goes to block 152. With offset -1,
  // output position 0 takes input (0 - 1 + 120) mod 120 = 119.
  xpt_pattern_diagonal(model.get(), -1, 1);
  const std::vector<uint32_t> second = writesTo(152, 0);
  ASSERT_EQ(second.size(), 160u);
  EXPECT_EQ(second[out[0]], in[119]) << "a negative offset wraps";
}

TEST_F(LinkTest, AOneToAllSourceOutsideThePortTableGivesNoSource) {
  start(FrameKind::kFR1, {kHdBnc});
  const hwm_frame& f = model->frame;
  EXPECT_EQ(xpt_test_source(model.get(), 5), static_cast<int>(f.port_map_in[5]));
  for (const int x : {44, 175, 176, -1}) EXPECT_EQ(xpt_test_source(model.get(), x), -1) << x;
  link.clear();
  xpt_pattern_one_to_all(model.get(), 100, 0);
  const std::vector<uint32_t> table = writesTo(150, 0);
  ASSERT_EQ(table.size(), 48u);
  // 63 means no source in a 48-word table, where the 160-word one uses 255. Source 100 has no port
  // on this frame, so every output is given it.
  EXPECT_EQ(std::count(table.begin(), table.end(), 63u), 48);
  link.clear();
  xpt_pattern_one_to_all(model.get(), 2, 0);
  const std::vector<uint32_t> one = writesTo(150, 0);
  EXPECT_EQ(one[f.port_map_out[0]], f.port_map_in[2]);
  EXPECT_EQ(one[f.port_map_out[40]], f.port_map_in[2]) << "a frame-controller output too";
}

TEST_F(LinkTest, FiveRuPatternsAlsoProgramThe48PortChip) {
  start(FrameKind::kFR5, {kHdBnc});
  // Source numbers are not always positions in the port map: on this frame 165 is entry 149,
  // sixteen lower, and 172 has no port.
  EXPECT_EQ(xpt_test_source(model.get(), 165), static_cast<int>(model->frame.port_map_in[149]));
  EXPECT_EQ(xpt_test_source(model.get(), 172), -1);
  link.clear();
  xpt_pattern_diagonal(model.get(), 1, 0);
  EXPECT_EQ(writesTo(151, 0).size(), 48u);
  link.clear();
  xpt_pattern_diagonal(model.get(), 1, 1);
  EXPECT_TRUE(writesTo(151, 0).empty()) << "the second table is the 160-port chip's alone";
}

}  // namespace
