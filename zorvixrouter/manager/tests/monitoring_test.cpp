// The manager's monitoring rules on their own: the scanner slots under the
// monitor and the restart request, the fan law and the fan units' curve, the
// configuration file and temperature readings with bad contents, the
// start-up countdowns, the delayed save, the FPGA-load marker and the
// message helpers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/WaitUntil.h"
#include "zorvixrouter/manager/FanLaw.h"
#include "zorvixrouter/manager/ManagerHelpers.h"
#include "zorvixrouter/manager/MonitorRules.h"
#include "zorvixrouter/manager/ScannerSlots.h"
#include "zorvixrouter/manager/ZorvixManager.h"

namespace {

using namespace zorvix::router;
using zorvix::testkit::waitUntil;
using std::chrono::milliseconds;

// Scanner threads whose passes a test can hold inside the body.
class ScannerRig {
 public:
  // Builds slots_ with its three callbacks: one makes the thread object for a scanner and
  // generation, one records the name of a failed scanner, one records log text. The recorders lock
  // mutex_ because a scanner thread and the test may use the vectors at the same time.
  explicit ScannerRig(milliseconds period = milliseconds(1))
      : period_(period),
        slots_([this](Scanner s, uint64_t g) { return make(s, g); },
               [this](const std::string& name) {
                 std::lock_guard<std::mutex> lock(mutex_);
                 notices_.push_back(name);
               },
               [this](const std::string& text) {
                 std::lock_guard<std::mutex> lock(mutex_);
                 logs_.push_back(text);
               }) {}
  // A held pass waits for released_ and nothing else ends it, so it is let go before the scanners
  // are stopped, even when a failed assertion left the test before its own release().
  ~ScannerRig() {
    release();
    slots_.stopAll();
  }

  // The factory behind slots_. It counts the objects made and keeps the newest generation, so a
  // test can tell a real restart from a request that did nothing, and can call tick() in a
  // scanner's name.
  std::unique_ptr<PeriodicTask> make(Scanner s, uint64_t generation) {
    ++made_;
    lastGeneration_ = generation;
    // The exchange uses the request up: only the next object made holds its pass, and a restarted
    // scanner after it runs freely.
    const bool holdThisOne = holdNext_.exchange(false);
    return std::make_unique<PeriodicTask>(ScannerSlots::threadName(s), period_, [this, s, generation, holdThisOne] {
      // Ticks before the hold, so a hung scanner has counted one pass and its counter stands at 0
      // when held() turns true.
      slots_.tick(s, generation);
      if (!holdThisOne) return;
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      // The wait gives mutex_ up, so held(), notices() and logs() stay usable while the pass
      // hangs. released_ is not set back, so later passes of this object go straight through.
      wake_.wait(lock, [this] { return released_; });
      // Unlocked before going back into slots_, whose notice and log callbacks lock this same
      // mutex; a std::mutex must not be locked twice by one thread.
      lock.unlock();
      slots_.tick(s, generation);  // a late pass of a stopped scanner
    });
  }
  // Takes effect when the next scanner is made, so it has to come before start().
  void holdNext() { holdNext_ = true; }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  bool held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }

  // The object under test; its calls go straight to it without mutex_, which guards only the rig's
  // own records.
  ScannerSlots& slots() { return slots_; }
  int made() const { return made_; }
  uint64_t lastGeneration() const { return lastGeneration_; }

 private:
  const milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool held_ = false;
  bool released_ = false;
  std::atomic<bool> holdNext_{false};
  std::atomic<int> made_{0};
  std::atomic<uint64_t> lastGeneration_{0};
  std::vector<std::string> notices_;
  std::vector<std::string> logs_;
  // Declared last, so it is built after the members its callbacks use and destroyed before them.
  ScannerSlots slots_;
};

