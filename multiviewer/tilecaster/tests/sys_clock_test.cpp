/*
 * Drives the clock engine without hardware or real time: the fixture supplies the current time and
 * the device of a head, and a recording link keeps the register writes. A test loads clock
 * definitions from JSON, changes states by command or directly, steps the clocks and reads back
 * their values and the reports. Reports and commands share the form "id-state;", where 1 is
 * running, 2 stopped and 3 paused. The later tests cover replacing the set of clocks and drawing
 * them through labels, which must be added and then activated before a tick writes them.
 */
#include "multiviewer/tilecaster/SysClock.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/render/testing/Json.h"
#include "platform/testing/ScratchRoot.h"

namespace tilecaster {
namespace {

using mvrender::testing::parseJson;
using zorvix::cardtest::RecordingLink;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

// 2026-12-15 10:20:30 UTC.
constexpr time_t kStart = 1797330030;

// The engine reads the time through now_, so a test moves the clock by changing that field. Heads
// map two to a link: head 4 gives link 4 device 0, head 5 gives link 4 device 1, and heads from 54
// up are refused.
class SysClocks : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 7);
    engine_.now = [this] { return now_; };
    engine_.head_device = [](int head, qsli_dev* d) {
      *d = {2 + head / 2, head % 2, 0};
      return head < 54;
    };
  }
  // Wraps definitions, joined by commas where there are several, in the form the clock file has. A
  // load replaces the clocks of the one before.
  void load(const std::string& clocks) { sys_clocks_load_text(engine_, R"({"sys_clocks": [)" + clocks + "]}"); }
  // Returns the clocks that ended within the n seconds as "id-state;", or an empty string when
  // none did.
  std::string step(int n = 1) {
    std::string report;
    clocks_step(engine_, n, &report);
    return report;
  }
  std::string command(const std::string& list) {
    auto json = parseJson(list);
    return clocks_mv_clock(engine_, json.get());
  }
  ClockEngine engine_;
  time_t now_ = kStart;
};

constexpr const char* kCountdownDef = R"({"id": 2, "name": "c", "type": "countdown", "enableAlarm": 0, "timeValue": "0:00:05"})";
constexpr const char* kStopwatchDef = R"({"id": 3, "name": "s", "type": "stopwatch", "enableAlarm": 0, "timeValue": "0:01:00"})";
// Without a timeValue this stopwatch has no end of its own and runs up to 23:59:59.
constexpr const char* kOpenStopwatchDef = R"({"id": 4, "name": "o", "type": "stopwatch", "enableAlarm": 1})";
constexpr const char* kTimeOfDayDef = R"({"id": 5, "name": "t", "type": "time", "enableAlarm": 0, "tz": "-0130"})";

// From 0:00:05 five steps reach 0:00:00, which stays visible for a full step. The sixth reports
// the end and puts the start value back.
TEST_F(SysClocks, CountdownEndsOnTheSixthStepAndReturnsToItsStart) {
  load(kCountdownDef);
  ASSERT_EQ(clock_find(engine_, 2)->state, kStopped);
  EXPECT_EQ(clock_find(engine_, 2)->current, (HMS{0, 0, 5}));
  // The number before the bar is the message's sequence number, 1 for a fresh engine.
  EXPECT_EQ(command(R"([{"clockId": 2, "state": "run"}])"), "cfg.def_clock_not_state=1|2-1;\n");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(step(), "") << i;
  EXPECT_EQ(clock_find(engine_, 2)->current, (HMS{0, 0, 0}));
  EXPECT_EQ(step(), "2-2;");
  EXPECT_EQ(clock_find(engine_, 2)->state, kStopped);
  EXPECT_EQ(clock_find(engine_, 2)->current, (HMS{0, 0, 5}));
}

TEST_F(SysClocks, StopwatchesStopAtTheirEnd) {
  load(std::string(kStopwatchDef) + "," + kOpenStopwatchDef);
  clock_set_state(engine_, 3, kRunning);
  clock_set_state(engine_, 4, kRunning);
  for (int i = 0; i < 59; ++i) ASSERT_EQ(step(), "") << i;
  EXPECT_EQ(clock_find(engine_, 3)->current, (HMS{0, 0, 59}));
  // A stopwatch ends on the step that reaches its time, the 60th for 0:01:00, and returns to zero.
  // Unlike the countdown it does not show the final value first.
  EXPECT_EQ(step(), "3-2;");
  EXPECT_EQ(clock_find(engine_, 3)->current, (HMS{0, 0, 0}));
  EXPECT_EQ(clock_find(engine_, 4)->current, (HMS{0, 1, 0}));
  // 86339 seconds on top of the 60 already counted make 86399, which is 23:59:59, the last value
  // before the open stopwatch stops.
  EXPECT_EQ(step(23 * 3600 + 58 * 60 + 59), "");
  EXPECT_EQ(clock_find(engine_, 4)->current, (HMS{23, 59, 59}));
  EXPECT_EQ(step(), "4-2;");
  EXPECT_EQ(clock_find(engine_, 4)->state, kStopped);

  // A late tick that steps over the end still ends the stopwatch.
  clock_set_state(engine_, 3, kRunning);
  // Fifty seconds leave it ten short of its minute, and the next twenty carry it to 70, so it
  // never stands at exactly 60.
  EXPECT_EQ(step(50), "");
  EXPECT_EQ(step(20), "3-2;");
}

