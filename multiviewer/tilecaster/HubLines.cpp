/*
 * Takes text lines from the hub, finds the first pattern that matches and carries out what the
 * line asks; it also sends queries and clock reports back. mv_core_cb is the entry: matchKey picks
 * the key, handle acts on it, and then old kept steps get their chance to run. Head layouts and
 * applies may be put off in the backlog, so lines that depend on them run the kept steps first to
 * preserve the hub's order. Settings land in mvc().mvg, some at once and some in its pending part.
 * The patterns must be compiled before the first line arrives.
 */
#include "multiviewer/tilecaster/HubLines.h"

#include <sys/ioctl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/GlobalApply.h"
#include "multiviewer/tilecaster/HeadBacklog.h"
#include "multiviewer/tilecaster/HeadLines.h"
#include "multiviewer/tilecaster/Mvc.h"

namespace tilecaster {

// The order is shared with HubKey: a pattern added or moved here needs the same change there, or
// lines reach the wrong case. The patterns are not anchored, so a match may start anywhere in the
// line, and the earliest entry that matches wins.
const char* const kHubLinePatterns[kHubPatterns] = {
    "head([0-9]+).layout=(.*)",
    "head([0-9]+)pip([0-9]+).source=([0-9]+) ([a-z]+)",
    "head([0-9]+).am_set=(.*)",
    "cfg.def_tally_src_txt=(.*)",
    "cfg.def_tally_dest_txt=(.*)",
    "cfg.def_tally_static_txt=(.*)",
    "cfg.def_label_bkgd_val=(.*)",
    "cfg.def_cc_logging_mode=(.*)",
    "cfg.def_cc_cea608_extended_backspace=(.*)",
    "cfg.tally0_state=(.*)",
    "cfg.tally1_state=(.*)",
    "head([0-9]+).apply=(.*)",
    "head([0-9]+).cancel=(.*)",
    "cfg.mv_glob_apply=(.*)",
    "cfg.mv_glob_cancel=(.*)",
    "cfg.def_lamp=(.*)",
    "cfg.def_umd=(.*)",
    "cfg.def_glob_cfg_apply=(.*)",
    "cfg.def_glob_cfg_cancel=(.*)",
    "cfg.def_layout_a_pip=(.*)",
    "cfg.def_layout_b_pip=(.*)",
    "cfg.def_glob_border_overlap=(.*)",
    "cfg.def_glob_border_width=(.*)",
    "cfg.def_glob_tally_border_width=(.*)",
    "cfg.def_glob_sd_aspect=(.*)",
    "cfg.def_glob_tally_both_mode=(.*)",
    "cfg.def_glob_aud_meter_std=(.*)",
    "cfg.def_clock_ctrl_query=(.*)",
    "cfg.def_clock_execute=(.*)",
    "cfg.def_clock_not_time=(.*)",
    "cfg.def_clock_not_state=(.*)",
};

namespace {

// The keys by their place in the table.
enum HubKey {
  kKeyLayout, kKeyPipSource, kKeyAmSet, kKeyTallySrcTxt, kKeyTallyDestTxt, kKeyTallyStaticTxt, kKeyLabelBkgd,
  kKeyCcLogging, kKeyCcBackspace, kKeyTally0State, kKeyTally1State, kKeyHeadApply, kKeyHeadCancel, kKeyMvGlobApply,
  kKeyMvGlobCancel, kKeyLamp, kKeyUmd, kKeyGlobApply, kKeyGlobCancel, kKeyLayoutAPip, kKeyLayoutBPip,
  kKeyBorderOverlap, kKeyBorderWidth, kKeyTallyBorderWidth, kKeySdAspect, kKeyTallyBothMode, kKeyAudMeterStd,
  kKeyClockQuery, kKeyClockExecute,
  // Compiled, never tested: the echo of tilecaster's own clock lines.
  kKeyClockNotTime, kKeyClockNotState,
};

constexpr unsigned long kBorderWidthLimit = 540;
constexpr uint16_t kBorderWidthDefault = 8;
// Group 0 is the whole match; the PiP source pattern needs four more for head, PiP, source and
// mode.
constexpr int kMaxGroups = 5;

// Base 0 lets the text choose its base: "0x10" is 16 and "010" is 8. Text without a number gives
// 0.
long toLong(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }
unsigned long toULong(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 0); }
// An int32 setting: values beyond its range saturate.
int toInt(const std::string& text) {
  const long v = toLong(text);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// The captured groups of a match; 1-based like the pattern's groups.
struct Match {
  // Points into the caller's line, so a Match must not outlive it; the index operator copies the
  // text out.
  const char* line;
  regmatch_t groups[kMaxGroups];
  std::string operator[](int i) const {
    const regmatch_t& g = groups[i];
    // A group that took no part in the match has offset -1 and reads as an empty string.
    if (g.rm_so < 0) return std::string();
    return std::string(line + g.rm_so, static_cast<size_t>(g.rm_eo - g.rm_so));
  }
};

// The first key whose pattern matches, or -1.
int matchKey(const char* line, Match* match) {
  mvc_record& m = mvc();
  match->line = line;
  // Stops at kKeyClockExecute, which keeps the two clock echo patterns after it from being tested.
  for (int i = 0; i <= kKeyClockExecute; ++i) {
    // Running regexec on a pattern that failed to compile is undefined, so such a key is simply
    // never found.
    if (!m.hub_pattern_ok[i]) continue;
    if (::regexec(&m.hub_patterns[i], line, kMaxGroups, match->groups, 0) == 0) return i;
  }
  return -1;
}

// Both tally state lines end up here and set the whole pair: 0 gives {1, 2}, 1 gives {2, 1}.
// Another value leaves the pair as it was, but the refresh hook is still called with it.
void tallyState(int value) {
  int8_t* pair = mvc().mvg.tally_state;
  if (value == 0) {
    pair[0] = 1;
    pair[1] = 2;
  } else if (value == 1) {
    pair[0] = 2;
    pair[1] = 1;
  }
  if (hub_settings().hooks.tally_refresh) hub_settings().hooks.tally_refresh(value);
}

void sendClockStates(const std::string& report) {
  // Returning before the sequence number is drawn means that a command which changed nothing uses
  // none up.
  if (report.empty()) return;
  const int sequence = clock_next_sequence(mvc().clocks);
  hub_send("cfg.def_clock_not_state=" + std::to_string(sequence) + "|" + report + "\n");
}

// "<anything>|<state>-<id>,<id>...": every listed clock in use takes the
// state; the clocks changed are reported.
void clockExecute(const std::string& value) {
  // For "7|1-3,4" the text before the bar is dropped, the state is 1 and the clocks are 3 and 4;
  // if both change, the report is "3-1;4-1;". A line without a bar is ignored.
  const size_t bar = value.find('|');
  if (bar == std::string::npos) return;
  std::vector<std::string> fields;
  const std::string rest = value.substr(bar + 1);
  size_t at = 0;
  while (at <= rest.size()) {
    // Dash and comma split alike, so the first field is the state and the others are ids. Empty
    // fields are dropped, which makes doubled or trailing separators harmless.
    const size_t end = rest.find_first_of("-,", at);
    const std::string field = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!field.empty()) fields.push_back(field);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (fields.empty()) return;
  const int state = toInt(fields[0]);
  std::string report;
  for (size_t i = 1; i < fields.size(); ++i) {
    const int id = toInt(fields[i]);
    if (clock_set_state(mvc().clocks, id, state)) report += std::to_string(id) + "-" + std::to_string(state) + ";";
  }
  sendClockStates(report);
}

// An even head's line also sets the odd head above it: both heads' kept
// steps run first.
void runPair(unsigned long head) {
  backlog_run_head(head);
  if (head % 2 == 0) backlog_run_head(head + 1);
}

// Whether more hub input waits behind the line being handled: the rest of
// the reader's buffer, or bytes the socket holds.
bool moreWaiting(const line_reader* reader, const char* text, int length) {
  if (!reader || !reader->buffer) return false;
  // The extra 1 is the line's terminator. With 50 bytes filled, the line at offset 20 and a length
  // of 19, 50 - 20 - 19 - 1 = 10 bytes still wait. The text must point into the reader's buffer
  // for this to hold.
  const long after = static_cast<long>(reader->fill) - static_cast<long>(text - reader->buffer) - length - 1;
  if (after > 0) return true;
  int waiting = 0;
  // Asked only when the buffer is used up; a failed ioctl counts as nothing waiting.
  return reader->fd >= 0 && ::ioctl(reader->fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void handle(int key, const Match& match, bool more_waiting) {
  mv_globals& g = mvc().mvg;
  switch (key) {
    case kKeyLayout:
      // The backlog answers true when it has taken the request; otherwise the request is carried
      // out right here. Head apply below works the same way.
      if (!backlog_layout_request(toULong(match[1]), match[2], more_waiting))
        head_layout_request(toULong(match[1]), match[2]);
      break;
    case kKeyPipSource:
      // Kept steps came from earlier lines, so they must run before the new source is stored, or
      // an older apply would pick up the newer value.
      runPair(toULong(match[1]));
      head_pip_source(toULong(match[1]), toULong(match[2]), toInt(match[3]), pip_mode_of(match[4]));
      break;
    case kKeyAmSet:
      runPair(toULong(match[1]));
      head_audio_monitor(toULong(match[1]), toInt(match[2]));
      break;
    case kKeyTallySrcTxt:
      // The cast keeps the low 8 bits, so 256 is stored as 0.
      g.tally_src_txt = static_cast<uint8_t>(toLong(match[1]));
      break;
    case kKeyTallyDestTxt:
      g.tally_dest_txt = static_cast<uint8_t>(toLong(match[1]));
      break;
    case kKeyTallyStaticTxt:
      g.tally_static_txt = static_cast<uint8_t>(toLong(match[1]));
      break;
    case kKeyLabelBkgd: {
      // A percentage; beyond 0..100 it would leave the alpha's 0..255.
      long percent = toLong(match[1]);
      percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
      // 50 percent gives 50 * 255 / 100 = 127, rounded down; 100 gives the full 255.
      g.label_bkgd_alpha = static_cast<int>(percent * 255 / 100);
      break;
    }
    case kKeyCcLogging:
      // Only the value 1 turns logging on, while the backspace setting below takes every value
      // other than 0 as on. Both are passed to a hook if one is set and are not stored here.
      if (hub_settings().hooks.caption_logging) hub_settings().hooks.caption_logging(toLong(match[1]) == 1 ? 1 : 0);
      break;
    case kKeyCcBackspace:
      if (hub_settings().hooks.extended_backspace) hub_settings().hooks.extended_backspace(toLong(match[1]) != 0);
      break;
    case kKeyTally0State:
    case kKeyTally1State:
      tallyState(toInt(match[1]));
      break;
    case kKeyHeadApply:
      if (!backlog_apply(toULong(match[1]), more_waiting)) head_apply(toULong(match[1]));
      break;
    case kKeyHeadCancel:
      // Runs what was kept for this head first, so that the cancel acts on the state the earlier
      // lines asked for.
      backlog_run_head(toULong(match[1]));
      head_cancel(toULong(match[1]));
      break;
    case kKeyMvGlobApply:
    case kKeyMvGlobCancel:
    case kKeyLamp:
    case kKeyUmd:
      // These lines are recognised but need no action.
      break;
    case kKeyGlobApply:
      // A global apply or cancel follows all earlier head lines, so nothing may stay in the
      // backlog when it starts.
      backlog_run_all();
      global_apply();
      break;
    case kKeyGlobCancel:
      backlog_run_all();
      global_cancel();
      break;
    case kKeyLayoutAPip:
      // From here on, values stored in g.pending are only collected; this switch does not act on
      // them.
      g.pending.scaler_a = toInt(match[1]);
      break;
    case kKeyLayoutBPip:
      g.pending.scaler_b = toInt(match[1]);
      break;
    case kKeyBorderOverlap:
      g.pending.border_overlap = static_cast<uint8_t>(toLong(match[1]));
      break;
    case kKeyBorderWidth: {
      // Compared unsigned: a negative width is out of range too.
      const unsigned long width = toULong(match[1]);
      // 540 is still accepted and 541 falls back to 8. "-1" turns into a huge unsigned number and
      // falls back too; the log casts it back to long and shows -1.
      if (width > kBorderWidthLimit) {
        log_msg(4, "%s - line %d:  Received invalid border width: %ld. Resetting to default value of %u.\n",
                "HubLines.cpp", __LINE__, static_cast<long>(width), static_cast<unsigned>(kBorderWidthDefault));
        g.pending.border_width = kBorderWidthDefault;
      } else {
        g.pending.border_width = static_cast<uint16_t>(width);
      }
      break;
    }
    case kKeyTallyBorderWidth:
      g.pending.tally_border_width = static_cast<uint16_t>(toULong(match[1]));
      break;
    case kKeySdAspect: {
      const int value = toInt(match[1]);
      log_msg(6, "%s - line %d:  sd_aspect changed: %i\n", "HubLines.cpp", __LINE__, value);
      // Other values are logged but leave the setting alone; the two mode settings below follow
      // the same rule.
      if (value == 0 || value == 1) g.pending.sd_aspect = static_cast<uint8_t>(value);
      break;
    }
    case kKeyTallyBothMode: {
      const int value = toInt(match[1]);
      log_msg(6, "%s - line %d:  tally_both_mode changed: %i\n", "HubLines.cpp", __LINE__, value);
      // Stored directly in g rather than in g.pending, unlike its neighbours.
      if (value == 0 || value == 1) g.tally_both_mode = static_cast<uint8_t>(value);
      break;
    }
    case kKeyAudMeterStd: {
      const int value = toInt(match[1]);
      log_msg(6, "%s - line %d:  aud_meter_std changed: %i\n", "HubLines.cpp", __LINE__, value);
      if (value == 0 || value == 1) g.pending.aud_meter_std = static_cast<uint8_t>(value);
      break;
    }
    case kKeyClockQuery: {
      std::string states;
      clocks_states(mvc().clocks, &states);
      // A query is answered even when there are no states to list, so sendClockStates, which drops
      // empty reports, is not used.
      const int sequence = clock_next_sequence(mvc().clocks);
      hub_send("cfg.def_clock_not_state=" + std::to_string(sequence) + "|" + states + "\n");
      break;
    }
    case kKeyClockExecute:
      clockExecute(match[1]);
      break;
    default:
      break;
  }
}

}  // namespace

hub_line_settings& hub_settings() {
  // One object, built on first use and shared by all callers; hooks set through the returned
  // reference apply from the next line on.
  static hub_line_settings settings;
  return settings;
}

// The counterpart of pip_mode_of: modes other than source and follow become "n", which reads back
// as kPipNone.
const char* pip_mode_text(int mode) {
  switch (mode) {
    case kPipSource: return "s";
    case kPipFollow: return "df";
    default: return "n";
  }
}

int pip_mode_of(const std::string& word) {
  // The compared length is that of the word, so a beginning is enough: "d" counts as "df", while
  // "sx" matches neither and gives kPipNone.
  if (std::strncmp(word.c_str(), "s", word.size()) == 0) return kPipSource;
  if (std::strncmp(word.c_str(), "df", word.size()) == 0) return kPipFollow;
  return kPipNone;
}

// Must run before the first hub line, since matchKey relies on the flags set here. A pattern that
// fails disables its own key and leaves the others working.
void hub_patterns_compile() {
  mvc_record& m = mvc();
  for (int i = 0; i < kHubPatterns; ++i) {
    m.hub_pattern_ok[i] = ::regcomp(&m.hub_patterns[i], kHubLinePatterns[i], REG_EXTENDED) == 0;
    if (!m.hub_pattern_ok[i]) std::perror("regcomp");
  }
}

void mv_core_cb(line_reader* reader, char* text, int length) {
  if (!text) return;
  // Taken before the line is handled, because the backlog uses it to decide whether a layout or
  // apply can wait.
  const bool more = moreWaiting(reader, text, length);
  Match match{};
  const int key = matchKey(text, &match);
  // A line that matches no pattern is dropped without an answer, but still leads to the backlog
  // check below.
  if (key >= 0) handle(key, match, more);
  // The kept head steps run when the hub has gone quiet (looked at by the
  // timer's tick), or here once they have waited long enough behind a
  // stream that does not stop. Not at the end of each read: a burst often
  // comes in several.
  backlog_run_if_old();
}

void hub_send(const char* text) {
  event_comm* hub = mvc().hub;
  // Without an open hub connection the text is dropped and the caller is not told. The text goes
  // out as it is, so callers add the newline themselves.
  if (!hub || event_comm_sock(hub) < 0) return;
  event_comm_write(hub, text, std::strlen(text));
}

void hub_send(const std::string& text) { hub_send(text.c_str()); }

void hub_query_settings() {
  for (const char* key : {"cfg.tally0_state", "cfg.tally1_state", "cfg.def_tally_src_txt", "cfg.def_tally_dest_txt",
                          "cfg.def_tally_static_txt", "cfg.def_label_bkgd_val", "cfg.def_layout_a_pip",
                          "cfg.def_layout_b_pip"}) {
    // A key without "=" asks for its value. An answer in the "key=value" form comes in through
    // mv_core_cb like any other setting.
    hub_send((std::string(key) + "\n").c_str());
  }
  hub_send("cfg.def_glob_border_overlap\ncfg.def_glob_border_width\ncfg.def_glob_tally_border_width\n");
  for (const char* key : {"cfg.def_glob_sd_aspect", "cfg.def_glob_tally_both_mode", "cfg.def_glob_aud_meter_std"})
    hub_send((std::string(key) + "\n").c_str());
  char line[64];
  // Only even heads are asked, since their values are stored for the pair. That makes 27 heads
  // with 1 + 100 lines each, 2727 in all.
  for (int h = 0; h < kHeadCount; h += 2) {
    std::snprintf(line, sizeof line, "head%d.am_set\n", h);
    hub_send(line);
    for (int p = 0; p < kHeadPips; ++p) {
      std::snprintf(line, sizeof line, "head%dpip%d.source\n", h, p);
      hub_send(line);
    }
  }
}

// An answer of the form "cfg.def_glob_cfg_apply=..." matches kKeyGlobApply and so starts a global
// apply; the settings it should use have to be asked for earlier.
void hub_query_apply() { hub_send("cfg.def_glob_cfg_apply\n"); }

void hub_query_captions() {
  hub_send("cfg.def_cc_logging_mode\n");
  hub_send("cfg.def_cc_cea608_extended_backspace\n");
}

}  // namespace tilecaster
