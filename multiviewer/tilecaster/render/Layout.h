#pragma once
// The parsed and completed layout of one head (`mv_layout`): what the
// layout file gives and what the processor derives from it. A fresh,
// zero-filled layout is made for every activation; every field the file
// does not give stays 0.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mvrender {

struct clock_alphanum;

constexpr int kMaxPips = 100;
constexpr int kMaxLabels = 1007;
constexpr int kMaxClocks = 8;
constexpr int kMaxMeterSettings = 2;
constexpr int kMaxMeters = 1600;
constexpr int kMaxBorders = 400;
constexpr int kMaxTallyDots = 200;
constexpr int kMaxMeterChannels = 64;
constexpr int kOverlayColours = 32;
// Caption and replay-status boxes: one per PiP at most, with a bounded row
// table each.
constexpr size_t kMaxTextBoxes = 100;
constexpr int kMaxBoxRows = 32;

// Text capacities (characters kept; longer text is cut).
constexpr size_t kUidChars = 127;
constexpr size_t kLabelTextChars = 255;
constexpr size_t kScalerTextChars = 15;
constexpr size_t kGraphicChars = 255;
constexpr size_t kMeterTypeChars = 31;
constexpr size_t kFontChars = 64;

inline constexpr const char* kFontFamily = "Vera/";
// The size of a label or text box whose file gives none (or none usable).
constexpr int kDefaultFontSize = 24;

// (96 - width mod 96) mod 96: rows the FPGA reads are multiples of 96.
inline int row_padding(int width) { return ((96 - width % 96) % 96 + 96) % 96; }

struct mv_tally_dot {
  std::string group;
  int type = 0;
  int x = 0, y = 0, width = 0, height = 0;
  uint32_t color = 0;  // ARGB
  int overlay_index = 0;
  int tally_id = -1;
};

struct mv_border {
  int tally = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int line_width = 0;
  uint32_t color = 0;  // ARGB
};

struct mv_meter_segment {
  int number_bars = 0;
  uint32_t hi_color = 0, lo_color = 0;  // ARGB
};

struct mv_meter_settings {
  std::string type;
  uint32_t color = 0, los_color = 0;  // ARGB
  mv_meter_segment normal, warning, alert;
  int total_bars = 0;
  int colour_index[6] = {0, 0, 0, 0, 0, 0};
};

// One entry of a meter's "channels", once the meter is placed on a head.
struct mv_meter_channel {
  int channel = 0;
  int running = 0;  // position across all meters of the layout
  int slot = 0;     // level slot
  int level = 0;
  int selector = 0;  // the router's crosspoint selector for this bar
};

struct mv_audio_meter {
  std::string uid, group, type;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<int> channels;
  std::vector<mv_meter_channel> slots;  // one per channel, set on a head
  int channel_space = 0, bar_width = 0, bar_height = 0;
  // alert lo, alert hi, warning lo, warning hi, normal lo, normal hi
  int colour_index[6] = {0, 0, 0, 0, 0, 0};
};

struct mv_pip_border {
  int tally = 0, line_width = 0;
  uint32_t color = 0;  // RGBA as read
};

struct mv_pip {
  std::string uid, group;
  int num = 0;
  int display_num = 0;
  int system_pip = 0;
  int scaler_offset = 0;
  int x = 0, y = 0, width = 0, height = 0, padding = 0;
  int tally_id = 0;
  mv_pip_border border;
};

struct mv_label {
  std::string uid, group, clock_id;
  int type = 0;
  int tally = 0;
  int char_index = 0;  // 1..10 for clock characters
  int x = 0, y = 0, width = 0, height = 0, padding = 0;
  uint32_t background = 0;  // RGBA
  int font_size = 0;
  int display_font_size = 0;
  std::string font = kFontFamily;
  std::string text;
  std::string file_text;           // the text the layout file gave
  std::vector<std::string> lines;  // a text given as a list
  uint32_t color = 0;              // RGBA
  int key_level = 0;
  uint32_t chroma = 0;
  std::shared_ptr<clock_alphanum> glyphs;
  // Audio-meter labels: the meter's spacing and the height the file gave.
  int channel_space = 0, bar_width = 0, file_height = 0;
  // Object-table words and where the bitmap lives (a DDR word address).
  uint32_t bg_word = 0;
  int bg_key = 0;
  uint32_t ddr_address = 0;
  // Tally: the id followed (-1 none), whether the text follows a
  // destination ("DEST:SRC"), and the colour of the last tally background.
  int tally_id = -1;
  int follow = 0;
  uint32_t tally_colour = 0;
  // Set once a failure to draw the label has been logged, cleared when it is
  // drawn: a label that cannot be drawn is reported once, not at every change.
  bool failure_logged = false;
};