// Follows one scanner through a hang: two checks without a new pass stop it, its thread is put
// aside until the pass returns, and only a request by name starts a new one.
TEST(ScannerMonitor, HungPassIsStoppedWithoutWaitingAndRestartedOnRequestOnly) {
  ScannerRig rig;
  rig.holdNext();
  ASSERT_TRUE(rig.slots().start(Scanner::Frame));
  // Waits for the first tick, as the counter is -1 until then and the restart below would replace
  // the thread.
  ASSERT_TRUE(waitUntil([&] { return rig.held(); }));
  EXPECT_EQ(rig.slots().counter(Scanner::Frame), 0);

  // A running scanner is not restarted.
  rig.slots().restart("FrameScan");
  EXPECT_EQ(rig.made(), 1);

  // The first check has no earlier value to compare 0 with, so it can only remember it. The second
  // finds 0 again and takes the scanner for hung.
  rig.slots().validate();  // first sight of the counter
  EXPECT_TRUE(rig.notices().empty());
  rig.slots().validate();  // no pass since: stopped while its pass still hangs
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"FrameScan"});
  EXPECT_EQ(rig.logs(), (std::vector<std::string>{"Detected thread failure - Frame status scanner.\n",
                                                  "Frame status scanner - STOP.\n"}));
  // Stopping sets the counter back to -1 and empties the slot at once. The thread is still inside
  // its pass, so reapFinished() reports one left over instead of waiting for it.
  EXPECT_EQ(rig.slots().counter(Scanner::Frame), -1);
  EXPECT_FALSE(rig.slots().hasThread(Scanner::Frame));
  EXPECT_EQ(rig.slots().reapFinished(), 1u);

  // Stopped scanners are not checked again, and the hung pass returning late
  // neither revives the counter nor stays unreaped.
  rig.slots().validate();
  EXPECT_EQ(rig.notices().size(), 1u);
  rig.release();
  // Once released, the old pass ticks again with its old generation and ends. The count of
  // unfinished threads falls to 0, while the counter must stay at -1.
  ASSERT_TRUE(waitUntil([&] { return rig.slots().reapFinished() == 0; }));
  EXPECT_EQ(rig.slots().counter(Scanner::Frame), -1);

  rig.slots().restart("frameScan");  // names are exact
  rig.slots().restart("IOStatusScan");  // never started: a new one
  // Two objects: the first Frame scanner and the new IOStatus one. The misspelt "frameScan" made
  // none.
  EXPECT_EQ(rig.made(), 2);
  rig.slots().restart("FrameScan");
  EXPECT_EQ(rig.made(), 3);
  EXPECT_EQ(rig.logs().back(), "Frame status scanning thread restarted.\n");
  // A restart is ignored only from counter 0 up, so the new thread's first pass has to be seen
  // before the next request.
  ASSERT_TRUE(waitUntil([&] { return rig.slots().counter(Scanner::Frame) >= 0; }));
  rig.slots().restart("FrameScan");  // runs now: nothing
  EXPECT_EQ(rig.made(), 3);
}

TEST(ScannerMonitor, RestartBeforeTheFirstPassReplacesTheThreadObject) {
  // A day's period keeps the thread from making a pass of its own, since the first one comes only
  // after a full period; the test ticks by hand instead.
  ScannerRig rig(std::chrono::hours(24));
  ASSERT_TRUE(rig.slots().start(Scanner::Misc));
  const uint64_t first = rig.lastGeneration();
  rig.slots().restart("MiscScan");  // counter still -1
  EXPECT_EQ(rig.made(), 2);
  // The new generation is what tells passes of the new object from late ones of the old.
  EXPECT_NE(rig.lastGeneration(), first);
  EXPECT_EQ(rig.logs(), (std::vector<std::string>{"Misc scanner - STOP before restarting.\n",
                                                  "Misc scanner thread restarted.\n"}));
  // A pass of the replaced object does not count.
  rig.slots().tick(Scanner::Misc, first);
  EXPECT_EQ(rig.slots().counter(Scanner::Misc), -1);
  // The current generation does count and takes the counter from -1 to 0.
  rig.slots().tick(Scanner::Misc, rig.lastGeneration());
  EXPECT_EQ(rig.slots().counter(Scanner::Misc), 0);
}

