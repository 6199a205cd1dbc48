#pragma once
// tilecaster's side of wallmaster's event hub: the key patterns of the
// lines it follows, the line handler, and the queries that fetch the
// settings it needs at start.
#include "multiviewer/cardlib/EventComm.h"

namespace tilecaster {

// The 31 patterns, in the order the handler tests them.
extern const char* const kHubLinePatterns[];

// Compiles the patterns into the control record; one that does not compile
// is reported and never matches.
void hub_patterns_compile();
// The hub connection's line handler. The lines are not acted on yet.
void mv_core_cb(line_reader* reader, char* text, int length);

// Writes `text` to the hub; nothing without a hub connection.
void hub_send(const char* text);
// The start-up queries: global settings, then the even heads' audio monitor
// and PiP sources.
void hub_query_settings();
// The global apply, which the hub answers after every earlier query.
void hub_query_apply();
void hub_query_captions();

}  // namespace tilecaster
