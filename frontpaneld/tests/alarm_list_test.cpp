// The alarm list's turns and the wave LED colours it leads to, counted in steps.
#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "frontpaneld/DisplayConfiguration.h"
#include "frontpaneld/alarms/AlarmList.h"
#include "frontpaneld/alarms/WaveColour.h"
#include "platform/testing/ScratchRoot.h"

namespace zorvix::frontpanel {
namespace {

const RgbColour kGreen{0, 255, 0}, kAmber{255, 200, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255}, kOff{0, 0, 0};

TLKAlarm alarm(const std::string& name, int32_t severity, bool active, std::vector<BlinkStep> blink = {}) {
  return TLKAlarm(QLPOID("system", name), severity, name + " msg", active, std::move(blink));
}

// The colours the wave LEDs were given, by step number (from 1).
struct WaveRig {
  DisplayConfiguration configuration;
  AlarmList alarms;
  std::vector<std::pair<int, RgbColour>> shown;
  int steps = 0;
  WaveColour wave{configuration, [this](const RgbColour& c) { shown.emplace_back(steps, c); }};

  void run(int n) {
    for (int i = 0; i < n; ++i) {
      ++steps;
      wave.step(alarms);
    }
  }
  RgbColour last() const { return shown.empty() ? RgbColour{-1, -1, -1} : shown.back().second; }
};

TEST(WaveColour, SeveritiesPickTheColour) {
  WaveRig rig;
  rig.alarms.addOrUpdate(alarm("psu", TLKAlarm::kWarning, true));
  rig.run(1);
  EXPECT_EQ(rig.last(), kAmber);
  rig.alarms.addOrUpdate(alarm("fan", TLKAlarm::kError, true));
  rig.run(1);
  EXPECT_EQ(rig.last(), kRed);
  rig.alarms.addOrUpdate(alarm("fan", TLKAlarm::kError, false));
  rig.run(1);
  EXPECT_EQ(rig.last(), kAmber);
  rig.alarms.addOrUpdate(alarm("psu", TLKAlarm::kWarning, false));
  rig.run(5);
  EXPECT_EQ(rig.last(), (RgbColour{0, 255, 255}));  // the configured wave colour
  EXPECT_EQ(rig.shown.size(), 4u);  // one change each, nothing in between
  EXPECT_EQ(rig.wave.severityColour(TLKAlarm::kMessage), kGreen);
}

TEST(WaveColour, AMessageBlinksThroughItsStepsRoundAndRound) {
  WaveRig rig;
  rig.alarms.addOrUpdate(alarm("locate", TLKAlarm::kMessage, true, {{kBlue, 300}, {kOff, 700}}));
  rig.run(120);
  // Blue for 15 steps, off for 35, from the first step on.
  EXPECT_EQ(rig.shown, (std::vector<std::pair<int, RgbColour>>{{1, kBlue}, {15, kOff}, {50, kBlue}, {65, kOff}, {100, kBlue}, {115, kOff}}));

  // A higher severity stops the blinking; clearing it starts the list again.
  rig.alarms.addOrUpdate(alarm("fan", TLKAlarm::kError, true));
  rig.shown.clear();
  rig.run(60);
  EXPECT_EQ(rig.shown, (std::vector<std::pair<int, RgbColour>>{{121, kRed}}));
}

TEST(WaveColour, AnUpdateWithoutBlinkEndsTheBlinkingGreen) {
  WaveRig rig;
  rig.alarms.addOrUpdate(alarm("locate", TLKAlarm::kMessage, true, {{kBlue, 300}, {kOff, 700}}));
  rig.run(5);
  rig.alarms.addOrUpdate(alarm("locate", TLKAlarm::kMessage, true));  // no "blink"
  rig.run(100);
  EXPECT_EQ(rig.shown, (std::vector<std::pair<int, RgbColour>>{{1, kBlue}, {15, kGreen}}));
  // The stored alarm keeps its own list.
  TLKAlarm shown = rig.alarms.nextToShow();
  EXPECT_EQ(shown.blink().size(), 2u);
}

TEST(AlarmList, ANewOrUpdatedAlarmIsShownOnceOutOfTurn) {
  AlarmList list;
  EXPECT_EQ(list.nextToShow().message(), "No Alarms");
  EXPECT_EQ(list.nextToShow().oid(), QLPOID("error", "noalarms"));
  list.addOrUpdate(alarm("a", TLKAlarm::kWarning, true));
  list.addOrUpdate(alarm("b", TLKAlarm::kWarning, true));
  list.addOrUpdate(alarm("c", TLKAlarm::kWarning, false));
  list.addOrUpdate(alarm("d", TLKAlarm::kWarning, true));
  auto next = [&] { return list.nextToShow().oid().getName(); };
  EXPECT_EQ(next(), "d");  // the last added, out of turn
  EXPECT_EQ(next(), "a");  // then in turn from after it, skipping the inactive
  EXPECT_EQ(next(), "b");
  EXPECT_EQ(next(), "d");
  list.addOrUpdate(alarm("a", TLKAlarm::kError, true));  // an update jumps the queue too
  const TLKAlarm updated = list.nextToShow();
  EXPECT_EQ(updated.oid().getName(), "a");
  EXPECT_EQ(updated.severity(), TLKAlarm::kError);
  EXPECT_EQ(list.size(), 4u);

  // A deactivated alarm is not shown, not even out of turn.
  list.addOrUpdate(alarm("b", TLKAlarm::kWarning, false));
  EXPECT_NE(next(), "b");
  for (const char* name : {"a", "d"}) list.addOrUpdate(alarm(name, TLKAlarm::kWarning, false));
  EXPECT_EQ(list.nextToShow().message(), "No Alarms");
  EXPECT_EQ(list.colouring().activeCount, 0u);
  EXPECT_EQ(list.colouring().highestSeverity, TLKAlarm::kOk);
}

TEST(AlarmList, TheListIsBoundedByDroppingTheOldestInactiveAlarm) {
  testkit::LogCapture log;
  AlarmList list;
  list.addOrUpdate(alarm("first", TLKAlarm::kWarning, true));
  list.addOrUpdate(alarm("old", TLKAlarm::kWarning, false));
  for (size_t i = 2; i < AlarmList::kMaxAlarms; ++i) list.addOrUpdate(alarm("k" + std::to_string(i), TLKAlarm::kMessage, true));
  ASSERT_EQ(list.size(), AlarmList::kMaxAlarms);
  EXPECT_TRUE(list.addOrUpdate(alarm("new", TLKAlarm::kError, true)));  // "old" makes room
  EXPECT_EQ(list.size(), AlarmList::kMaxAlarms);
  EXPECT_EQ(list.nextToShow().oid().getName(), "new");
  EXPECT_FALSE(list.addOrUpdate(alarm("refused", TLKAlarm::kError, true)));  // all are active
  EXPECT_TRUE(log.contains("Alarm system.refused refused")) << testing::PrintToString(log.lines());
  EXPECT_TRUE(list.addOrUpdate(alarm("first", TLKAlarm::kOk, false)));  // updates still go in
  EXPECT_EQ(list.colouring().activeCount, AlarmList::kMaxAlarms - 1);
  // The round robin still visits every active alarm once per round.
  std::set<std::string> seen;
  for (size_t i = 0; i < AlarmList::kMaxAlarms; ++i) seen.insert(list.nextToShow().oid().getName());
  EXPECT_EQ(seen.size(), AlarmList::kMaxAlarms - 1);
}

}  // namespace
}  // namespace zorvix::frontpanel
