#pragma once
// Showing a layout on a head, in three stages: verification of the file
// against the applied scaler settings, loading (parse, complete, meters,
// background, planes: the head's pending layout) and activation (the pending
// layout becomes the active one, is placed in the head's DDR, written there
// and switched on; the router hears of it on the bus, wallmaster on the hub).
//
// A layout whose buffers do not fit their DDR segments is refused at
// loading, so nothing is ever written past a segment.
#include <cjson/cJSON.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/render/Layout.h"

namespace tilecaster {

// -1 no such layout, -2 not JSON (an empty file too), -3 a required member
// missing or "pip" not an array, -4 a PiP size of no scaler, 0 scalers not
// as applied, 1 usable, 2 usable with A and B exchanged. By name (number
// -1) or by layout number (empty name). Every result below 1 is logged in
// one line naming the file and why.
int verify_layout_state(const std::string& name, int number);
// The same on a layout's text.
int verify_layout_text(const std::string& text);

// Reads and builds the layout for `head`; none when the link is below state
// 2, the file cannot be read or parsed, or the layout cannot be shown.
std::unique_ptr<mvrender::mv_layout> mv_ctrl_set_layout(int head, const std::string& name, int number);
// The building step of loading: parse and complete `root`, meter channels,
// background, planes and placement; none when it cannot be shown, with one
// line naming the layout (`name`, else its uid) and why. Sends
// "head%d.wip=0" either way.
std::unique_ptr<mvrender::mv_layout> build_head_layout(int head, const cJSON* root, const std::string& name = {});
// Loads the layout as the head's pending one (replacing an earlier pending
// one), `swapped` for a verification result of 2; false when none was built.
bool load_pending_layout(int head, const std::string& name, int number, bool swapped);

// -1 (link below state 2, or no pending layout), 0 (waits for an apply), 1.
int testAndActivateLayout(int head, int forced);
// The same layout shown again (a reload, a global apply, a router asking
// for it once more) keeps what its source-name labels said: the router
// reports a PiP's source when it changes, and a report it finds unchanged is
// not sent again, so the file's placeholder texts would otherwise stay on
// PiPs that are routed. Labels are matched by uid, group and type.
void keep_source_labels(const mvrender::mv_layout& shown, mvrender::mv_layout* next);
// The pending layout is written to the head and becomes the one it shows;
// the router and the hub hear of it once every write has landed. When one
// did not (the link failed past its retries), the layout is not reported:
// the hub is told the head keeps the layout it showed, which is drawn again
// (redraw_head). Returns 1.
int activate_head_layout(int head, int forced);
void reactivate_layouts(const std::vector<int>& heads);

// How long a head whose layout could not be written waits before the next
// try.
constexpr std::chrono::seconds kRedrawPeriod{5};
// Draws the head's redraw layout again from its file; true once it shows
// in full (the hub then hears it is activated), false when it could not be
// written (tried again from the tick) or can no longer be built.
bool redraw_head(int head);
// The tick's part: every head whose redraw is due.
void redraw_heads();

// Where a layout's buffers go: segment 0 (from 0x180000) the PiPs, the
// background stream and the PiP map; segment 4 the graphics plane; segment 2
// the label plane, label bitmaps, caption rows, replay glyphs and the blank
// buffer. False (nothing placed) when a segment would overflow.
bool place_layout(mvrender::mv_layout* layout);

}  // namespace tilecaster
