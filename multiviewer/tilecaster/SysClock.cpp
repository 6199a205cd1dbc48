/*
 * Keeps a table of time-of-day, stopwatch and countdown clocks, advances them once a second, draws
 * them into label cells on the heads and builds the text lines that report their states and times.
 * Definitions come either from a file, which replaces the whole table, or from a list that is
 * merged into it. The ClockEngine passed to the functions holds the table, the label bindings, the
 * second counter and the sequence number. Used records sit at the front without gaps, since
 * searches and loops stop at the first id below 1. Labels are added as pending and get drawn only
 * after activation.
 */
#include "multiviewer/tilecaster/SysClock.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "multiviewer/cardlib/Log.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace tilecaster {

namespace {

constexpr size_t kTextChars = 127;

std::string cut(const char* s) {
  std::string t(s ? s : "");
  if (t.size() > kTextChars) t.resize(kTextChars);
  return t;
}

// Casting a double outside the int range is undefined, so the limits are tested first. The negated
// comparisons also catch NaN, which becomes INT_MIN and then fails the id check in readDefinition.
int clampInt(double v) {
  if (!(v > INT_MIN)) return INT_MIN;
  if (!(v < INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

// Up to two decimal digits; -1 for anything else.
int twoDigits(const std::string& s) {
  if (s.empty() || s.size() > 2) return -1;
  int v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// A complete clock definition; false when a member is missing or the time
// value is out of range.
bool readDefinition(const cJSON* e, sys_clock* out) {
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(e, "id");
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(e, "name");
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(e, "type");
  const cJSON* alarm = cJSON_GetObjectItemCaseSensitive(e, "enableAlarm");
  if (!cJSON_IsNumber(id) || !cJSON_IsString(name) || !cJSON_IsString(type) || !cJSON_IsNumber(alarm)) return false;
  sys_clock c;
  c.id = clampInt(id->valuedouble);
  // Ids below 1 mark an unused record, so a clock with such an id would end the table early.
  if (c.id < 1) return false;
  c.name = cut(name->valuestring);
  c.type = std::strcmp(type->valuestring, "stopwatch") == 0   ? kStopwatch
           : std::strcmp(type->valuestring, "countdown") == 0 ? kCountdown
                                                              : kTimeOfDay;
  c.alarm = clampInt(alarm->valuedouble);
  const cJSON* tv = cJSON_GetObjectItemCaseSensitive(e, "timeValue");
  // The time value and the zone are optional: a member that is absent or not a string leaves the
  // defaults, while a time string that fails to parse rejects the whole definition.
  if (cJSON_IsString(tv)) {
    c.time_text = cut(tv->valuestring);
    if (!parse_time_value(tv->valuestring, &c.time_value)) return false;
  }
  const cJSON* tz = cJSON_GetObjectItemCaseSensitive(e, "tz");
  if (cJSON_IsString(tz)) {
    c.tz_text = cut(tz->valuestring);
    c.tz_offset = parse_tz(tz->valuestring);
  }
  c.state = kNew;
  *out = std::move(c);
  return true;
}

// The zone offset is added to the epoch seconds and the sum is broken down as UTC, so the
// process's own time zone plays no part. With 00:30 UTC and an offset of -3600 the result is
// 23:30.
HMS timeOfDay(const ClockEngine& c, int offset) {
  const time_t t = c.now() + offset;
  struct tm tm {};
  gmtime_r(&t, &tm);
  return {tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// A time-of-day clock runs from the start. The other two wait in kStopped at their first value
// until clock_command or clock_set_state runs them.
void start(ClockEngine& c, sys_clock& k) {
  if (k.type == kTimeOfDay) {
    k.state = kRunning;
    k.current = timeOfDay(c, k.tz_offset);
  } else {
    k.state = kStopped;
    k.current = k.type == kCountdown ? k.time_value : HMS{};
  }
}

void resetTime(sys_clock& k) { k.current = k.type == kCountdown ? k.time_value : HMS{}; }

void appendPair(std::string* text, int a, int b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%d;", a, b);
  *text += buf;
}

std::string stateLine(ClockEngine& c, const std::string& report) {
  char head[64];
  std::snprintf(head, sizeof head, "cfg.def_clock_not_state=%d|", clock_next_sequence(c));
  return head + report + "\n";
}

}  // namespace

// Takes an optional sign, then hours and minutes with or without a colon, and returns seconds.
// "+5:30" and "+0530" both give 19800, "-3" gives -10800. Text that doesn't parse, such as "5:"
// with its empty minutes, gives 0, the same as no offset.
int parse_tz(const std::string& text) {
  std::string s = text;
  int sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.erase(0, 1);
  }
  if (s.empty()) return 0;
  int hours, minutes;
  const size_t colon = s.find(':');
  if (colon != std::string::npos) {
    hours = twoDigits(s.substr(0, colon));
    minutes = twoDigits(s.substr(colon + 1));
  } else {
    hours = twoDigits(s.substr(0, 2));
    minutes = s.size() > 2 ? twoDigits(s.substr(2)) : 0;
  }
  if (hours < 0 || minutes < 0) return 0;
  return sign * (hours * 3600 + minutes * 60);
}

// Fields fill from the left, so "10" is ten hours, and empty or absent fields count as 0: "1::30"
// is 01:00:30. The result is written only on success.
bool parse_time_value(const std::string& text, HMS* value) {
  long parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3 && at <= text.size(); ++i) {
    const size_t colon = text.find(':', at);
    const std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (!part.empty()) {
      char* end = nullptr;
      // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
      errno = 0;
      parts[i] = std::strtol(part.c_str(), &end, 10);
      if (errno == ERANGE || end == part.c_str()) return false;
    }
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (parts[0] < 0 || parts[0] > 99 || parts[1] < 0 || parts[1] > 59 || parts[2] < 0 || parts[2] > 59) return false;
  *value = {static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2])};
  return true;
}

int clocks_in_use(const ClockEngine& c) {
  int n = 0;
  while (n < kSysClocks && c.clocks[n].id >= 1) ++n;
  return n;
}

// The pointer goes into the table. clocks_remove_unlisted moves records, so don't keep it across
// that call.
sys_clock* clock_find(ClockEngine& c, int id) {
  const int n = clocks_in_use(c);
  for (int i = 0; i < n; ++i)
    if (c.clocks[i].id == id) return &c.clocks[i];
  return nullptr;
}

// The old table is cleared before parsing, so text that fails to parse leaves no clocks. The first
// unreadable entry ends the load and the ones after it are not taken, unlike clocks_update, which
// skips just the bad one.
void sys_clocks_load_text(ClockEngine& c, const std::string& text) {
  for (sys_clock& k : c.clocks) k = sys_clock{};
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) {
    std::printf("error loading sys_clock file: %s\n", "not valid JSON");
  } else {
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "sys_clocks");
    int i = 0;
    const cJSON* e = nullptr;
    if (cJSON_IsArray(list)) {
      cJSON_ArrayForEach(e, list) {
        // The table ends at its first unused record.
        if (i >= kSysClocks || !readDefinition(e, &c.clocks[i])) break;
        ++i;
      }
    }
    cJSON_Delete(root);
  }
  clocks_start_all(c);
}

void sys_clocks_load(ClockEngine& c, const char* path) {
  const auto text = zorvix::readWholeFile(zorvix::rootedPath(path));
  if (!text) {
    std::printf("error loading sys_clock file: %s\n", std::strerror(errno));
    for (sys_clock& k : c.clocks) k = sys_clock{};
    clocks_start_all(c);
    return;
  }
  sys_clocks_load_text(c, *text);
}

void clocks_start_all(ClockEngine& c) {
  const int n = clocks_in_use(c);
  for (int i = 0; i < n; ++i) start(c, c.clocks[i]);
}

void clocks_start_new(ClockEngine& c) {
  const int n = clocks_in_use(c);
  for (int i = 0; i < n; ++i)
    if (c.clocks[i].state < kRunning) start(c, c.clocks[i]);
}

// Advances running clocks by `seconds` and returns how many ended. Each ended clock is stopped,
// put back to its first value and added to the report.
int clocks_step(ClockEngine& c, int seconds, std::string* report) {
  int ended = 0;
  const int n = clocks_in_use(c);
  for (int i = 0; i < n; ++i) {
    sys_clock& k = c.clocks[i];
    if (k.state != kRunning) continue;
    bool done = false;
    if (k.type == kTimeOfDay) {
      k.current = timeOfDay(c, k.tz_offset);
    } else if (k.type == kStopwatch) {
      HMS& t = k.current;
      t.s += seconds;
      // The carry loop handles steps of more than one second: 00:59:58 plus 3 has 61 seconds and
      // becomes 01:00:01.
      while (t.s >= 60) {
        t.s -= 60;
        if (++t.m >= 60) {
          t.m = 0;
          ++t.h;
        }
      }
      // Reached or passed: a late tick that steps over the end still ends it.
      const HMS& end = k.time_value;
      // A stopwatch without an end time stops at 24 hours.
      done = end.zero() ? t.h >= 24 : std::tie(t.h, t.m, t.s) >= std::tie(end.h, end.m, end.s);
    } else {
      HMS& t = k.current;
      t.s -= seconds;
      // Borrows a minute at a time: 00:01:00 less 1 becomes 00:00:59. A countdown ends only on
      // going below zero, so 00:00:00 still shows for a second. The 59 left over by the last
      // borrow is overwritten by resetTime.
      while (t.s < 0 && !done) {
        t.s += 60;
        if (t.m > 0) {
          --t.m;
        } else if (t.h > 0) {
          --t.h;
          t.m = 59;
        } else {
          done = true;
        }
      }
    }
    if (done) {
      k.state = kStopped;
      resetTime(k);
      appendPair(report, k.id, kStopped);
      ++ended;
    }
  }
  return ended;
}

// Can be called more often than once a second; calls within the same second do nothing. The first
// call only records the base second.
int clocks_second_tick(ClockEngine& c, std::string* report) {
  const time_t t = c.now();
  struct tm tm {};
  localtime_r(&t, &tm);
  if (!c.have_base) {
    c.have_base = true;
    c.base_second = tm.tm_sec;
    return 0;
  }
  int elapsed = tm.tm_sec - c.base_second;
  // Only the seconds field is compared, so a base of 58 and a current 1 means 3 seconds. Whole
  // minutes between calls are not seen, so calls must come less than a minute apart.
  if (elapsed < 0) elapsed += 60;
  if (elapsed == 0) return 0;
  c.base_second = tm.tm_sec;
  // The return value counts ended clocks only, so this flag tells clocks_tick_lines that a second
  // has passed.
  c.second_passed = true;
  const int ended = clocks_step(c, elapsed, report);
  // Active labels are redrawn even when their clock is paused or stopped. A label whose clock is
  // gone is skipped and not cleared.
  for (const clock_label& b : c.bindings) {
    if (b.state != 1) continue;
    if (const sys_clock* k = clock_find(c, b.clock_id)) clock_label_draw(c, b, k->current);
  }
  return ended;
}

// The state line comes before the times line, and is left out when no clock ended. Neither is made
// within the same second.
std::vector<std::string> clocks_tick_lines(ClockEngine& c) {
  std::vector<std::string> lines;
  std::string report;
  c.second_passed = false;
  if (clocks_second_tick(c, &report) > 0) lines.push_back(stateLine(c, report));
  if (c.second_passed) {
    std::string times;
    clocks_times(c, &times);
    lines.push_back("cfg.def_clock_not_time=" + times + "\n");
  }
  return lines;
}

void clocks_times(const ClockEngine& c, std::string* text) {
  const int n = clocks_in_use(c);
  for (int i = 0; i < n; ++i) {
    const sys_clock& k = c.clocks[i];
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d:%02d:%02d;", k.id, k.current.h, k.current.m, k.current.s);
    *text += buf;
  }
}

void clocks_states(const ClockEngine& c, std::string* text) {
  const int n = clocks_in_use(c);
  for (int i = 0; i < n; ++i) appendPair(text, c.clocks[i].id, c.clocks[i].state);
}

// Sets the state without the type and transition checks of clock_command.
bool clock_set_state(ClockEngine& c, int id, int state) {
  sys_clock* k = clock_find(c, id);
  if (!k) return false;
  k->state = state;
  if (state == kStopped) resetTime(*k);
  return true;
}

// Returns 1 only when the state changed, so callers report just real changes. Time-of-day clocks
// take no commands. Running a paused clock goes on from its current time, and pausing works only
// on a running one.
int clock_command(ClockEngine& c, int command, int id) {
  sys_clock* k = clock_find(c, id);
  if (!k || k->type == kTimeOfDay) return 0;
  switch (command) {
    case kRunning:
      if (k->state == kRunning) return 0;
      k->state = kRunning;
      return 1;
    case kPaused:
      if (k->state != kRunning) return 0;
      k->state = kPaused;
      return 1;
    default:
      if (k->state == kStopped) return 0;
      k->state = kStopped;
      resetTime(*k);
      return 1;
  }
}

int clock_next_sequence(ClockEngine& c) {
  // Runs from 0 to 64, then starts again at 0.
  c.sequence = (c.sequence + 1) % 65;
  return c.sequence;
}

std::string clocks_mv_clock(ClockEngine& c, const cJSON* list) {
  if (!cJSON_IsArray(list)) return std::string();
  std::string report;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, list) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(e, "clockId");
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(e, "state");
    if (!cJSON_IsNumber(id) || !cJSON_IsString(state)) continue;
    // A state string other than "run" and "pause" stops the clock.
    const int command = std::strcmp(state->valuestring, "run") == 0     ? kRunning
                        : std::strcmp(state->valuestring, "pause") == 0 ? kPaused
                                                                        : kStopped;
    const int clockId = clampInt(id->valuedouble);
    if (clock_command(c, command, clockId)) appendPair(&report, clockId, command);
  }
  // With no change there is no line, and no sequence number is used up.
  return report.empty() ? std::string() : stateLine(c, report);
}