// The counter runs through the 101 values 0 to 100. Each check must see a value other than the
// last, the step from 100 back to 0 included.
TEST(ScannerMonitor, CounterWrapsAt100AndAHealthyScannerIsNeverStalled) {
  ScannerRig rig(std::chrono::hours(24));
  ASSERT_TRUE(rig.slots().start(Scanner::IOStatus));
  const uint64_t generation = rig.lastGeneration();
  std::vector<int> seen;
  for (int pass = 0; pass < 250; ++pass) {
    // One tick and one check per round; the thread's own first pass is a day away and cannot
    // disturb the count.
    rig.slots().tick(Scanner::IOStatus, generation);
    seen.push_back(rig.slots().counter(Scanner::IOStatus));
    rig.slots().validate();
  }
  EXPECT_TRUE(rig.notices().empty());
  EXPECT_EQ(seen[100], 100);
  EXPECT_EQ(seen[101], 0);
  // Pass 249 is the third time round: 249 - 2 * 101 = 47.
  EXPECT_EQ(seen[249], 249 % 101);
}

// The monitor keeps its period, so that a pass held back on a loaded machine
// is not taken for a hung scanner.
TEST(ScannerPeriods, TimeScaleShortensEveryPeriodButTheMonitorsToAtLeastOneMillisecond) {
  // The same settings are scaled by 1 and by 100. The monitor stays at 23000 ms under both, and
  // the crosspoint retry stops at a floor of its own.
  ManagerSettings::Periods periods;
  scalePeriods(periods, 1);
  EXPECT_EQ(periods.frameScan, milliseconds(50));
  EXPECT_EQ(periods.ioStatusScan, milliseconds(110));
  EXPECT_EQ(periods.monitor, milliseconds(23000));
  EXPECT_EQ(periods.miscScan, milliseconds(70));
  EXPECT_EQ(periods.pipFlusher, milliseconds(2));
  EXPECT_EQ(periods.devInfoUpdate, milliseconds(10));
  EXPECT_EQ(periods.crosspointRetry, ManagerSettings::kMinCrosspointRetry) << "never faster than the link fails";
  ManagerSettings::Periods real;
  scalePeriods(real, 100);
  EXPECT_EQ(real.monitor, milliseconds(23000));
  EXPECT_EQ(real.crosspointRetry, milliseconds(250));
}

// The speed rises in a straight line from the lowest speed at the lower threshold to 100 at 100
// percent. For 80, 60, 40 that is 40 + 20 * 60 / 40 = 70; for 61 it is 41.5, cut to 41. At or
// below the threshold the lowest speed holds, which also keeps a threshold of 100 from dividing by
// zero. A lowest speed outside 0 to 100 is clamped first, so -10 counts as 0 and gives 20 * 100 /
// 40 = 50.
TEST(FanUnitSpeed, CurveClampsAndNeverDividesByZero) {
  struct Case {
    int percent, lower, lowest, expected;
  } cases[] = {
      {80, 60, 40, 70}, {100, 60, 40, 100}, {60, 60, 40, 40},  {0, 60, 40, 40},   {61, 60, 40, 41},
      {150, 60, 40, 100}, {-20, 60, 40, 40}, {100, 100, 40, 40}, {50, 0, 0, 50},  {100, 99, 40, 100},
      {80, 60, 130, 100}, {80, 60, -10, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fanUnitSpeed(c.percent, c.lower, c.lowest), c.expected)
        << c.percent << "% lower " << c.lower << " lowest " << c.lowest;
  }
}

