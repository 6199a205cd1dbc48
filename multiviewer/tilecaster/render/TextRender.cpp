/*
 * Turns text into Imlib2 images and those into the words a head shows. cachedFont() and textSize()
 * give a measured font, make_image(), prepare() and drawText() put the text on a transparent
 * image, and image_to_label_words() or row_bitmap_put() takes the key from a pixel's alpha and the
 * luma from the caller's colour. Imlib2 works on one current image, font and colour, which the
 * functions here set and leave set, so code must select its own before an Imlib2 call.
 * render_init() has to run first: it sets the font path and fills the clock texts.
 */
#include "multiviewer/tilecaster/render/TextRender.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "platform/Paths.h"

namespace mvrender {

namespace {

std::string gFontPath;
std::map<std::string, Imlib_Font> gFonts;  // nullptr: loading failed once
char gTwoDigits[60][3];

// Guards gGlyphSets, whose key is family, size, height and edge width.
std::mutex gGlyphMutex;
std::map<std::tuple<std::string, int, int, int>, std::shared_ptr<clock_alphanum>> gGlyphSets;

// The size follows the family directly, so the family must bring the slash itself: "Vera/" and 24
// give "Vera/24".
std::string fontName(const std::string& family, int size) { return family + std::to_string(size); }

// The cached font, or nullptr when it cannot be loaded.
Imlib_Font cachedFont(const std::string& family, int size) {
  const std::string name = fontName(family, size);
  auto it = gFonts.find(name);
  if (it != gFonts.end()) return it->second;
  // A size of 0 or less never reaches Imlib2. It is stored as nullptr like a failed load, and
  // neither is tried again until render_init() empties the map.
  Imlib_Font font = size > 0 ? imlib_load_font(name.c_str()) : nullptr;
  gFonts.emplace(name, font);
  return font;
}

// Leaves the font selected in the Imlib2 context. An empty text measures 0 x 0 without asking
// Imlib2.
void textSize(Imlib_Font font, const std::string& text, int* w, int* h) {
  imlib_context_set_font(font);
  imlib_context_set_direction(IMLIB_TEXT_TO_RIGHT);
  *w = *h = 0;
  if (!text.empty()) imlib_get_text_size(text.c_str(), w, h);
}

// The drawing set-up every image gets: cleared to transparent black.
void prepare(const Image& image) {
  imlib_context_set_image(image.get());
  imlib_context_set_anti_alias(1);
  // With blending on, filling with a fully transparent colour would leave the old pixels standing.
  // A new Imlib2 image has undefined contents, and render_glyphs() reuses one image for all its
  // texts, so the fill must overwrite. Callers that want blended text turn blending on afterwards.
  imlib_context_set_blend(0);
  imlib_context_set_operation(IMLIB_OP_COPY);
  imlib_image_set_has_alpha(1);
  imlib_context_set_color(0, 0, 0, 0);
  imlib_image_fill_rectangle(0, 0, imlib_image_get_width(), imlib_image_get_height());
  imlib_context_set_direction(IMLIB_TEXT_TO_RIGHT);
}

void drawText(Imlib_Font font, int x, int y, const std::string& text) {
  if (text.empty()) return;
  imlib_context_set_font(font);
  imlib_text_draw(x, y, text.c_str());
}

// Scales 8-bit alpha to the 10-bit key range: 0 gives 64, 128 gives 504 and 255 gives 64 + 876 =
// 940.
int keyOfAlpha(uint32_t argbPixel) { return 64 + static_cast<int>(argbPixel >> 24) * 880 / 256; }

int lumaOfRgba(uint32_t rgba) {
  // The shift drops the alpha in the low byte, leaving RGB for the conversion.
  return argb_to_ycbcr(rgba >> 8 & 0xFFFFFF).y;
}

void setTextColourWords(mv_label* label) {
  // Alpha 0..255 becomes 0..1020, a different scale from the per-pixel key of keyOfAlpha().
  label->key_level = 4 * static_cast<int>(label->color & 0xFF);
  label->chroma = chroma_word(static_cast<int>(label->color >> 24), static_cast<int>(label->color >> 16 & 0xFF),
                              static_cast<int>(label->color >> 8 & 0xFF));
}

// The label's own text wins; its lines are used when that is empty. Empty lines at the start add
// no space, so "" and "A" give "A".
std::string labelText(const mv_label& label) {
  if (!label.text.empty() || label.lines.empty()) return label.text;
  std::string joined;
  for (const std::string& line : label.lines) joined += (joined.empty() ? "" : " ") + line;
  return joined;
}

}  // namespace

void ImageFree::operator()(void* image) const {
  // Imlib2 frees whatever image is current, so this one must be selected first. Afterwards the
  // context has no usable image until another is selected.
  imlib_context_set_image(image);
  imlib_free_image_and_decache();
}

int image_width(const Image& image) {
  imlib_context_set_image(image.get());
  return imlib_image_get_width();
}

int image_height(const Image& image) {
  imlib_context_set_image(image.get());
  return imlib_image_get_height();
}

void render_init() {
  // The old folder must leave the font path before gFontPath is overwritten, or its name would be
  // lost and the folder would stay on the path.
  if (!gFontPath.empty()) imlib_remove_path_from_font_path(gFontPath.c_str());
  // Fonts are freed before the map forgets their handles; failed entries have nothing to free.
  // Emptying the map also gives failed names a new try in the new folder.
  for (auto& [name, font] : gFonts) {
    if (!font) continue;
    imlib_context_set_font(font);
    imlib_free_font();
  }
  gFonts.clear();
  glyph_cache_clear();
  gFontPath = zorvix::rootedPath(kFontDir);
  imlib_add_path_to_font_path(gFontPath.c_str());
  for (int i = 0; i < 60; ++i) std::snprintf(gTwoDigits[i], sizeof gTwoDigits[i], "%.02d", i);
}

const char* clock_two_digits(int value) { return value >= 0 && value < 60 ? gTwoDigits[value] : "00"; }

const char* clock_meridian(int which) {
  static const char* const kTexts[4] = {"AM", "am", "PM", "pm"};
  return which >= 0 && which < 4 ? kTexts[which] : kTexts[0];
}

// height and width have no effect. When the font cannot be loaded, *text_width and *text_height
// keep their old values.
int measure_text(int height, int width, const std::string& text, const std::string& family, int size,
                 int* text_width, int* text_height) {
  (void)height;
  (void)width;
  Imlib_Font font = cachedFont(family, size);
  if (!font) {
    log_msg(LOG_INFO, "%s - line %d - Imlib2: Unable to load font\n", "imlib_handler", __LINE__);
    return -1;
  }
  textSize(font, text, text_width, text_height);
  imlib_context_set_font(font);
  return imlib_get_text_inset("00:00:00");
}

Image make_image(int width, int height) {
  Imlib_Image image = width > 0 && height > 0 ? imlib_create_image(width, height) : nullptr;
  if (!image) throw std::runtime_error("Unable to create Imlib2 image");
  return Image(image);
}

// A display font size is used as given. Otherwise the font size is reduced for width first and
// then for height, measuring the text again after each step because the second test needs the new
// height. The text is drawn white with the label's alpha; its luma comes in later through
// label_words().
Image render_label_text(mv_label* label) {
  if (label->width <= 0) throw std::runtime_error("Attempt to render label with width=0");
  setTextColourWords(label);
  const std::string text = labelText(*label);
  int tw = 0, th = 0;
  int size = label->font_size;
  Imlib_Font font = nullptr;
  if (label->display_font_size > 0) {
    size = label->display_font_size;
    font = cachedFont(label->font, size);
    if (!font) throw std::runtime_error("Couldn't load font");
    textSize(font, text, &tw, &th);
    log_msg(LOG_INFO, "%s - line %d: display_font_size=%u, font_size=%u, label_w=%d, text_w=%d, text=%s\n",
            "imlib_handler", __LINE__, label->display_font_size, label->font_size, label->width, tw,
            log_text(text).c_str());
  } else {
    font = cachedFont(label->font, size);
    if (!font) throw std::runtime_error("Couldn't load font");
    textSize(font, text, &tw, &th);
    if (label->width < tw) {
      // Goes through a whole percentage, rounding down twice: size 40, label 200 and text 300 give
      // 66 percent and then size 26. A result of 0 makes cachedFont() return nullptr and so
      // throws.
      const int fitted = size * (label->width * 100 / tw) / 100;
      std::printf("** ADJUST FONT SIZE HORIZONTAL ** Orig=%u, New=%u, label_w=%d, text_w=%d, text=%s\n", size,
                  fitted, label->width, tw, log_text(text).c_str());
      size = fitted;
      font = cachedFont(label->font, size);
      if (!font) throw std::runtime_error("Couldn't load font");
      textSize(font, text, &tw, &th);
    }
    if (label->height < th) {
      // The vertical step is a fixed ratio that does not depend on how far the text is too high:
      // 40 becomes 24. It starts from the size the horizontal step left.
      const int fitted = size * 100 / 162;
      std::printf("** ADJUST FONT SIZE VERTICAL ** Orig=%u, New=%u, label_h=%d, text_h=%d, text=%s\n",
                  label->font_size, fitted, label->height, th, log_text(text).c_str());
      size = fitted;
      font = cachedFont(label->font, size);
      if (!font) throw std::runtime_error("Couldn't load font");
      textSize(font, text, &tw, &th);
    }
    log_msg(LOG_INFO, "%s - line %d: label font_size=%d, nsize=%d, text=%s\n", "imlib_handler", __LINE__,
            label->font_size, size, log_text(text).c_str());
  }
  Image image = make_image(label->width, std::max(label->height, 1));
  prepare(image);
  imlib_context_set_blend(1);
  imlib_context_set_color(255, 255, 255, static_cast<int>(label->color & 0xFF));
  // Text as wide as the label or wider starts at the left edge, so the excess is cut on the right.
  const int x = tw < label->width ? label->width / 2 - tw / 2 : 0;
  drawText(font, x, label->height / 2 - th / 2, text);
  return image;
}

Image render_meter_label(mv_label* label) {
  setTextColourWords(label);
  Image image = make_image(label->width, label->height);
  prepare(image);
  imlib_context_set_dither(1);
  Imlib_Font font = cachedFont(label->font, label->font_size);
  if (!font) throw std::runtime_error("Couldn't load font");
  imlib_context_set_color(static_cast<int>(label->color >> 24), static_cast<int>(label->color >> 16 & 0xFF),
                          static_cast<int>(label->color >> 8 & 0xFF), static_cast<int>(label->color & 0xFF));
  // Added pixels that group the bars: 2 after each pair and 2 more after each four. Channels 0 and
  // 1 get 0, 2 and 3 get 2, 4 and 5 get 6. It grows after drawing, so it moves the next channel.
  // An empty line draws nothing but keeps its place.
  int extra = 0;
  for (size_t i = 0; i < label->lines.size(); ++i) {
    int tw = 0, th = 0;
    textSize(font, label->lines[i], &tw, &th);
    const int x = static_cast<int>(i) * (label->bar_width + label->channel_space) + extra + label->bar_width / 2 -
                  tw / 2 - 1;
    // Centres the number on the middle of the bottom file_height rows of the label.
    const int y = label->height - label->file_height / 2 - th / 2;
    drawText(font, x, y, label->lines[i]);
    if (i % 2 == 1) extra += 2;
    if (i % 4 == 3) extra += 2;
  }
  return image;
}

Image render_text(const std::string& family, int size, const std::string& text) {
  Imlib_Font font = cachedFont(family, size);
  if (!font) throw std::runtime_error("Error loading font");
  int tw = 0, th = 0;
  textSize(font, text, &tw, &th);
  // An empty text measures 0 x 0, so make_image() throws; render_row_text() then returns 0.
  Image image = make_image(tw, th);
  prepare(image);
  imlib_context_set_blend(1);
  imlib_context_set_color(255, 255, 255, 255);
  drawText(font, 0, 0, text);
  return image;
}

std::vector<uint32_t> image_to_label_words(const Image& image, int width, int height, int padding, uint32_t rgba) {
  const int iw = image_width(image), ih = image_height(image);
  // This test comes before the clamping, so a negative width or height passes and yields no words.
  if (iw < width || ih < height) throw std::runtime_error("img size cannot be smaller than label size");
  width = std::max(width, 0);
  height = std::max(height, 0);
  padding = std::max(padding, 0);
  const uint32_t luma = static_cast<uint32_t>(lumaOfRgba(rgba));
  imlib_context_set_image(image.get());
  const uint32_t* data = imlib_image_get_data_for_reading_only();
  std::vector<uint32_t> words;
  words.reserve(static_cast<size_t>(width + padding) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Source rows are iw pixels apart, even when fewer are taken.
      const uint32_t p = data[static_cast<size_t>(y) * iw + x];
      // A pixel's colour is ignored; its alpha becomes the key. Alpha 255 gives luma | 940 << 10,
      // and an all-zero pixel becomes the empty word.
      words.push_back(p != 0 ? luma | static_cast<uint32_t>(keyOfAlpha(p)) << 10 : kEmptyLabelPixel);
    }
    words.insert(words.end(), static_cast<size_t>(padding), 0);
  }
  return words;
}