void clocks_remove_unlisted(ClockEngine& c, const std::vector<int>& ids) {
  int n = clocks_in_use(c);
  for (int i = 0; i < n;) {
    if (std::find(ids.begin(), ids.end(), c.clocks[i].id) != ids.end()) {
      ++i;
      continue;
    }
    // The last record fills the gap, which keeps the used ones together but changes their order.
    // `i` stays put so that the moved record is checked too: with ids 1, 2, 3 and 1 unlisted, 3
    // moves to the front and is tested next.
    if (i != n - 1) c.clocks[i] = std::move(c.clocks[n - 1]);
    c.clocks[n - 1] = sys_clock{};
    --n;
  }
}

void clocks_update(ClockEngine& c, const cJSON* list) {
  if (!cJSON_IsArray(list)) return;
  int read = 0;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, list) {
    // Unreadable entries count towards the limit as well.
    if (read++ >= kSysClocks) break;
    sys_clock def;
    if (!readDefinition(e, &def)) continue;
    if (sys_clock* k = clock_find(c, def.id)) {
      // A changed type needs a new first value, so the clock goes back to kNew for
      // clocks_start_new. Otherwise state and current time are kept, and a running countdown meets
      // its new time value only at the next reset.
      if (k->type != def.type) k->state = kNew;
      k->type = def.type;
      k->name = def.name;
      k->alarm = def.alarm;
      k->time_text = def.time_text;
      k->time_value = def.time_value;
      k->tz_text = def.tz_text;
      k->tz_offset = def.tz_offset;
      continue;
    }
    const int n = clocks_in_use(c);
    // New clocks go into the first unused record; when the table is full they are dropped.
    if (n < kSysClocks) c.clocks[n] = std::move(def);
  }
}