TEST(FanUnitConfig, ReadEveryFifthPassAndOnlyPercentagesTaken) {
  FanUnitConfig config;
  std::vector<bool> due;
  // The first pass reads the file at once, then passes 5 and 10 do; the four between skip it.
  for (int pass = 0; pass < 11; ++pass) due.push_back(config.due());
  EXPECT_EQ(due, (std::vector<bool>{true, false, false, false, false, true, false, false, false, false, true}));

  std::vector<std::string> logs;
  // apply() returns true only when a value changed, and logs one line for each change.
  EXPECT_TRUE(config.apply(R"({"lowerThreshold": 70})", logs));
  EXPECT_EQ(config.lowerThreshold.load(), 70);
  EXPECT_EQ(logs, std::vector<std::string>{
                      "ZorvixManager::CheckZorvicoolConfFileTime -> new zorvicool lower threshold configured:70\n"});
  EXPECT_FALSE(config.apply(R"({"lowerThreshold": 70})", logs));  // unchanged: no second apply
  // The repeated 70 adds no log line; 100 is still a valid percentage, so the second line is for
  // the lowest speed alone.
  EXPECT_TRUE(config.apply(R"({"lowerThreshold": 70, "lowestFansSpeedPercent": 100})", logs));
  EXPECT_EQ(config.lowestFansSpeedPercent.load(), 100);
  EXPECT_EQ(logs.size(), 2u);
}

TEST(FanUnitConfig, BadContentsLeaveTheValuesInPlace) {
  // Well-formed and with a threshold that would be taken, but longer than kMaxFileBytes, so its
  // size alone must refuse it.
  const std::string huge = R"({"lowerThreshold": 70, "pad": ")" + std::string(FanUnitConfig::kMaxFileBytes, 'x') + "\"}";
  // Empty or broken JSON, roots that are not objects, and values that are out of range,
  // fractional, too large for a double or of the wrong type. None may change either percentage.
  const std::string cases[] = {
      "",
      "{",
      "[70]",
      "null",
      "70",
      R"({"lowerThreshold": 120})",
      R"({"lowerThreshold": "70"})",
      R"({"lowerThreshold": -1})",
      R"({"lowerThreshold": 70.5})",
      R"({"lowerThreshold": 1e400})",
      R"({"lowerThreshold": null, "lowestFansSpeedPercent": true})",
      R"({"lowestFansSpeedPercent": 101})",
      std::string("{\"lowerThreshold\": 70\0}", 22),
      huge,
  };
  for (const auto& text : cases) {
    // A new object for each text, so the defaults 60 and 40 are what must survive.
    FanUnitConfig config;
    std::vector<std::string> logs;
    EXPECT_FALSE(config.apply(text, logs)) << text.substr(0, 60);
    EXPECT_EQ(config.lowerThreshold.load(), 60);
    EXPECT_EQ(config.lowestFansSpeedPercent.load(), 40);
    EXPECT_TRUE(logs.empty());
  }
}

// A failing lane reads 81 on the first pass from 50, then one degree more per pass: pass i gives
// 81 + i, so pass 69 reaches 150, where it stays.
TEST(Temperatures, FcLaneFailuresClimbTo150AndWordsDecode) {
  int stored = 50;
  std::vector<int> seen;
  for (int pass = 0; pass < 75; ++pass) {
    stored = fcLaneFailureTemperature(stored);
    seen.push_back(stored);
  }
  EXPECT_EQ(seen[0], 81);
  EXPECT_EQ(seen[1], 82);
  EXPECT_EQ(seen[68], 149);
  EXPECT_EQ(seen[69], 150);
  EXPECT_EQ(seen[74], 150);
  EXPECT_EQ(decodeFcLaneTemperature(0x2A), 42);
  // The top bit is the sign and the other seven are the magnitude: 0x85 is -5, where two's
  // complement would give -123.
  EXPECT_EQ(decodeFcLaneTemperature(0x85), -5);
  EXPECT_EQ(decodeFcLaneTemperature(0xFFFFFF2A), 42);  // only the low byte counts
}