std::vector<uint32_t> label_words(const mv_label& label, const Image& image) {
  return image_to_label_words(image, label.width, label.height, label.padding, label.color);
}

void row_bitmap_init(mv_row_bitmap* row, int width, int padding, int height) {
  row->width = std::max(width, 0);
  row->padding = std::max(padding, 0);
  row->height = std::max(height, 0);
  row_bitmap_clear(row);
}

void row_bitmap_clear(mv_row_bitmap* row) {
  // The padding words are filled with the empty pixel too, while image_to_label_words() pads with
  // 0.
  row->words.assign(static_cast<size_t>(row->width + row->padding) * static_cast<size_t>(row->height),
                    kEmptyLabelPixel);
  row->cursor = 0;
}

void row_bitmap_put(mv_row_bitmap* row, const uint32_t* pixels, int w, int h, int luma) {
  // With width 100 and cursor 90, a 20 pixel wide text keeps 10 and moves the cursor to 100. A
  // further text then has no room and draws nothing.
  const int room = std::max(row->width - row->cursor, 0);
  int keepW = w, keepH = h;
  if (row->cursor + w > row->width) {
    log_msg(LOG_WARNING, "Caption width truncated: %d,%d\n", w, room);
    keepW = room;
  }
  if (h > row->height) {
    log_msg(LOG_WARNING, "Caption height truncated: %d,%d\n", h, row->height);
    keepH = row->height;
  }
  const int stride = row->width + row->padding;
  const int top = (row->height - keepH) / 2;
  for (int y = 0; y < keepH; ++y) {
    for (int x = 0; x < keepW; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
      // Zero pixels leave the word already in the row.
      if (p == 0) continue;
      row->words[static_cast<size_t>(top + y) * stride + row->cursor + x] =
          static_cast<uint32_t>(luma & 0x3FF) | static_cast<uint32_t>(keyOfAlpha(p)) << 10;
    }
  }
  row->cursor += std::max(keepW, 0);
}