void clocks_system_info(ClockEngine& c, const cJSON* list) {
  if (!cJSON_IsArray(list)) return;
  std::vector<int> ids;
  int read = 0;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, list) {
    if (read++ >= kSysClocks) break;
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(e, "id");
    if (cJSON_IsNumber(id)) ids.push_back(clampInt(id->valuedouble));
  }
  // Removal comes first to make room for new clocks, and starting comes last because it acts on
  // what the update added or reset. Ids are collected even from entries whose definition is
  // unreadable, so such a clock stays with its old definition. An empty list removes all clocks.
  clocks_remove_unlisted(c, ids);
  clocks_update(c, list);
  clocks_start_new(c);
}

void clock_label_add(ClockEngine& c, int head, int label, const uint32_t glyphs[12], int clock_id) {
  clock_label b;
  b.head = head;
  b.label = label;
  std::copy(glyphs, glyphs + 12, b.glyphs);
  b.clock_id = clock_id;
  c.bindings.push_back(b);
}

void clock_labels_drop_pending(ClockEngine& c, int head) {
  c.bindings.erase(std::remove_if(c.bindings.begin(), c.bindings.end(),
                                  [head](const clock_label& b) { return b.head == head && b.state == 0; }),
                   c.bindings.end());
}

void clock_labels_activate(ClockEngine& c, int head) {
  // The old active labels must go before the pending ones are promoted, or the new ones would be
  // erased with them. A head with nothing pending ends up with no labels.
  c.bindings.erase(std::remove_if(c.bindings.begin(), c.bindings.end(),
                                  [head](const clock_label& b) { return b.head == head && b.state == 1; }),
                   c.bindings.end());
  for (clock_label& b : c.bindings) {
    if (b.head != head || b.state != 0) continue;
    log_msg(LOG_INFO, "%s:%d head:%d, label:%d Pending. Setting to Active. \n", "mv_clock", __LINE__, head, b.label);
    b.state = 1;
  }
}