// White space around the number is accepted. A second number, trailing letters, a null byte or a
// value too large for an int gives no reading rather than a partial one.
TEST(Temperatures, ControllerTextIsOneIntegerOrNoReading) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"45\n", 45},       {" -3 ", -3},        {"0", 0},
      {"", std::nullopt}, {"abc", std::nullopt}, {"45abc", std::nullopt},
      {"4 5", std::nullopt}, {"99999999999999999999", std::nullopt}, {"\n", std::nullopt},
      {std::string("45\0", 3), std::nullopt}, {std::string(100, '1'), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseControllerTemperature(text), expected) << text;
}

// Inputs for the warning range, with the frame view up so that changes are announced at once. The
// caller feeds the speed back through `current`, as the law only proposes one.
FanLawInputs warm(int hottest, int current) {
  FanLawInputs in;
  in.warning = true;
  in.hottest = hottest;
  in.current = current;
  in.configured = 50;
  in.frameView = true;
  return in;
}

TEST(FanLaw, WarningRangeRisingByOneRaisesTwoPercentPerPassUpTo100) {
  FanLaw law;
  int current = 50;
  law.runNextPass();
  // The law starts with a previous hottest of 0, so 70 looks like a steep rise and earns 5 percent
  // instead of 2.
  auto first = law.evaluate(warm(70, current));  // from the initial 0: a jump of 5
  ASSERT_TRUE(first.newPercent);
  EXPECT_EQ(*first.newPercent, 55);
  current = 55;
  std::vector<int> speeds;
  for (int t = 71; t < 100; ++t) {
    law.runNextPass();  // the warning test zeroes the countdown every pass
    const auto step = law.evaluate(warm(t, current));
    // No new speed means 100 is reached. From 55 in steps of 2 that takes 23 passes, at t = 93, so
    // t = 94 ends the loop.
    if (!step.newPercent) break;
    EXPECT_TRUE(step.announceNew);
    current = *step.newPercent;
    speeds.push_back(current);
  }
  ASSERT_FALSE(speeds.empty());
  EXPECT_EQ(speeds.front(), 57);
  EXPECT_EQ(speeds.back(), 100);
  // Every step is 2 but the last, which the limit cuts from 99 to 100.
  for (size_t i = 1; i < speeds.size(); ++i) EXPECT_EQ(speeds[i] - speeds[i - 1], i + 1 == speeds.size() ? 1 : 2);
}

TEST(FanLaw, CountdownCriticalFloorAndManualMode) {
  FanLaw law;
  FanLawInputs in;
  in.configured = 80;
  in.current = 50;
  in.frameView = true;
  // The countdown starts at 6: six passes change nothing, the seventh moves to the configured 80
  // and sets it to 6 again.
  for (int pass = 0; pass < 6; ++pass) EXPECT_FALSE(law.evaluate(in).newPercent) << pass;
  EXPECT_EQ(law.evaluate(in).newPercent, std::optional<int>(80));
  EXPECT_EQ(law.countdown(), 6);

  law.runNextPass();
  in.critical = true;
  // Critical goes straight to 100, whatever the configured speed.
  EXPECT_EQ(law.evaluate(in).newPercent, std::optional<int>(100));
  law.runNextPass();
  in.current = 100;
  // Already at 100, so there is no change to report although it is still critical.
  EXPECT_FALSE(law.evaluate(in).newPercent);

  // Falling fast from 31 %: never below 30.
  FanLaw cooling;
  cooling.runNextPass();
  // The result is dropped on purpose. This pass only makes 90 the previous hottest, so that the 80
  // after it counts as a fall.
  cooling.evaluate(warm(90, 31));
  cooling.runNextPass();
  auto step = cooling.evaluate(warm(80, 31));
  EXPECT_EQ(step.newPercent, std::optional<int>(30));
  // A lowered speed is held for longer: the countdown is 12 here, against 6 after the configured
  // speed was set.
  EXPECT_EQ(cooling.countdown(), 12);
  cooling.runNextPass();
  EXPECT_FALSE(cooling.evaluate(warm(70, 30)).newPercent);

  FanLaw manual;
  manual.runNextPass();
  // `in` is still critical from above, so manual mode is shown to win even over that: a notice,
  // but no new speed.
  in.manual = true;
  step = manual.evaluate(in);
  EXPECT_TRUE(step.manualNotice);
  EXPECT_FALSE(step.newPercent);
  EXPECT_EQ(manual.countdown(), 0);
}

