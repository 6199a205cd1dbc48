#pragma once
// The dispatch of every bus message that passed the link's framing and
// state gate. "systemReady" is taken in any state; everything else needs
// state 3 or 4 and goes to the router-message handlers: source and
// destination lists, layout assignments and new layout files, the head map
// with the "qlconnect" line, meter crosspoints, PiP source status (labels,
// tallies, caption subscriptions), label texts, tally records, border
// settings and clocks.
//
// Router input is taken member by member: a member of the wrong type, a
// missing one or a head out of range skips that element only. Names that go
// into hub lines have CR, LF and tab made blanks: the hub's lines and lists
// are cut at them.
#include <cjson/cJSON.h>

#include <string>

#include "multiviewer/tilecaster/BusLink.h"
#include "multiviewer/tilecaster/Tallies.h"

namespace tilecaster {

void mv_ctrl_dispatch(bus_link& link, bus_msg_header* header);
void mv_ctrl_router_message(bus_link& link, bus_msg_header* header);
// The handlers alone, the first that applies.
void handle_router_param(bus_link& link, bus_msg_header* header);

// `text` with CR, LF and tab made blanks.
std::string hub_safe_text(const std::string& text);

void handle_head_assignment(const cJSON* heads);
void initializeHeadOutput(int head, int output);
// The "qlconnect" line for the heads as they are now.
std::string qlconnect_line();
void handle_pip_src_status(const cJSON* status);
void handle_pip_label_status(const cJSON* status);
// A tally display record; false (logged) when a member is missing.
bool parse_tally_record(const cJSON* item, mv_tally_record* record);

}  // namespace tilecaster
