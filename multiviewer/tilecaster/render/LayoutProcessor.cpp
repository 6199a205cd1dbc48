/*
 * Completes a layout in place after parsing it. mv_cfg_process is the entry point and runs the
 * passes in a fixed order over one mv_layout: it numbers the PiPs, gives each meter setting its
 * colour indexes, builds the colour and border tables, adjusts labels and meters, then turns
 * clocks into labels. Later passes read what earlier ones stored, so the order matters: meters
 * copy the indexes given to their settings, tally dots are numbered from the finished border
 * table, and row paddings come after the last label is appended.
 */
#include "multiviewer/tilecaster/render/LayoutProcessor.h"

#include <syslog.h>

#include <cctype>
#include <cstring>
#include <exception>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/LayoutParser.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"

namespace mvrender {

namespace {

constexpr int kLargePipPixels = 484416;
constexpr int kFirstLargePip = 65;
constexpr int kLastPipNumber = 127;
constexpr int kScalerCPip = 124;
constexpr uint32_t kFixedColours[4] = {0xFFFF0000, 0xFFCCCCCC, 0xFF0000FF, 0xFFFF9900};

// A string shorter than the prefix compares as unequal, so short or empty groups need no length
// check first.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

int evenUp(int v) { return v + (v & 1); }

uint32_t chromaOfRgba(uint32_t rgba) {
  return chroma_word(static_cast<int>(rgba >> 24), static_cast<int>(rgba >> 16 & 0xFF), static_cast<int>(rgba >> 8 & 0xFF));
}

// Adds ten consecutive labels or none: each early return comes before the first push_back, so a
// clock that cannot be shown leaves the label table as it was. The position of the first label is
// what the add hook receives.
void addClock(mv_layout* layout, int head, const mv_clock_item& clock, const ClockHooks& hooks) {
  const size_t first = layout->labels.size();
  if (first + 10 > static_cast<size_t>(kMaxLabels)) {
    log_msg(LOG_WARNING, "%s:%d - clock %s needs 10 labels, %zu of %d left; not shown\n", "mv_cfg_processor", __LINE__,
            log_text(clock.uid).c_str(), static_cast<size_t>(kMaxLabels) - first, kMaxLabels);
    return;
  }
  if (clock.width <= 0) {
    // Nothing to fit the digits into (the font would be scaled by a width of
    // none or less).
    log_msg(LOG_WARNING, "%s:%d - clock %s has a width of %d; not shown\n", "mv_cfg_processor", __LINE__,
            log_text(clock.uid).c_str(), clock.width);
    return;
  }
  const uint32_t chroma = chromaOfRgba(clock.color);
  const uint32_t white = chroma_word(255, 255, 255);
  const int alpha = static_cast<int>(clock.color & 0xFF);
  int widths[10];
  int size = clock.font_size;
  // The result is not needed here, because the too-wide case is found below by comparing the text
  // width with the clock width.
  fit_clock_text(widths, clock.width, clock.height, size);
  const int T = sum_clock_widths(widths);
  if (T > clock.width) {
    const int oldT = T;
    // Shrinks the font in proportion and cuts off the fraction: size 20 with a text width of 128
    // in a clock 96 wide gives 15. The widths must then be measured again, since they belong to
    // the old size.
    size = static_cast<int>(size * (static_cast<double>(clock.width) / T));
    fit_clock_text(widths, clock.width, clock.height, size);
    log_msg(LOG_INFO,
            "%s:%d - clock text at fontsize=%u too wide (calc=%u, clockwidth=%u). new font_size=%u, new calc_w=%u\n",
            "mv_cfg_processor", __LINE__, clock.font_size, oldT, clock.width, size, sum_clock_widths(widths));
  }
  std::shared_ptr<clock_alphanum> glyphs;
  try {
    // May throw, so it runs before any label is added. All ten labels share ownership of the
    // returned set.
    glyphs = get_glyph_set(clock.font, size, clock.height, widths[9]);
  } catch (const std::exception& e) {
    log_msg(LOG_ERR, "%s:%d - clock %s: %s\n", "mv_cfg_processor", __LINE__, log_text(clock.uid).c_str(),
            log_text(e.what()).c_str());
    return;
  }
  int x = clock.x;
  for (int v = 0; v < 10; ++v) {
    mv_label l;
    // Counts from 1, because build_label_plane takes a char_index above 0 as the mark of a clock
    // character.
    l.char_index = v + 1;
    l.group = clock.uid;
    l.type = 7;
    l.x = x;
    l.y = clock.y;
    l.width = widths[v];
    l.height = clock.height;
    l.padding = row_padding(widths[v]);
    l.font = clock.font.substr(0, kFontChars);
    l.font_size = size;
    l.glyphs = glyphs;
    l.background = clock.background;
    l.color = clock.color;
    const bool edge = v == 0 || v == 9;
    // The eight text positions carry four times the alpha, so 255 becomes 1020 and still fits ten
    // bits. The two edges keep the plain 0 to 255 value and white chroma.
    l.key_level = edge ? alpha : 4 * alpha;
    l.chroma = edge ? white : chroma;
    layout->labels.push_back(std::move(l));
    x += widths[v];
  }
  // The written flag belongs to the glyph set, so clocks sharing a set cause one upload per head.
  // The upload comes before the binding that passes on the set's address.
  if (head >= 0 && head < kHeads && !glyphs->written[head]) {
    if (hooks.upload) hooks.upload(head, *glyphs);
    glyphs->written[head] = true;
  }
  if (hooks.add) hooks.add(head, static_cast<int>(first), glyphs->address, clock.sys_clock);
}

}  // namespace

// In 1v2 mode the pixel count picks one of two counters; otherwise only PiPs of exactly the
// scalerC size are set apart, and they all share number 124. Numbers follow table order.
int number_pips(mv_layout* layout) {
  int small = 0, large = 0, other = 0;
  const bool haveC = layout->scalerC_width > 0 && layout->scalerC_height > 0;
  for (mv_pip& p : layout->pips) {
    if (layout->use1v2PipNums) {
      // Multiplied in 64 bits so that large sizes from the layout cannot overflow an int.
      const int64_t pixels = static_cast<int64_t>(p.width) * p.height;
      p.display_num = pixels < kLargePipPixels ? ++small : kFirstLargePip + large++;
    } else if (haveC && p.width == layout->scalerC_width && p.height == layout->scalerC_height) {
      p.display_num = kScalerCPip;
    } else {
      p.display_num = ++other;
    }
  }
  // Allows 64 small and 63 large PiPs, as 65 + 63 - 1 is 127. Outside 1v2 mode both counters stay
  // 0 and the test cannot fail.
  if (small >= kFirstLargePip || kFirstLargePip + large - 1 > kLastPipNumber) return -1;
  return 1;
}

void build_colour_table(mv_layout* layout) {
  std::memset(layout->colours, 0, sizeof layout->colours);
  for (size_t k = 0; k < layout->meter_settings.size() && k < static_cast<size_t>(kMaxMeterSettings); ++k) {
    const mv_meter_settings& s = layout->meter_settings[k];
    const uint32_t six[6] = {s.alert.lo_color,  s.alert.hi_color,  s.warning.lo_color,
                             s.warning.hi_color, s.normal.lo_color, s.normal.hi_color};
    // Setting k fills entries 6k to 6k + 5 in the order alert, warning, normal, low before high,
    // which has to match the colour_index values set in mv_cfg_process. Passing the colour twice
    // leaves its chroma unchanged by the averaging.
    for (int i = 0; i < 6; ++i) pair_to_words(six[i], six[i], layout->colours[6 * k + static_cast<size_t>(i)]);
  }
  for (int i = 0; i < 4; ++i) pair_to_words(kFixedColours[i], kFixedColours[i], layout->colours[28 + i]);
}

// Replaces the border list with the PiP borders followed by the free-standing ones, so it must run
// once per layout: a second run would put the PiP borders in again. Only free-standing borders are
// dropped when the table is full.
void build_border_table(mv_layout* layout) {
  std::vector<mv_border> table;
  table.reserve(layout->pips.size() + layout->borders.size());
  for (const mv_pip& p : layout->pips)
    table.push_back({p.border.tally, p.x, p.y, p.width, p.height, p.border.line_width, rgba_to_argb(p.border.color)});
  size_t dropped = 0;
  for (const mv_border& b : layout->borders) {
    if (table.size() >= static_cast<size_t>(kMaxBorders)) {
      ++dropped;
      continue;
    }
    table.push_back(b);
  }
  if (dropped)
    log_msg(LOG_WARNING, "%s:%d - %zu free-standing borders past the %d border slots; dropped\n", "mv_cfg_processor",
            __LINE__, dropped, kMaxBorders);
  layout->borders = std::move(table);
  // Numbered after the table is final, since graphics_plane_map draws border i with index i + 1.
  // With 10 borders the first dot gets 11.
  for (size_t i = 0; i < layout->tally_dots.size(); ++i)
    layout->tally_dots[i].overlay_index = static_cast<int>(layout->borders.size() + i + 1);
}

void mark_unassigned_pip_labels(mv_layout* layout) {
  for (mv_label& l : layout->labels)
    if (startsWith(l.group, "pipGroup") && startsWith(l.text, "PiP Source Unassigned")) l.type = l.tally ? 4 : 3;
}

// Joins a label to the meter whose uid equals the label's group, then stretches the label over the
// whole meter. With a meter at y 100 and a label at y 300 of height 20, the meter becomes 200 high
// and the label runs from y 100 with height 220.
void attach_meter_labels(mv_layout* layout) {
  for (mv_label& l : layout->labels) {
    if (!startsWith(l.group, "meter")) continue;
    for (mv_audio_meter& m : layout->meters) {
      if (m.uid != l.group) continue;
      // Keeps the label's own height before it is overwritten below; the meter height likewise has
      // to be taken before l.y changes.
      l.file_height = l.height;
      l.channel_space = m.channel_space;
      l.bar_width = m.bar_width;
      m.width = l.width;
      m.height = m.bar_height = l.y - m.y;
      const int bottom = l.y + l.height;
      l.x = m.x;
      l.y = m.y;
      l.height = bottom - m.y;
    }
  }
}

void assign_meter_colours(mv_layout* layout) {
  for (mv_audio_meter& m : layout->meters) {
    for (size_t k = 0; k < layout->meter_settings.size(); ++k) {
      const mv_meter_settings& s = layout->meter_settings[k];
      // The meter's type need only be a prefix of the setting's type, and the first such setting
      // wins. An empty meter type therefore matches the first setting; without a match the meter's
      // indexes stay as they are.
      if (s.type.compare(0, m.type.size(), m.type) != 0) continue;
      for (int i = 0; i < 6; ++i) m.colour_index[i] = s.colour_index[i];
      break;
    }
  }
}

void set_row_paddings(mv_layout* layout) {
  layout->padding = row_padding(layout->width);
  for (mv_pip& p : layout->pips) p.padding = row_padding(p.width);
  for (mv_label& l : layout->labels) l.padding = row_padding(l.width);
}

// Digits 19 wide and colons 7 wide become 20 and 8, so the text takes 6 * 20 + 2 * 8 = 136. A
// clock 150 wide leaves 14, half of which is odd, so the edges become 6 and 8 and every width
// stays even. With less than 3 to spare the edges stay at 2.
int clock_text_widths(int digit_width, int colon_width, int clock_width, int widths[10]) {
  const int digit = evenUp(digit_width), colon = evenUp(colon_width);
  for (int i = 1; i <= 8; ++i) widths[i] = (i == 3 || i == 6) ? colon : digit;
  const int T = sum_clock_widths(widths);
  widths[0] = widths[9] = 2;
  if (clock_width < T) return -1;
  if (clock_width - T < 3) return 0;
  const int edge = (clock_width - T) / 2;
  widths[0] = edge & 1 ? edge - 1 : edge;
  widths[9] = edge & 1 ? edge + 1 : edge;
  return 0;
}

int fit_clock_text(int widths[10], int clock_width, int clock_height, int font_size) {
  int dw = 0, dh = 0, cw = 0, ch = 0;
  measure_text(clock_height, clock_width, "0", kFontFamily, font_size, &dw, &dh);
  measure_text(clock_height, clock_width, ":", kFontFamily, font_size, &cw, &ch);
  return clock_text_widths(dw, cw, clock_width, widths);
}

int sum_clock_widths(const int widths[10]) {
  int t = 0;
  for (int i = 1; i <= 8; ++i) t += widths[i];
  return t;
}

void debug_print_label(const mv_label& label, int n) {
  log_msg(LOG_INFO, "%s - %s - line %d: <<<<<>>>>>  clock %d\n", "mv_cfg_processor", "debug_print_label", __LINE__, n);
  log_msg(LOG_INFO, "clock ID %d\n", label.char_index);
  log_msg(LOG_INFO, "clock group %s\n", log_text(label.group).c_str());
  log_msg(LOG_INFO, "clock type %d\n", label.type);
  log_msg(LOG_INFO, "clock x = %d\n", label.x);
  log_msg(LOG_INFO, "clock y = %d\n", label.y);
  log_msg(LOG_INFO, "clock pad = %d\n", label.padding);
  log_msg(LOG_INFO, "clock width = %d\n", label.width);
  log_msg(LOG_INFO, "clock height = %d\n", label.height);
  log_msg(LOG_INFO, "clock font_size = %d\n", label.font_size);
  log_msg(LOG_INFO, "clock bkgd_color = 0x%08X\n", label.background);
  log_msg(LOG_INFO, "clock text_color = 0x%08X\n", label.color);
}

size_t lowercase_in_place(char* text) {
  if (!text) return 0;
  size_t n = 0;
  // The cast is needed because tolower is undefined for negative char values other than EOF.
  for (; text[n] != '\0'; ++n) text[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
  return n;
}

// Both failure returns come before any hook is called, so a rejected layout leaves the head's
// clock bindings alone, although the layout itself has already been changed.
int mv_cfg_process(mv_layout* layout, int head, const cJSON* root, const ClockHooks& hooks) {
  if (parse_layout_json(root, layout) != 0) {
    log_msg(LOG_ERR, "JSON parse failed\n");
    return -1;
  }
  if (number_pips(layout) < 0) {
    log_msg(LOG_ERR, "%s:%d - layout %s: too many PiPs for 1v2 numbering (at most 64 small and 63 large)\n",
            "mv_cfg_processor", __LINE__, log_text(layout->layout_uid).c_str());
    return -1;
  }
  for (size_t k = 0; k < layout->meter_settings.size(); ++k) {
    mv_meter_settings& s = layout->meter_settings[k];
    s.total_bars = s.normal.number_bars + s.warning.number_bars + s.alert.number_bars;
    for (int i = 0; i < 6; ++i) s.colour_index[i] = static_cast<int>(6 * k) + i;
  }
  build_colour_table(layout);
  build_border_table(layout);
  mark_unassigned_pip_labels(layout);
  attach_meter_labels(layout);
  assign_meter_colours(layout);
  // Has to precede the loop, because addClock registers the new bindings through the same hooks.
  if (hooks.drop_pending) hooks.drop_pending(head);
  for (const mv_clock_item& clock : layout->clocks) addClock(layout, head, clock, hooks);
  set_row_paddings(layout);
  return 0;
}

}  // namespace mvrender
