#pragma once
// tilecaster's side of wallmaster's event hub: the key patterns of the
// lines it follows, the line handler that acts on them (layout requests,
// PiP sources and audio monitor, head apply and cancel, the pending global
// settings and their apply, tally and caption switches, clock commands),
// and the queries that fetch the settings it needs at start.
//
// Every line is handled on its own: numbers are C integers (base 0),
// out-of-range heads, PiPs and values are ignored, and nothing a line holds
// can stop the handler.
#include <chrono>
#include <functional>
#include <string>

#include "multiviewer/cardlib/EventComm.h"

namespace tilecaster {

// The 31 patterns, in the order the handler tests them.
extern const char* const kHubLinePatterns[];

// What the hub lines reach beyond the head and global records. The parts
// that own these set them at start-up; an unset one does nothing.
struct hub_line_hooks {
  // A tally state line ("cfg.tally0_state" / "cfg.tally1_state") was
  // handled: the tally state pair is already updated; `value` is the line's.
  std::function<void(int value)> tally_refresh;
  // Caption file logging: 1 on, 0 off.
  std::function<void(int mode)> caption_logging;
  // The caption engine's CEA-608 extended backspace.
  std::function<void(bool on)> extended_backspace;
};

struct hub_line_settings {
  // How long a global apply that changes the heads waits between telling
  // the router and blanking the heads; the event loop stands still meanwhile.
  std::chrono::milliseconds apply_wait{2000};
  hub_line_hooks hooks;
};

// The process's settings (not reset with the control record).
hub_line_settings& hub_settings();

// Compiles the patterns into the control record; one that does not compile
// is reported and never matches.
void hub_patterns_compile();
// The hub connection's line handler: `text` is one line without its newline.
void mv_core_cb(line_reader* reader, char* text, int length);

// Writes `text` to the hub; nothing without a hub connection.
void hub_send(const char* text);
void hub_send(const std::string& text);
// The start-up queries: global settings, then the even heads' audio monitor
// and PiP sources.
void hub_query_settings();
// The global apply, which the hub answers after every earlier query.
void hub_query_apply();
void hub_query_captions();

// "s", "df" or "n" for a PiP source mode.
const char* pip_mode_text(int mode);
// 0 "s", 1 "df", 2 anything else; the word is compared over its own length.
int pip_mode_of(const std::string& word);

}  // namespace tilecaster