struct mv_clock_item {
  std::string uid, group;
  int type = 0, disp = 0;
  int x = 0, y = 0, width = 0, height = 0, padding = 0;
  uint32_t background = 0;  // RGBA
  int font_size = 0;
  std::string font = kFontFamily;
  uint32_t color = 0;  // RGBA
  unsigned sys_clock = 0;
};

struct mv_box_row {
  uint16_t address = 0;
  uint8_t hidden = 0;
  uint32_t display = 0;
};

// Caption boxes and replay-status boxes share their form.
struct mv_text_box {
  std::string uid, group;
  int x = 0, y = 0, width = 0, height = 0;
  uint32_t background = 0;  // RGBA
  int font_size = kDefaultFontSize;
  int num_rows = 3;
  uint32_t color = 0;  // RGBA
  int caption_format = 0;  // caption boxes: 0 auto, 1 cea608, 2 cea708, 3 op47
  std::string font = kFontFamily;
  std::vector<mv_box_row> rows;
  // The ANC channel shown (0 none) and the box's caption subscription with
  // its listener's state; released with the layout.
  int anc_channel = 0;
  std::shared_ptr<void> subscription;
};
using mv_caption_box = mv_text_box;
using mv_vexlor_box = mv_text_box;

// The height of each of a box's rows: the box height split evenly.
inline int box_row_height(const mv_text_box& box) {
  return box.rows.empty() ? 0 : (box.height > 0 ? box.height / static_cast<int>(box.rows.size()) : 0);
}

struct mv_layout {
  std::string layout_uid;
  std::string scalerA, scalerB;
  int scalerC_width = 0, scalerC_height = 0;
  bool use1v2PipNums = false;
  bool scalerAUsed = false, scalerBUsed = false, scalerCUsed = false;
  int width = 0, height = 0, padding = 0;
  std::string graphic;
  uint32_t background = 0;  // RGBA
  uint8_t bg_red = 0, bg_green = 0, bg_blue = 0, bg_alpha = 0;
  uint32_t colours[kOverlayColours][2] = {};  // pixel-pair words

  std::vector<mv_pip> pips;
  std::vector<mv_label> labels;
  std::vector<mv_clock_item> clocks;
  std::vector<mv_meter_settings> meter_settings;
  std::vector<mv_audio_meter> meters;
  std::vector<mv_border> borders;
  std::vector<mv_tally_dot> tally_dots;
  std::vector<mv_caption_box> captions;
  std::vector<mv_vexlor_box> vexlors;

  // Set when the layout is built for a head and placed in its DDR.
  // `serial` tells apart the layouts built one after another (a freed
  // layout's address may come back).
  uint64_t serial = 0;
  bool swapped = false;
  bool background_ready = false, label_ready = false, overlay_ready = false;
  std::vector<uint32_t> pip_map;      // run stream, written packed
  std::vector<uint32_t> bkgd_stream;  // v210 words, written as they are
  std::vector<uint32_t> label_plane;  // run stream, written packed
  std::vector<uint32_t> graphics_plane;
  // Replay-status boxes: the timecode objects of rows 1, 3 and 4 (four
  // cells each: hours, minutes, seconds, frames), per box.
  std::vector<std::vector<uint16_t>> vexlor_cells;
  // Replay-status boxes: display words of the glyphs "00:".."59:" (60),
  // then "00".."99" (100), per box.
  std::vector<std::vector<uint32_t>> vexlor_glyphs;
  // DDR word addresses.
  uint32_t pip_map_address = 0, background_address = 0;
  uint32_t label_plane_address = 0, graphics_plane_address = 0;
  uint32_t blank_address = 0;
  size_t blank_words = 0;
  uint32_t pip_start[128] = {};  // by display number, in 16 KiB units
  // PiPs (by table position) that follow a tally id.
  std::bitset<128> pip_tally;
};

}  // namespace mvrender