// The speed changes at once even without a frame view; only the announcement is kept pending until
// the first evaluated pass with a view, and is then made once.
TEST(FanLaw, ChangeBeforeTheFrameViewIsAnnouncedOnceAfterwards) {
  FanLaw law;
  FanLawInputs in;
  in.configured = 80;
  in.current = 50;
  law.runNextPass();
  auto step = law.evaluate(in);
  EXPECT_EQ(step.newPercent, std::optional<int>(80));
  EXPECT_FALSE(step.announceNew);
  EXPECT_TRUE(law.pending());

  // Feeds the new speed back as the current one, so that no further change is due and only the
  // pending announcement remains.
  in.current = 80;
  law.runNextPass();
  EXPECT_FALSE(law.evaluate(in).announceCurrent);  // still no view
  in.frameView = true;
  law.runNextPass();
  step = law.evaluate(in);
  EXPECT_EQ(step.announceCurrent, std::optional<int>(80));
  EXPECT_FALSE(law.pending());
  law.runNextPass();
  EXPECT_FALSE(law.evaluate(in).announceCurrent);
}

TEST(StartupCountdowns, MadiOnOffOnAtPassesSixSevenEightAndLineSyncOnce) {
  // One less per pass from 7: passes 6, 7 and 8 find 2, 1 and 0. After that it rests at -1 and
  // nothing more happens.
  std::atomic<int> madi{7};
  std::vector<std::pair<MadiAction, int>> actions;
  for (int pass = 1; pass <= 10; ++pass) {
    int before = 0;
    const MadiAction action = madiStep(madi, before);
    if (action != MadiAction::None) actions.emplace_back(action, pass);
  }
  EXPECT_EQ(actions, (std::vector<std::pair<MadiAction, int>>{
                         {MadiAction::Enable, 6}, {MadiAction::Disable, 7}, {MadiAction::EnableAgain, 8}}));
  EXPECT_EQ(madi.load(), -1);

  // Passes find 2, 1 and 0; the one that finds 0 applies the setting, and -1 keeps it from coming
  // again.
  std::atomic<int> lineSync{2};
  std::vector<bool> applied;
  for (int pass = 0; pass < 5; ++pass) applied.push_back(lineSyncStep(lineSync));
  EXPECT_EQ(applied, (std::vector<bool>{false, false, true, false, false}));
}

TEST(StartupCountdowns, BurstOfSetsSavesOnceSevenToEightPassesAfterTheLast) {
  SaveCountdown save;
  // Passes once a second at t = 1, 2, ...; SETs at 0.5, 2.5 and 4.5 s.
  std::vector<int> savedAt;
  for (int t = 1; t <= 20; ++t) {
    // Each SET starts the countdown afresh, so the burst gives one save, timed from the last SET.
    if (t == 1 || t == 3 || t == 5) save.schedule(false);  // arrived just before this pass
    if (save.step()) savedAt.push_back(t);
  }
  ASSERT_EQ(savedAt.size(), 1u);
  // The passes fall on whole seconds, so the only time within the limits is t = 12, 7.5 s after
  // the last SET.
  const double delay = savedAt[0] - 4.5;
  EXPECT_GE(delay, 7.0);
  EXPECT_LE(delay, 8.0);
  EXPECT_EQ(save.value(), -1);

  // An immediate save is due at the next step, and only at that one.
  save.schedule(true);
  EXPECT_TRUE(save.step());
  EXPECT_FALSE(save.step());
}