TEST_F(SysClocks, CommandsChangeOnlyWhatTheyMay) {
  load(std::string(kCountdownDef) + "," + kTimeOfDayDef);
  // None of these takes effect: a pause or stop of a stopped clock, a run for a time of day that
  // is running already, and an unknown id. The reply is empty and uses up no sequence number, as
  // the next one is still 1.
  EXPECT_EQ(command(R"([{"clockId": 2, "state": "pause"}, {"clockId": 5, "state": "run"},
                       {"clockId": 9, "state": "run"}, {"clockId": 2, "state": "stop"}])"), "");
  // Two changes in one command list share a single line and a single sequence number.
  EXPECT_EQ(command(R"([{"clockId": 2, "state": "run"}, {"clockId": 2, "state": "pause"}])"),
            "cfg.def_clock_not_state=1|2-1;2-3;\n");
  step();  // a paused countdown keeps its time
  EXPECT_EQ(clock_find(engine_, 2)->current, (HMS{0, 0, 5}));
  EXPECT_EQ(command(R"([{"clockId": 2, "state": "run"}])"), "cfg.def_clock_not_state=2|2-1;\n");
  step(2);
  // Ending a countdown by command, here with 3 seconds left, resets it to its start just as
  // running out does.
  EXPECT_EQ(command(R"([{"clockId": 2, "state": "end"}])"), "cfg.def_clock_not_state=3|2-2;\n");
  EXPECT_EQ(clock_find(engine_, 2)->current, (HMS{0, 0, 5}));
  std::string states;
  clocks_states(engine_, &states);
  EXPECT_EQ(states, "2-2;5-1;");
}

// The cycle has 65 values, 0 to 64, but a fresh engine begins at 1, so 0 first appears after 64.
TEST_F(SysClocks, SequenceNumbersCycleThroughSixtyFive) {
  std::vector<int> seen;
  for (int i = 0; i < 66; ++i) seen.push_back(clock_next_sequence(engine_));
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[63], 64);
  EXPECT_EQ(seen[64], 0);
  EXPECT_EQ(seen[65], 1);
}

TEST_F(SysClocks, TimeZonesAndTimeValues) {
  // "-0130" is one hour and thirty minutes west, -(3600 + 1800) = -5400. A missing sign counts as
  // plus, a single number as hours, and text that does not parse gives 0.
  const std::pair<const char*, int> zones[] = {{"-0130", -5400}, {"+2:00", 7200}, {"", 0},       {"0530", 19800},
                                               {"-5", -18000},   {"x", 0},        {"+123:00", 0}};
  for (const auto& [text, offset] : zones) EXPECT_EQ(parse_tz(text), offset) << text;
  HMS v;
  // Two fields are hours and minutes, with seconds 0. Hours may go up to 99, while minutes of 60
  // and negative values are refused.
  EXPECT_TRUE(parse_time_value("1:2", &v));
  EXPECT_EQ(v, (HMS{1, 2, 0}));
  EXPECT_TRUE(parse_time_value("99:59:59", &v));
  EXPECT_FALSE(parse_time_value("100:00:00", &v));
  EXPECT_FALSE(parse_time_value("0:60:00", &v));
  EXPECT_FALSE(parse_time_value("-1:00:00", &v));

  // Time of day: UTC plus the offset, whatever the system's zone.
  load(kTimeOfDayDef);
  EXPECT_EQ(clock_find(engine_, 5)->state, kRunning);
  // 10:20:30 UTC less 1:30 is 8:50:30. Below, a single step after 61 seconds shows 8:51:31, so
  // this clock follows the engine's time and does not count steps.
  EXPECT_EQ(clock_find(engine_, 5)->current, (HMS{8, 50, 30}));
  now_ += 61;
  step();
  EXPECT_EQ(clock_find(engine_, 5)->current, (HMS{8, 51, 31}));
}

TEST_F(SysClocks, TheFileEndsAtItsFirstIncompleteClock) {
  ScratchRoot root;
  root.write(kSysClockFile, R"({"sys_clocks": [)" + std::string(kCountdownDef) +
                                R"(, {"id": 3, "name": "x", "type": "stopwatch"}, )" + kTimeOfDayDef + "]}");
  sys_clocks_load(engine_);
  // The second entry lacks enableAlarm, the field the open stopwatch above does have. Loading
  // stops there, so the complete time-of-day clock after it is not taken either.
  EXPECT_EQ(clocks_in_use(engine_), 1);
  // A time value past 99:59:59 is as incomplete.
  load(std::string(R"({"id": 7, "name": "x", "type": "countdown", "enableAlarm": 0, "timeValue": "120:00:00"})"));
  EXPECT_EQ(clocks_in_use(engine_), 0);
  ScratchRoot empty;
  testing::internal::CaptureStdout();
  sys_clocks_load(engine_);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error loading sys_clock file: "), std::string::npos);
  EXPECT_EQ(clocks_in_use(engine_), 0);
}

