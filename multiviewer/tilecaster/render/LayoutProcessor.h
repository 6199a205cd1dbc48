#pragma once
// Completes a parsed layout for drawing: PiP numbers, the overlay colour
// table, the border table and tally-dot indexes, label types of unassigned
// PiPs, audio-meter labels and colours, clocks as ten character labels with
// their glyph sets, and the 96-pixel row paddings.
#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>

#include "multiviewer/tilecaster/render/Layout.h"
#include "multiviewer/tilecaster/render/TextRender.h"

namespace mvrender {

// What the processor asks of the clock engine and the head while it turns
// clocks into labels; any of them may be left empty.
struct ClockHooks {
  // Drops the head's pending clock bindings.
  std::function<void(int head)> drop_pending;
  // Binds labels label..label+9 of the head to system clock `clock`.
  std::function<void(int head, int label, const uint32_t glyphs[12], unsigned clock)> add;
  // Writes a glyph set into the head's DDR (once per head and set).
  std::function<void(int head, clock_alphanum& glyphs)> upload;
};

// Parses `root` into `layout` and completes it. 0, or -1 when the layout
// cannot be shown (PiP numbers out of their ranges), logged.
int mv_cfg_process(mv_layout* layout, int head, const cJSON* root, const ClockHooks& hooks = {});

// 1v2 numbering: small PiPs (under 484,416 pixels) 1, 2, ...; large ones
// 65, 66, .... Otherwise PiPs of the scalerC size are 124 and the others 1,
// 2, .... 1, or -1 when the numbers leave their ranges (small past 64,
// large past 127).
int number_pips(mv_layout* layout);
void build_colour_table(mv_layout* layout);
// PiP borders first (slot i, overlay index i + 1), the free-standing
// borders after them, then the tally dots: no overlay index twice.
void build_border_table(mv_layout* layout);
void mark_unassigned_pip_labels(mv_layout* layout);
void attach_meter_labels(mv_layout* layout);
void assign_meter_colours(mv_layout* layout);
void set_row_paddings(mv_layout* layout);

// Widths of the ten clock positions (edge, H, H, :, M, M, :, S, S, edge)
// from measured digit and colon widths (each rounded up to even) for a
// clock W wide: 0, or -1 when W is below the text width (edges 2 then).
int clock_text_widths(int digit_width, int colon_width, int clock_width, int widths[10]);
// Measures "0" and ":" at the size and fills `widths` as above.
int fit_clock_text(int widths[10], int clock_width, int clock_height, int font_size);
// Positions 1..8: the text's width.
int sum_clock_widths(const int widths[10]);

// A maintainer's aid: logs clock label `n` field by field at info level.
void debug_print_label(const mv_label& label, int n);
// Lower-cases `text` in place; its length, 0 for no text.
size_t lowercase_in_place(char* text);

}  // namespace mvrender
