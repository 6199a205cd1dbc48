/*
 * Draws a completed layout into two raster-sized index maps and run-encodes each into the layout.
 * The label plane hands out indexes from 1 in drawing order and writes those of caption rows and
 * replay cells back into the layout, so later users can find the objects. The graphics plane takes
 * its indexes from the border table, the tally dots and the meter codes; these codes use the
 * running channel numbers from assign_meter_channels when they are present. Label bitmaps and
 * colour words are made separately, one label at a time.
 */
#include "multiviewer/tilecaster/render/OverlayPlanes.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "multiviewer/tilecaster/render/TextRender.h"

namespace mvrender {

namespace {

bool groupStartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The next free object index; kNoObject once the indexes run out, so an
// object past them is simply not drawn.
uint32_t takeIndex(uint32_t* next) { return *next < kNoObject ? (*next)++ : kNoObject; }

void fillObject(mv_index_map* map, int x, int y, int w, int h, uint32_t index) {
  if (index != kNoObject) fill_rect(map, x, y, w, h, index);
}

}  // namespace

int replay_cell_width(const mv_text_box& box) {
  // What measure_text answers is the font's inset, negative for most fonts;
  // only the width counts, and it stays 0 when the font cannot be loaded.
  int w = 0, h = 0;
  measure_text(box.height, box.width, "00:", box.font, box.font_size, &w, &h);
  return w + (w & 1);
}

mv_index_map label_plane_map(mv_layout* layout) {
  mv_index_map map;
  index_map_init(&map, layout->width, layout->height, kNoObject);
  uint32_t next = 1;
  // Every label uses up an index, even one with no area, so label i has index i + 1 until the
  // indexes run out.
  for (const mv_label& l : layout->labels) fillObject(&map, l.x, l.y, l.width, l.height, takeIndex(&next));
  for (mv_caption_box& box : layout->captions) {
    const int rows = static_cast<int>(box.rows.size());
    // Integer division: a box 100 high with 3 rows gets rows of 33, and its last raster line stays
    // without an object.
    const int rowHeight = rows > 0 ? box.height / rows : 0;
    for (int r = 0; r < rows; ++r) {
      const uint32_t index = takeIndex(&next);
      box.rows[static_cast<size_t>(r)].address = static_cast<uint16_t>(index);
      fillObject(&map, box.x, box.y + r * rowHeight, box.width, rowHeight, index);
    }
  }
  // Cleared because each call appends one cell list per box; without this a rebuild would leave
  // stale lists in front.
  layout->vexlor_cells.clear();
  for (mv_vexlor_box& box : layout->vexlors) {
    const int rows = static_cast<int>(box.rows.size());
    const int rowHeight = rows > 0 ? box.height / rows : 0;
    const int cell = replay_cell_width(box);
    std::vector<uint16_t> cells;
    for (int r = 0; r < rows; ++r) {
      const int y = box.y + r * rowHeight;
      // These rows are cut into four cells and a remainder. With a cell of 38 in a box 200 wide,
      // the cells start at 0, 38, 76 and 114 and the remainder covers 48 from 152. The other rows
      // are one object each.
      if (r == 1 || r == 3 || r == 4) {
        for (int c = 0; c < 4; ++c) {
          const uint32_t index = takeIndex(&next);
          cells.push_back(static_cast<uint16_t>(index));
          fillObject(&map, box.x + c * cell, y, cell, rowHeight, index);
        }
        // The remainder takes an index of its own, but that index is not recorded in the cell
        // list, so the list holds four entries per split row.
        fillObject(&map, box.x + 4 * cell, y, box.width - 4 * cell, rowHeight, takeIndex(&next));
      } else {
        const uint32_t index = takeIndex(&next);
        box.rows[static_cast<size_t>(r)].address = static_cast<uint16_t>(index);
        fillObject(&map, box.x, y, box.width, rowHeight, index);
      }
    }
    layout->vexlor_cells.push_back(std::move(cells));
  }
  return map;
}

// Only clock characters are refreshed here, because make_label_bitmap returns before drawing
// anything for a clock group, while other labels have their colours refreshed when their bitmap is
// made.
int build_label_plane(mv_layout* layout, const PlaneSettings& settings) {
  const mv_index_map map = label_plane_map(layout);
  layout->label_plane = getRLEBitmap(map, kRunMaxLabels);
  for (mv_label& l : layout->labels)
    if (l.char_index > 0) refresh_label_colours(&l, settings.label_bkgd_alpha);
  return 0;
}

// Clocks alone are enough to need the plane, while borders count only if at least one has a line
// width above 0.
bool graphics_plane_needed(const mv_layout& layout) {
  const bool lined = std::any_of(layout.borders.begin(), layout.borders.end(),
                                 [](const mv_border& b) { return b.line_width > 0; });
  return !layout.meters.empty() || lined || !layout.tally_dots.empty() || !layout.clocks.empty();
}

int meter_row_level(int height, int offset) {
  if (height <= 0) return 0;
  // The percentage is first reduced to 64 steps and then spread over 0 to 255, with a truncation
  // at each division, so the factors must not be cancelled. For height 200 and offset 50, 75
  // percent becomes step 47, then 74, then level 188.
  const int64_t percent = (static_cast<int64_t>(height) - offset) * 100 / height;
  return static_cast<int>(percent * 63 / 100 * 100 / 63 * 255 / 100);
}

void meter_row_colours(const mv_audio_meter& meter, int level, int aud_meter_std, int* hi, int* lo) {
  // colour_index: alert lo, alert hi, warning lo, warning hi, normal lo, normal hi.
  const int pair = level > 212 ? 0 : level > (aud_meter_std == 1 ? 176 : 172) ? 2 : 4;
  *lo = meter.colour_index[pair];
  *hi = meter.colour_index[pair + 1];
}

// Bars are set apart by the channel space, with 2 more after each pair and 4 more after each group
// of four. From x 10 with bars 6 wide and a space of 2, they start at 10, 18, 28, 36 and 48. The
// sum runs in 64 bits and is clamped to the int range.
std::vector<int> meter_bar_starts(const mv_audio_meter& meter) {
  std::vector<int> starts;
  int64_t x = meter.x;
  for (size_t j = 0; j < meter.channels.size(); ++j) {
    starts.push_back(static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)));
    x += static_cast<int64_t>(meter.bar_width) + meter.channel_space;
    if (j % 4 == 3) {
      x += 4;
    } else if (j % 2 == 1) {
      x += 2;
    }
  }
  return starts;
}