void clock_labels_blank(ClockEngine& c, int head) {
  for (const clock_label& b : c.bindings)
    if (b.head == head && b.state == 1) clock_label_draw(c, b, HMS{});
}

// Returns -1 when the head has no device, otherwise the result of the block write.
int clock_label_draw(ClockEngine& c, const clock_label& b, const HMS& t) {
  qsli_dev d{};
  if (!c.head_device || !c.head_device(b.head, &d)) return -1;
  // Set after head_device has filled `d`, so that the block chosen by the head's parity holds.
  d.blk = b.head % 2 == 0 ? kClockBlockEvenHead : kClockBlockOddHead;
  // Glyph 0 is the cell at both ends, 1 to 10 are the digits 0 to 9, and 11 is the separator.
  // 09:05:30 uses glyphs 0, 1, 10, 11, 1, 6, 11, 4, 1, 0. The clamps keep the index inside the 12
  // glyphs.
  auto digit = [&](int v) { return b.glyphs[1 + std::clamp(v, 0, 9)]; };
  const int h = std::clamp(t.h, 0, 99), m = std::clamp(t.m, 0, 59), s = std::clamp(t.s, 0, 59);
  const uint32_t words[10] = {b.glyphs[0], digit(h / 10), digit(h % 10), b.glyphs[11], digit(m / 10),
                              digit(m % 10), b.glyphs[11], digit(s / 10), digit(s % 10), b.glyphs[0]};
  return dev_write_block(&d, b.label + 1, words, 10);
}

mvrender::ClockHooks clock_hooks(ClockEngine& c) {
  mvrender::ClockHooks hooks;
  // The hooks hold a reference to the engine, which must outlive them.
  hooks.drop_pending = [&c](int head) { clock_labels_drop_pending(c, head); };
  hooks.add = [&c](int head, int label, const uint32_t glyphs[12], unsigned clock) {
    clock_label_add(c, head, label, glyphs, clock > INT_MAX ? INT_MAX : static_cast<int>(clock));
  };
  return hooks;
}

}  // namespace tilecaster
