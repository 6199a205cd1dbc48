// The 20 ms tick run by hand over a recording link: the heads' meter words
// from the level blocks, the save countdown, the hardware tick, the delay
// queue and the periodic callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/wallmaster/HubCommands.h"
#include "multiviewer/wallmaster/IntervalChecks.h"
#include "multiviewer/wallmaster/tests/CardHarness.h"

namespace {

using namespace wallmastertest;
using zorvix::cardtest::RecordingLink;
using Words = std::vector<uint32_t>;

std::vector<uint32_t> gHardwareTicks;
void recordHardware(uint32_t count, void*) { gHardwareTicks.push_back(count); }

class Tick : public ::testing::Test {
 protected:
  Tick() {
    install_hub_commands(&settings.mv);
    tick.hardware = recordHardware;
    gHardwareTicks.clear();
    // Levels 0..3 of the inputs are 1..4; output level 5 is 0xBBB; input
    // level 6143 (the last) is 0x7777.
    link.regs[{0, 0, kMeterInputBlock, 0}] = 0x00020001;
    link.regs[{0, 0, kMeterInputBlock, 1}] = 0x00040003;
    link.regs[{0, 0, kMeterInputBlock, 3071}] = 0x77770000;
    link.regs[{0, 0, kMeterOutputBlock, 2}] = 0x0BBB0AAA;
  }
  ~Tick() override {
    hub_commands_reset();
    periodic_reset();
  }
  // The meter words written, as (lane, device, words).
  std::vector<std::tuple<int, int, Words>> meterWrites() const {
    std::vector<std::tuple<int, int, Words>> out;
    for (const auto& t : link.writes()) {
      EXPECT_EQ(t.blk, kMeterHeadBlock);
      EXPECT_EQ(t.addr, 0);
      out.emplace_back(t.link, t.dev, t.words);
    }
    return out;
  }

  Settings settings;
  RecordingLink link;
  wm_tick tick;
};

TEST_F(Tick, EveryOtherTickWritesEachListedHeadsMeterWordsToItsLane) {
  hubLine("head0.audio_level_xpt=1\t2\t0x2005\t0x4000\t0x1FFF\t3");
  hubLine("head11.audio_level_xpt=6143\t0x2004");
  interval_checks(&tick);
  using Write = std::tuple<int, int, Words>;
  EXPECT_EQ(meterWrites(), (std::vector<Write>{
                               // 0x1FFF is input level 8191, past the last: 0.
                               {1, 0, {0x00030002, 0x00000BBB, 0x00040000}},
                               {2, 2, {0x0AAA7777}},
                           }))
      << "heads with no list get nothing";
  EXPECT_EQ(link.transfers.size(), 8u) << "three reads per level block, then the two heads";

  link.clear();
  interval_checks(&tick);
  EXPECT_TRUE(link.transfers.empty()) << "the second tick reads nothing";
  interval_checks(&tick);
  EXPECT_EQ(meterWrites().size(), 2u);
  EXPECT_EQ(gHardwareTicks, (std::vector<uint32_t>{1, 2, 3}));
}

// The levels are read only for heads that show meters: a quiet card puts
// nothing on the link on a meter tick.
TEST_F(Tick, WithNoHeadListingMetersTheLevelsAreNotRead) {
  interval_checks(&tick);
  EXPECT_TRUE(link.transfers.empty());
  hubLine("head5.audio_level_xpt=1\t2");
  interval_checks(&tick);
  interval_checks(&tick);
  EXPECT_EQ(link.transfers.size(), 7u) << "three reads per level block, then head 5";
  link.clear();
  hubLine("head5.audio_level_xpt=");
  interval_checks(&tick);
  interval_checks(&tick);
  EXPECT_TRUE(link.transfers.empty()) << "the list emptied again";
  EXPECT_EQ(gHardwareTicks, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(Tick, AFailedLevelReadSkipsEveryHeadButNotTheRestOfTheTick) {
  hubLine("head0.audio_level_xpt=1\t2");
  hubLine("+ 1 cfg.def_glob_border_width=4");
  link.failures = {-5};
  interval_checks(&tick);
  EXPECT_TRUE(meterWrites().empty());
  EXPECT_TRUE(settings.log.contains("Failed to read audio input level (ret -5)"));
  EXPECT_EQ(gHardwareTicks, (std::vector<uint32_t>{1}));
  EXPECT_EQ(settings.mv.border_width->value, 4) << "the delay queue ran";

  link.clear();
  link.failures = {0, 0, 0, -5};  // the inputs come, the outputs do not
  interval_checks(&tick);
  interval_checks(&tick);
  EXPECT_TRUE(meterWrites().empty());
  EXPECT_TRUE(settings.log.contains("Failed to read audio output level (ret -5)"));
}

TEST_F(Tick, MvConfIsWrittenThirtyTicksAfterTheLastChange) {
  hubLine("cfg.def_glob_border_width=4");
  for (int i = 0; i < 29; ++i) interval_checks(&tick);
  EXPECT_EQ(settings.file(), "(no file)");
  interval_checks(&tick);
  EXPECT_NE(settings.file().find("cfg.def_glob_border_width=4\n"), std::string::npos) << settings.file();
}

int gCalls = 0;
void countCall() { ++gCalls; }

TEST_F(Tick, APeriodicCallbackAddedTwiceRunsOncePerTick) {
  gCalls = 0;
  periodic_add(countCall);
  periodic_add(countCall);
  interval_checks(&tick);
  EXPECT_EQ(gCalls, 1);
}

}  // namespace