mv_index_map graphics_plane_map(const mv_layout& layout, const PlaneSettings& settings) {
  mv_index_map map;
  index_map_init(&map, layout.width, layout.height, kNoObject);
  for (size_t i = 0; i < layout.borders.size(); ++i) {
    const mv_border& b = layout.borders[i];
    // With overlap on, the one configured width replaces each border's own, including a width of
    // 0.
    const int line = settings.border_overlap == 1 ? settings.border_width : b.line_width;
    frame_rect(&map, b.x, b.y, b.width, b.height, line, static_cast<uint32_t>(i + 1));
  }
  int running = 0;
  for (const mv_audio_meter& m : layout.meters) {
    const std::vector<int> starts = meter_bar_starts(m);
    // Only rows inside the raster are drawn, however tall the meter.
    const int64_t first = std::max<int64_t>(0, -static_cast<int64_t>(m.y));
    const int64_t end = std::min<int64_t>(m.height, static_cast<int64_t>(layout.height) - m.y);
    for (int offset = static_cast<int>(first); offset < end; ++offset) {
      const int level = meter_row_level(m.height, offset);
      int hi = 0, lo = 0;
      meter_row_colours(m, level, settings.aud_meter_std, &hi, &lo);
      for (size_t j = 0; j < starts.size(); ++j) {
        // Without assigned slots the channels are counted across the meters in table order, which
        // gives the same numbers as assign_meter_channels.
        const int index = j < m.slots.size() ? m.slots[j].running : running + static_cast<int>(j);
        // Drawn one raster line at a time because the code contains the row's level as well as the
        // channel and colours.
        fill_rect(&map, starts[j], m.y + offset, m.bar_width, 1, meter_code(index, level, hi, lo));
      }
    }
    running += static_cast<int>(m.channels.size());
  }
  // The mask keeps the index within ten bits; the value itself comes from build_border_table,
  // which must have run before.
  for (const mv_tally_dot& d : layout.tally_dots)
    fill_rect(&map, d.x, d.y, d.width, d.height, static_cast<uint32_t>(d.overlay_index) & 0x3FF);
  return map;
}

int build_graphics_plane(mv_layout* layout, const PlaneSettings& settings) {
  // Returning here leaves any graphics plane already in the layout untouched.
  if (!graphics_plane_needed(*layout)) return 1;
  layout->graphics_plane = getRLEBitmap(graphics_plane_map(*layout, settings), kRunMaxGraphics);
  return 0;
}

uint32_t rect_index_at(const mv_index_rect& r, int x, int y) {
  // The right and bottom edges are outside: x 10 with width 5 covers 10 to 14. The sums are
  // widened so they cannot overflow.
  const bool inside = x >= r.x && y >= r.y && static_cast<int64_t>(x) < static_cast<int64_t>(r.x) + r.width &&
                      static_cast<int64_t>(y) < static_cast<int64_t>(r.y) + r.height;
  return inside ? r.index : kOutsideObject;
}