int render_row_text(mv_row_bitmap* row, const std::string& family, int size, uint32_t rgba, const std::string& text) {
  // Any failure ends here, before row_bitmap_put() has moved the cursor, so the row stays as it
  // was. The image must outlive the put, which reads its pixels directly.
  try {
    Image image = render_text(family, size, text);
    const int w = image_width(image), h = image_height(image);
    imlib_context_set_image(image.get());
    row_bitmap_put(row, imlib_image_get_data_for_reading_only(), w, h, lumaOfRgba(rgba));
    return 1;
  } catch (const std::exception& e) {
    log_msg(LOG_ERR, "%s\n", log_text(e.what()).c_str());
    return 0;
  }
}

std::vector<std::vector<uint32_t>> render_glyphs(const std::string& family, int size, int alpha, int height,
                                                 const std::vector<std::string>& texts, int* glyph_width) {
  Imlib_Font font = cachedFont(family, size);
  int tw = 0, th = 0;
  // The cell is measured with kFontFamily whatever family is drawn, so both fonts must load.
  if (!font || !cachedFont(kFontFamily, size)) throw std::runtime_error("Couldn't load font");
  measure_text(height, height, "0", kFontFamily, size, &tw, &th);
  // Cell width and top offset come from one "0" and are shared by all texts, which keeps them
  // lined up. The width is made even: 13 becomes 14. Wider glyphs are cut on the right.
  const int width = round_up(std::max(tw, 1), 2);
  if (glyph_width) *glyph_width = width;
  Image image = make_image(width, std::max(height, 1));
  std::vector<std::vector<uint32_t>> out;
  for (const std::string& text : texts) {
    prepare(image);
    imlib_context_set_blend(1);
    imlib_context_set_color(255, 255, 255, alpha);
    drawText(font, 0, (height - th) / 2, text);
    out.push_back(image_to_label_words(image, width, height, row_padding(width), 0xFFFFFFFF));
  }
  return out;
}