// The marker carries one retry across a reboot. Not loaded with the marker off turns it on and
// logs a reboot; not loaded with it on means the retry failed too, so it goes off and the fail
// flag is set. A loaded FPGA clears the flag and any marker that is not off. An unknown marker
// without a load changes nothing.
TEST(FpgaLoadMarker, Rules) {
  struct Case {
    bool loaded;
    // Wide enough for -1, which no 32-bit marker value can equal.
    int64_t marker;
    std::optional<uint32_t> write;
    std::optional<bool> flag;
    bool reboot;
  } cases[] = {
      {true, kFpgaMarkerOff, std::nullopt, false, false},
      {true, kFpgaMarkerOn, kFpgaMarkerOff, false, false},
      {true, 0, kFpgaMarkerOff, false, false},
      {false, kFpgaMarkerOff, kFpgaMarkerOn, std::nullopt, true},
      {false, kFpgaMarkerOn, kFpgaMarkerOff, true, false},
      {false, 0, std::nullopt, std::nullopt, false},
      {false, -1, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const FpgaLoadStep step = fpgaLoadStep(c.loaded, c.marker);
    EXPECT_EQ(step.writeMarker, c.write) << c.loaded << " " << c.marker;
    EXPECT_EQ(step.failFlag, c.flag) << c.loaded << " " << c.marker;
    EXPECT_EQ(step.logReboot, c.reboot) << c.loaded << " " << c.marker;
  }
  EXPECT_EQ(kFpgaMarkerOn, 0x4F4E2020u);
}

TEST(ManagerHelpers, OwnMessagesHashesIdNamesAndSuffixes) {
  // A message is the daemon's own when the part after the last dot of its id is the host id.
  // Without a dot, or with an empty host id, it is not.
  EXPECT_TRUE(isOwnMessage("12.a1b2c3d4e5f6", "a1b2c3d4e5f6"));
  EXPECT_TRUE(isOwnMessage("x.y.a1b2c3d4e5f6", "a1b2c3d4e5f6"));
  EXPECT_FALSE(isOwnMessage("12.other", "a1b2c3d4e5f6"));
  EXPECT_FALSE(isOwnMessage("", ""));
  EXPECT_FALSE(isOwnMessage("a1b2c3d4e5f6", "a1b2c3d4e5f6"));

  const std::map<std::string, uint32_t> a{{"src", 1}, {"dst", 2}};
  const std::map<std::string, uint32_t> b{{"src", 1}, {"dst", 3}, {"lvl", 4}};
  // Only the listed keys count: none listed is equal, a key missing from both is equal, and a key
  // in just one ("lvl") is a difference.
  EXPECT_TRUE(hashesEqualForKeys(a, b, {}));
  EXPECT_TRUE(hashesEqualForKeys(a, b, {"src", "absent"}));
  EXPECT_FALSE(hashesEqualForKeys(a, b, {"dst"}));
  EXPECT_FALSE(hashesEqualForKeys(a, b, {"lvl"}));

  cJSON* list = cJSON_Parse(R"([{"id": 3, "name": "A"}, {"id": 4}, {"name": "B"}, {"id": 5, "name": 6}, 7,
                                {"id": 9, "name": "C"}])");
  // Entries need a number as id and a string as name; the others are skipped without ending the
  // list.
  EXPECT_EQ(parseIdNameList(list), (std::vector<std::pair<int, std::string>>{{3, "A"}, {9, "C"}}));
  // Parsing leaves the list with the caller, who has to free it.
  cJSON_Delete(list);
  EXPECT_TRUE(parseIdNameList(nullptr).empty());

  EXPECT_TRUE(endsWith("cam1.src", ".src"));
  EXPECT_TRUE(endsWith("x", ""));
  // A text shorter than the suffix must be refused before any comparison.
  EXPECT_FALSE(endsWith("rc", ".src"));
}

}  // namespace