uint32_t meter_pixel_words(const mv_audio_meter& meter, int x, int y, uint32_t words[2]) {
  if (rect_index_at({meter.x, meter.y, meter.width, meter.height, kMeterRunIndex}, x, y) == kOutsideObject)
    return kOutsideObject;
  const std::vector<int> starts = meter_bar_starts(meter);
  for (size_t j = 0; j < starts.size(); ++j) {
    // A point in the space between bars matches no bar, falls out of the loop and leaves the words
    // unwritten.
    if (x < starts[j] || static_cast<int64_t>(x) >= static_cast<int64_t>(starts[j]) + meter.bar_width) continue;
    const int level = meter_row_level(meter.height, y - meter.y);
    const int pair = level > 212 ? 0 : level < 173 ? 4 : 2;
    const int channel = j < meter.slots.size() ? meter.slots[j].running : static_cast<int>(j);
    meter_run_words(meter_code(channel, level, meter.colour_index[pair + 1], meter.colour_index[pair]), words);
    return kMeterRunIndex;
  }
  return kNoObject;
}

int label_in_pip_group(const mv_label& label, const mv_layout& layout, int pip) {
  if (pip < 0 || pip >= static_cast<int>(layout.pips.size())) return 0;
  return label.group == layout.pips[static_cast<size_t>(pip)].group ? 1 : 0;
}

// Each group of six heads has its own 0x6000 slots, and each pair of heads within it shares 0x2000
// of them. For frame type 3, head 8 gives L = 2 and base 0x6000 + 0x2000 = 0x8000; the second
// channel of the PiP numbered 3 then gets 0x8000 + 2 * 64 + 1 = 0x8081.
void assign_meter_channels(mv_layout* layout, int head, int frame_type, int slots) {
  const int L = frame_type == 3 ? head / 6 + 1 : slots - head / 6;
  const int base = (L - 1) * 0x6000 + ((head % 6) / 2) * 0x2000;
  // Counted per PiP rather than per meter, so several meters of one PiP continue in its block of
  // 64 instead of sharing slots.
  int given[kMaxPips] = {};
  int running = 0;
  for (mv_audio_meter& m : layout->meters) {
    size_t owner = 0;
    while (owner < layout->pips.size() && layout->pips[owner].group != m.group) ++owner;
    int number = 0;
    if (owner == layout->pips.size()) {
      log_msg(LOG_ERR, "Cannot find the owner PiP for an audio channel(uid %s group %s)\n", log_text(m.uid).c_str(),
              log_text(m.group).c_str());
      // A meter without an owner is charged to the first PiP and goes on with that PiP's counter.
      owner = 0;
    }
    if (owner < layout->pips.size()) number = layout->pips[owner].num;
    m.slots.clear();
    for (const int channel : m.channels) {
      mv_meter_channel c;
      c.channel = channel;
      c.running = running++;
      const int counter = owner < static_cast<size_t>(kMaxPips) ? given[owner]++ : 0;
      c.slot = base + (number - 1) * 64 + counter;
      m.slots.push_back(c);
    }
  }
}

int set_channel_level(mv_layout* layout, int slot, int level) {
  for (mv_audio_meter& m : layout->meters)
    for (mv_meter_channel& c : m.slots)
      if (c.slot == slot) {
        c.level = level;
        return 0;
      }
  return -1;
}

void refresh_label_colours(mv_label* label, int label_bkgd_alpha) {
  // The shift turns 0xRRGGBBAA into 0x00RRGGBB, the order colour_word expects. The label's own
  // alpha is lost, and the key comes from the setting alone: 128 gives 440, then 514.
  label->bg_word = colour_word(label->background >> 8);
  label->bg_key = ((label_bkgd_alpha * 880) / 256) * 117 / 100;
}

std::vector<uint32_t> make_label_bitmap(mv_label* label, const std::string& head_name, int label_bkgd_alpha) {
  refresh_label_colours(label, label_bkgd_alpha);
  if (groupStartsWith(label->group, "meter")) return label_words(*label, render_meter_label(label));
  if (groupStartsWith(label->group, "clock")) return {};
  // The head's name is stored in the label itself, so its text stays replaced after the call.
  if (label->type == 5) label->text = head_name.substr(0, 256);
  // Reached by a clock character whose group does not begin with "clock"; such labels are drawn
  // from glyph sets, not from text.
  if (label->type == 7) throw std::runtime_error("Attempting to create text image for clock label");
  return label_words(*label, render_label_text(label));
}

}  // namespace mvrender