std::shared_ptr<clock_alphanum> build_glyph_set(const std::string& family, int size, int height, int edge_width) {
  auto set = std::make_shared<clock_alphanum>();
  set->height = height;
  set->edge_width = edge_width;
  set->font_size = size;
  const std::vector<std::string> texts = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":"};
  auto bitmaps = render_glyphs(family, size, 255, height, texts, &set->glyph_width);
  // The order of texts fixes the slots: "0" lands in 1 and ":" in 11.
  for (size_t i = 0; i < bitmaps.size(); ++i) set->bitmap[i + 1] = std::move(bitmaps[i]);
  // Edge rows are whole multiples of 96 words: an edge width of 100 takes 192.
  set->bitmap[0].assign(static_cast<size_t>(std::max(height, 0)) * static_cast<size_t>(round_up(std::max(edge_width, 0), 96)),
                        kEmptyLabelPixel);
  // Digits and colon first, the blank edge last.
  for (int slot : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}) {
    // Three words pack into 8 bytes: 96 x 40 = 3840 words need 10240 bytes, exactly 10 KiB. A
    // refused slot is logged and the set is still returned.
    if (ddr_alloc_clock(glyph_ddr_size(set->bitmap[slot].size()), &set->address[slot]) != 1)
      log_msg(LOG_WARNING, "%s - line %d: clock glyph segment full (font size %d, slot %d)\n", "imlib_handler",
              __LINE__, size, slot);
  }
  return set;
}

std::shared_ptr<clock_alphanum> get_glyph_set(const std::string& family, int size, int height, int edge_width) {
  // Held while building, so two callers with the same key cannot both build the set and take clock
  // segment space twice. If the build throws, nothing is stored and the next call tries again.
  std::lock_guard<std::mutex> lock(gGlyphMutex);
  auto key = std::make_tuple(family, size, height, edge_width);
  auto it = gGlyphSets.find(key);
  if (it != gGlyphSets.end()) return it->second;
  auto set = build_glyph_set(family, size, height, edge_width);
  gGlyphSets.emplace(std::move(key), set);
  return set;
}

void glyph_cache_clear() {
  std::lock_guard<std::mutex> lock(gGlyphMutex);
  // Drops the cache's own references; a set that a caller still holds lives until that caller lets
  // go.
  gGlyphSets.clear();
}

}  // namespace mvrender
