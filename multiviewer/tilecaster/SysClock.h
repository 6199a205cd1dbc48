#pragma once
// The system clocks: up to 240 stopwatches, countdowns and time-of-day
// clocks, defined in /zelk/etc/sys_clock.json and by "systemClockInfo" on
// the bus, driven by hub and bus commands, counted once per second, and
// shown on the heads through clock labels: a displayed clock is ten glyph
// addresses written into the head's register block, one write per second.
//
// Everything runs on the main thread. Time comes from an injectable source
// (UTC seconds), so tests run on their own clock; the time of day shown is
// UTC plus the clock's tz offset, whatever the system's time zone.
#include <cjson/cJSON.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/tilecaster/render/LayoutProcessor.h"

namespace tilecaster {

constexpr int kSysClocks = 240;
constexpr const char* kSysClockFile = "/zelk/etc/sys_clock.json";
constexpr int kClockBlockEvenHead = 85;
constexpr int kClockBlockOddHead = 96;

enum ClockType { kTimeOfDay = 0, kStopwatch = 1, kCountdown = 2 };
enum ClockState { kUnused = -1, kNew = 0, kRunning = 1, kStopped = 2, kPaused = 3 };

struct HMS {
  int h = 0, m = 0, s = 0;
  bool operator==(const HMS& o) const { return h == o.h && m == o.m && s == o.s; }
  bool zero() const { return h == 0 && m == 0 && s == 0; }
};

struct sys_clock {
  int id = -1;
  std::string name;
  int type = kTimeOfDay;
  int alarm = 0;  // kept, not acted on
  int state = kUnused;
  std::string tz_text, time_text;
  int tz_offset = 0;  // seconds east of UTC
  HMS time_value;     // countdown start, or stopwatch end (0:00:00: none)
  HMS current;
};

struct clock_label {
  int state = 0;  // 0 pending, 1 active
  int head = 0;
  int label = 0;  // its glyph list is register label + 1
  uint32_t glyphs[12] = {};
  int clock_id = 0;
};

struct ClockEngine {
  sys_clock clocks[kSysClocks];
  std::vector<clock_label> bindings;
  int sequence = 0;
  bool have_base = false;
  int base_second = 0;
  bool second_passed = false;
  // UTC seconds now.
  std::function<time_t()> now = [] { return std::time(nullptr); };
  // The lane and device of a head; false when the head has none.
  std::function<bool(int head, qsli_dev* device)> head_device;
};

// Seconds east of UTC: "+HH:MM", "-HMM", "0530", ... ; 0 for empty or bad text.
int parse_tz(const std::string& text);
// "H:M:S" with missing parts 0; false outside 0:00:00 .. 99:59:59.
bool parse_time_value(const std::string& text, HMS* value);

// Reads the clock file (path under the root) and starts the clocks.
void sys_clocks_load(ClockEngine& c, const char* path = kSysClockFile);
// The same from text (the file's contents).
void sys_clocks_load_text(ClockEngine& c, const std::string& text);
int clocks_in_use(const ClockEngine& c);
sys_clock* clock_find(ClockEngine& c, int id);

void clocks_start_all(ClockEngine& c);
void clocks_start_new(ClockEngine& c);
// Advances the running clocks by `seconds`; "id-2;" per ended clock.
int clocks_step(ClockEngine& c, int seconds, std::string* report);
// The per-second step of the 200 ms tick: ended clocks and their report.
int clocks_second_tick(ClockEngine& c, std::string* report);
// The hub lines of one tick: the ended clocks' states, then the times when a
// second passed.
std::vector<std::string> clocks_tick_lines(ClockEngine& c);
void clocks_times(const ClockEngine& c, std::string* text);
void clocks_states(const ClockEngine& c, std::string* text);
bool clock_set_state(ClockEngine& c, int id, int state);
// 1 run, 2 stop, 3 pause; 1 when the clock changed.
int clock_command(ClockEngine& c, int command, int id);
// 1, 2, ..., 64, 0, 1, ...
int clock_next_sequence(ClockEngine& c);

// Bus "mvClock": [{"clockId", "state"}, ...]; the hub line to send, or
// empty when nothing changed.
std::string clocks_mv_clock(ClockEngine& c, const cJSON* list);
// Bus "systemClockInfo": the listed clocks replace the set.
void clocks_system_info(ClockEngine& c, const cJSON* list);
void clocks_remove_unlisted(ClockEngine& c, const std::vector<int>& ids);
void clocks_update(ClockEngine& c, const cJSON* list);

void clock_label_add(ClockEngine& c, int head, int label, const uint32_t glyphs[12], int clock_id);
void clock_labels_drop_pending(ClockEngine& c, int head);
void clock_labels_activate(ClockEngine& c, int head);
void clock_labels_blank(ClockEngine& c, int head);
// 10 glyph words to register label + 1 of block 85 (even head) or 96.
int clock_label_draw(ClockEngine& c, const clock_label& binding, const HMS& time);
// The processor's hooks bound to this engine (upload left to the caller).
mvrender::ClockHooks clock_hooks(ClockEngine& c);

}  // namespace tilecaster