TEST_F(SysClocks, SystemClockInfoReplacesTheSet) {
  load(std::string(kCountdownDef) + "," + kStopwatchDef + "," + kOpenStopwatchDef);
  clock_set_state(engine_, 4, kRunning);
  auto info = parseJson(R"([
    {"id": 4, "name": "renamed", "type": "stopwatch", "enableAlarm": 0},
    {"id": 3, "name": "now a countdown", "type": "countdown", "enableAlarm": 0, "timeValue": "0:00:09"},
    {"id": 8, "name": "new", "type": "countdown", "enableAlarm": 0, "timeValue": "1:00:00", "tz": "+1"},
    {"id": 9, "name": "incomplete"}])");
  // Clocks are matched by id. Clock 4 keeps running under its new name, 8 is appended, the
  // incomplete 9 is left out, and 2 is dropped because the list does not name it.
  clocks_system_info(engine_, info.get());
  ASSERT_EQ(clocks_in_use(engine_), 3);
  // Clock 2 went; the last (4) took its place.
  EXPECT_EQ(engine_.clocks[0].id, 4);
  EXPECT_EQ(engine_.clocks[0].name, "renamed");
  EXPECT_EQ(engine_.clocks[0].state, kRunning);
  EXPECT_EQ(engine_.clocks[1].id, 3);
  EXPECT_EQ(engine_.clocks[1].type, kCountdown);
  EXPECT_EQ(engine_.clocks[1].state, kStopped);  // type changed: started again
  EXPECT_EQ(engine_.clocks[1].current, (HMS{0, 0, 9}));
  EXPECT_EQ(engine_.clocks[2].id, 8);
  EXPECT_EQ(engine_.clocks[2].tz_offset, 3600);
  EXPECT_EQ(engine_.clocks[2].current, (HMS{1, 0, 0}));
}

TEST_F(SysClocks, BindingsWriteTheGlyphListEverySecond) {
  RecordingLink link;
  LogCapture log;
  load(kCountdownDef);
  clock_set_state(engine_, 2, kRunning);
  uint32_t glyphs[12];
  // Distinct values make the glyph behind each written word recognisable. As the words below show,
  // entry 0 is the one at both ends, digit d is entry d + 1, and entry 11 separates the fields.
  for (int i = 0; i < 12; ++i) glyphs[i] = 0x1000u + static_cast<uint32_t>(i);
  clock_label_add(engine_, 4, 20, glyphs, 2);
  clock_label_add(engine_, 5, 40, glyphs, 2);
  clock_label_add(engine_, 5, 60, glyphs, 99);  // unknown clock: not drawn
  clock_labels_activate(engine_, 4);
  clock_labels_activate(engine_, 5);
  EXPECT_TRUE(log.contains("head:4, label:20 Pending. Setting to Active."));

  std::string report;
  // The first tick has no earlier time to compare with, so it counts no seconds and draws nothing.
  EXPECT_EQ(clocks_second_tick(engine_, &report), 0);  // notes the time
  EXPECT_TRUE(link.writes().empty());
  now_ += 1;
  const auto lines = clocks_tick_lines(engine_);
  EXPECT_EQ(lines, std::vector<std::string>{"cfg.def_clock_not_time=2-00:00:04;\n"});
  const auto writes = link.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].blk, kClockBlockEvenHead);
  EXPECT_EQ(writes[0].link, 4);
  EXPECT_EQ(writes[0].addr, 21);
  // 00:00:04 between two end glyphs makes ten words: a zero is 0x1001, the 4 is 0x1005 and the
  // separator 0x100B. They start one past the label's address, 21 for label 20.
  EXPECT_EQ(writes[0].words, (std::vector<uint32_t>{0x1000, 0x1001, 0x1001, 0x100B, 0x1001, 0x1001, 0x100B, 0x1001,
                                                    0x1005, 0x1000}));
  EXPECT_EQ(writes[1].blk, kClockBlockOddHead);
  EXPECT_EQ(writes[1].dev, 1);
  EXPECT_EQ(writes[1].addr, 41);

  // A new layout's bindings replace the head's old ones once shown; blanking
  // draws 00:00:00.
  link.clear();
  clock_labels_drop_pending(engine_, 4);
  clock_label_add(engine_, 4, 30, glyphs, 2);
  clock_labels_activate(engine_, 4);
  clock_labels_blank(engine_, 4);
  ASSERT_EQ(link.writes().size(), 1u);
  EXPECT_EQ(link.writes()[0].addr, 31);
  // Word 8 is the last digit of the seconds, drawn as zero although the countdown stands at 4.
  EXPECT_EQ(link.writes()[0].words[8], 0x1001u);
  // Label 30 took the place of label 20, while the two labels of head 5 stayed.
  EXPECT_EQ(engine_.bindings.size(), 3u);
}

}  // namespace
}  // namespace tilecaster
