#pragma once
// The two overlay planes a head draws over its PiPs, built from a completed
// layout: the graphics plane (borders, audio meter bars, tally dots; its
// indexes point into a palette) and the label plane (labels, clock
// characters, caption rows and replay-status cells; its indexes point into
// per-object tables). Each plane is a raster-sized index map, 1007 where
// nothing is, kept as its run stream. Also the level slots of the meters'
// channels, the label object words and the label bitmaps. Pure: the writes
// to a head live with the head.
#include <cstdint>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/render/Layout.h"
#include "multiviewer/tilecaster/render/RleBitmap.h"

namespace mvrender {

constexpr uint32_t kNoObject = 1007;

// The applied settings the planes depend on.
struct PlaneSettings {
  int border_overlap = 0;
  int border_width = 0;
  int aud_meter_std = 0;
  int label_bkgd_alpha = 0;  // 0..255
};

// The label plane's index map (labels i + 1, then caption rows and replay
// cells with the next indexes, recorded in the boxes).
mv_index_map label_plane_map(mv_layout* layout);
// The width of a replay-status box's timecode cell: "00:" in its font,
// even.
int replay_cell_width(const mv_text_box& box);
// Encodes the map into the layout's label plane and refreshes the clock
// characters' object words; 0.
int build_label_plane(mv_layout* layout, const PlaneSettings& settings);

bool graphics_plane_needed(const mv_layout& layout);
mv_index_map graphics_plane_map(const mv_layout& layout, const PlaneSettings& settings);
// 1 (nothing built) when the layout needs no graphics plane, else 0.
int build_graphics_plane(mv_layout* layout, const PlaneSettings& settings);

// The level of a meter row: 255 at the top row (offset 0) down to 0.
int meter_row_level(int height, int offset);
// Overlay colour indexes {hi, lo} of a row level.
void meter_row_colours(const mv_audio_meter& meter, int level, int aud_meter_std, int* hi, int* lo);
// The x of each bar of a meter.
std::vector<int> meter_bar_starts(const mv_audio_meter& meter);

// Point queries, for a maintainer; the planes are not built from them.
// A rectangle of one object index.
struct mv_index_rect {
  int x = 0, y = 0, width = 0, height = 0;
  uint32_t index = 0;
};
constexpr uint32_t kOutsideObject = 1023;
// The rectangle's index when (x, y) lies inside it, else 1023.
uint32_t rect_index_at(const mv_index_rect& rect, int x, int y);
// One pixel of a meter: 1023 outside its rectangle, 1007 between its bars,
// else 992 with the two words of its meter run in `words` (the bar's
// channel; the row's level; the alert pair above 212, the normal pair below
// 173, the warning pair between).
uint32_t meter_pixel_words(const mv_audio_meter& meter, int x, int y, uint32_t words[2]);
// 1 when the label's group is the group of PiP `pip` (table position), else 0.
int label_in_pip_group(const mv_label& label, const mv_layout& layout, int pip);

// Level slots and running indexes of every meter channel on `head`;
// `frame_type` and `slots` (the frame's I/O slot count) place the head.
void assign_meter_channels(mv_layout* layout, int head, int frame_type, int slots);
// 0 when a channel holds the slot (its level set), -1 otherwise.
int set_channel_level(mv_layout* layout, int slot, int level);

// The label's background colour word and key from its background and the
// label background alpha.
void refresh_label_colours(mv_label* label, int label_bkgd_alpha);
// The label's bitmap words (empty for a clock group). Throws
// std::runtime_error with the drawing's message.
std::vector<uint32_t> make_label_bitmap(mv_label* label, const std::string& head_name, int label_bkgd_alpha);

}  // namespace mvrender
