#pragma once
// Text and glyph rendering for the heads, on Imlib2: label texts fitted to
// their labels, audio-meter channel numbers, caption rows and the clock
// glyph sets. What reaches a head are label pixel words, one per pixel:
// luma in bits 0..9 and key (opacity) in bits 10..19; 0x10040 is the empty
// (black, transparent) pixel, and each row ends in zero padding words up to
// a multiple of 96 pixels.
//
// Fonts come from one folder (rooted "/usr/share/fonts/bitstream-vera") and
// are named family + size ("Vera/24"). Everything here runs on the main
// thread except the glyph-set cache, which has its own mutex.
#include <Imlib2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/render/Layout.h"

namespace mvrender {

constexpr uint32_t kEmptyLabelPixel = 0x10040;
constexpr int kHeads = 54;
inline constexpr const char* kFontDir = "/usr/share/fonts/bitstream-vera";

// Owns an Imlib2 image; freed with decaching.
struct ImageFree {
  void operator()(void* image) const;
};
using Image = std::unique_ptr<void, ImageFree>;
int image_width(const Image& image);
int image_height(const Image& image);

// Puts the (rooted) font folder on Imlib2's font path, in place of the one
// an earlier call put there, forgets loaded fonts and fills the clock texts.
void render_init();
// "00".."59" for 0..59; "AM", "am", "PM", "pm" for kClockAm.. kClockPmLower.
const char* clock_two_digits(int value);
enum { kClockAm, kClockAmLower, kClockPm, kClockPmLower };
const char* clock_meridian(int which);

// The inset of "00:00:00" at family + size and the size `text` takes; -1
// (logged) when the font cannot be loaded.
int measure_text(int height, int width, const std::string& text, const std::string& family, int size,
                 int* text_width, int* text_height);
// Throws std::runtime_error("Unable to create Imlib2 image").
Image make_image(int width, int height);

// Fits the label's text (or draws it at its display font size) and sets its
// key level and chroma word. Throws "Attempt to render label with width=0"
// or "Couldn't load font".
Image render_label_text(mv_label* label);
// The channel numbers under a meter's bars. Throws "Couldn't load font".
Image render_meter_label(mv_label* label);
// White text exactly as large as the text. Throws "Error loading font".
Image render_text(const std::string& family, int size, const std::string& text);

// Label words of the top-left width x height of the image with the luma of
// `rgba`. Throws "img size cannot be smaller than label size".
std::vector<uint32_t> image_to_label_words(const Image& image, int width, int height, int padding, uint32_t rgba);
std::vector<uint32_t> label_words(const mv_label& label, const Image& image);

// A caption row: height x (width + padding) label words and a cursor.
struct mv_row_bitmap {
  std::vector<uint32_t> words;
  int width = 0, padding = 0, height = 0;
  int cursor = 0;
};
void row_bitmap_init(mv_row_bitmap* row, int width, int padding, int height);
void row_bitmap_clear(mv_row_bitmap* row);
// Composes w x h ARGB pixels at the cursor, vertically centred; what does
// not fit is cut with a warning. The cursor advances by the kept width.
void row_bitmap_put(mv_row_bitmap* row, const uint32_t* pixels, int w, int h, int luma);
// 1, or 0 after logging why the text could not be drawn.
int render_row_text(mv_row_bitmap* row, const std::string& family, int size, uint32_t rgba, const std::string& text);

// A clock's glyphs in one head DDR: slot 0 the blank edge, 1..10 the
// digits, 11 the colon; word addresses in the clock segment.
struct clock_alphanum {
  uint32_t address[12] = {};
  std::vector<uint32_t> bitmap[12];
  int glyph_width = 0, height = 0, edge_width = 0, font_size = 0;
  bool written[kHeads] = {};
};

std::vector<std::vector<uint32_t>> render_glyphs(const std::string& family, int size, int alpha, int height,
                                                 const std::vector<std::string>& texts, int* glyph_width);
std::shared_ptr<clock_alphanum> build_glyph_set(const std::string& family, int size, int height, int edge_width);
// The cached set for this size, height and edge width, built on first use.
std::shared_ptr<clock_alphanum> get_glyph_set(const std::string& family, int size, int height, int edge_width);
void glyph_cache_clear();

inline int round_up(int value, int step) { return step * ((value + step - 1) / step); }
// The byte size of `words` packed 20-bit entries, rounded up to 1 KiB.
inline uint32_t glyph_ddr_size(size_t words) { return static_cast<uint32_t>((words * 8 / 3 + 1023) / 1024 * 1024); }

}  // namespace mvrender
