#pragma once
// Tallies on the heads: which PiP borders, source-name labels and tally dots
// follow which tally id (bound by the router's PiP source status), and what
// a tally display record turns them into: border and dot colours in the
// graphics palette, label backgrounds and tally texts in the label plane.
// Main thread only.
#include <cstdint>
#include <string>

#include "multiviewer/tilecaster/render/Layout.h"

namespace tilecaster {

// ARGB.
constexpr uint32_t kTallyRedOn = 0xFFCE2029;
constexpr uint32_t kTallyRedOff = 0x40790817;
constexpr uint32_t kTallyGreenOn = 0xFF006400;
constexpr uint32_t kTallyGreenOff = 0x4013840B;
constexpr uint32_t kTallyAmber = 0xFFFFBF00;

// One tally display record: version 3 carries four logic values, version 4
// six colour values, version 5 three, any other four.
struct mv_tally_record {
  int display_id = 0;
  int version = 3;
  int values[6] = {};
  std::string text;  // at most 255 characters
  std::string brightness, encoding;
};

// State 0 red, 1 green; anything else 0.
uint32_t tally_colour(int state, bool on);
uint32_t border_tally_colour(const mv_tally_record& record, bool swapped);
uint32_t dot_tally_colour(const mv_tally_record& record, bool swapped, bool both, int dot);

// The tally state pair's swap setting (2) and the tally-both mode.
bool tally_swapped();
bool tally_both();

// Recolours every bound border, label and dot of every head, and keeps the
// record while anything follows its display id.
void apply_tally_record(const mv_tally_record& record);
// After a change of the swap setting: every dot to its off colour, then what
// is on air (the kept records) lit again under the new setting.
void refresh_tally_display();
// Drops the kept records (a fresh controller).
void forget_tally_records();

// Bind (`on`) or unbind one object of a head's active layout; -1 when the
// head has none or the object is out of range, else 0.
int set_pip_tally(int head, int id, int pip, bool on);
int set_dot_tally(int head, int id, int dot, bool on);
int set_label_tally(int head, int id, int label, bool on);
void clear_pip_tally(int head, int pip);
void refresh_dot(int head, int dot);
// Shows the record's text on the label over a `colour` background; the
// label keeps its own text.
void set_tally_label(const mv_tally_record& record, int head, int label, uint32_t colour);
void clear_tally_label(int head, int label);
// The dots' layout colours; `shift` swaps each even/odd pair's colours.
void restore_dot_colours(int head, bool shift);
void restore_all_dot_colours(bool shift);

// The text a label shows for a tally: `text` is the label's own text, `tally`
// the record's (cut to 16 characters unless version 5).
std::string tally_label_text(const std::string& text, int follow, const mv_tally_record& record);

// Label bitmaps: draws the label of a head's active layout into its DDR
// bitmap. False when it cannot be drawn: the label keeps what it showed and
// the failure is logged as "<what>: <why>" with the head, layout and label,
// once until the label is drawn again.
bool redraw_label(int head, int label, const char* what);
// Logs a label's drawing failure as above (unless already logged).
void report_label_failure(int head, mvrender::mv_label& label, int index, const char* what, const std::string& why);
// The label's background words for a temporary `argb` background.
void show_label_background(int head, int label, uint32_t argb);

}  // namespace tilecaster
