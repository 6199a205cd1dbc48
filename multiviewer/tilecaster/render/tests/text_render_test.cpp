/*
 * Checks how label, caption and clock glyph text becomes words for the board. Label text is drawn
 * into an Imlib2 image at a size that fits, then turned into words with luma in the low ten bits
 * and key in the ten above. Captions are added to a shared row at its cursor, and glyph sets get
 * addresses in DDR and are shared between equal requests. The tests run under a font root, and
 * read the captured log and standard output to see which size was chosen or why drawing failed.
 */
#include "multiviewer/tilecaster/render/TextRender.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/testing/FontRoot.h"
#include "platform/testing/ScratchRoot.h"

namespace mvrender {
namespace {

using testing::FontRoot;
using zorvix::testkit::LogCapture;

// GoogleTest builds a new fixture for each test, so the font root and the captured log start
// afresh. The members exist before SetUp runs, which lets it stop a test early when the fonts are
// absent.
class TextRender : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 7);
    ASSERT_TRUE(fonts_.ok()) << "Bitstream Vera fonts missing under " << testing::kHostVeraDir;
  }
  // The colour is opaque white, which is why drawn words are later expected to have luma 940.
  mv_label label(const std::string& text, int w, int h, int size) {
    mv_label l;
    l.text = text;
    l.width = w;
    l.height = h;
    l.padding = row_padding(w);
    l.font_size = size;
    l.color = 0xFFFFFFFF;
    return l;
  }
  FontRoot fonts_;
  LogCapture log_;
};

TEST_F(TextRender, LabelWordsCarryLumaAndKey) {
  Image image = make_image(4, 2);
  imlib_context_set_image(image.get());
  imlib_image_set_has_alpha(1);
  // Blending is off so that a fill stores its alpha as given: the transparent fill clears the
  // image, and 128 stays 128 instead of being mixed with what lies below.
  imlib_context_set_blend(0);
  imlib_context_set_color(0, 0, 0, 0);
  imlib_image_fill_rectangle(0, 0, 4, 2);
  imlib_context_set_color(255, 255, 255, 255);
  imlib_image_fill_rectangle(0, 0, 1, 1);
  imlib_context_set_color(255, 255, 255, 128);
  imlib_image_fill_rectangle(1, 0, 1, 1);
  // The label is one column narrower than the image, so column 3 is left out; 3 pixels and 93
  // padding words make a row of 96.
  const auto words = image_to_label_words(image, 3, 2, 93, 0xFFFFFFFF);
  ASSERT_EQ(words.size(), 96u * 2u);
  EXPECT_EQ(words[0], 940u | 940u << 10);
  // Alpha 128 gives 64 + 876 * 128 / 255, rounded to 504. The luma stays at 940, so a soft edge
  // changes the key alone.
  EXPECT_EQ(words[1], 940u | 504u << 10);
  EXPECT_EQ(words[2], kEmptyLabelPixel);
  EXPECT_EQ(words[3], 0u);  // padding
  EXPECT_EQ(words[96], kEmptyLabelPixel);
  // A red text colour keeps red's luma.
  EXPECT_EQ(image_to_label_words(image, 1, 1, 0, 0xFF0000FF)[0], 250u | 940u << 10);
  try {
    image_to_label_words(image, 5, 2, 0, 0xFFFFFFFF);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "img size cannot be smaller than label size");
  }
}

TEST_F(TextRender, WideTextIsFittedThenShrunkForHeight) {
  int tw = 0, th = 0;
  ASSERT_NE(measure_text(40, 400, "Camera Twelve", kFontFamily, 40, &tw, &th), -1);
  ASSERT_GT(tw, 0);
  // Half as wide as the text at 40: drawn at 20; too low for that: 12.
  int tw20 = 0, th20 = 0;
  measure_text(40, 400, "Camera Twelve", kFontFamily, 20, &tw20, &th20);
  // Rounding the half up keeps the ratio from falling below one half. A text 301 wide gets a label
  // of 151, and 40 * 151 / 301 is just over 20, where 150 would give 19.9. The height is one less
  // than size 20 needs, which forces the second step.
  mv_label l = label("Camera Twelve", (tw + 1) / 2, th20 - 1, 40);
  ::testing::internal::CaptureStdout();
  Image image = render_label_text(&l);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("** ADJUST FONT SIZE HORIZONTAL ** Orig=40, New=20"), std::string::npos) << out;
  EXPECT_NE(out.find("** ADJUST FONT SIZE VERTICAL ** Orig=40, New=12"), std::string::npos) << out;
  EXPECT_TRUE(log_.contains("label font_size=40, nsize=12, text=Camera Twelve"));
  EXPECT_EQ(image_width(image), (tw + 1) / 2);
  EXPECT_EQ(l.key_level, 4 * 255);
  EXPECT_EQ(l.chroma, 512u | 512u << 10);
  const auto words = label_words(l, image);
  size_t drawn = 0;
  // Padding words are 0 and untouched pixels have the empty value, so what remains was drawn by
  // the text.
  for (uint32_t w : words)
    if (w != kEmptyLabelPixel && w != 0) {
      ++drawn;
      ASSERT_EQ(w & 0x3FF, 940u);
    }
  EXPECT_GT(drawn, 0u);
}

TEST_F(TextRender, DisplayFontSizeIsKept) {
  mv_label l = label("A much longer text than fits", 40, 40, 12);
  // A set display size wins over fitting: the text is far too wide for 40 pixels, yet no
  // adjustment is printed.
  l.display_font_size = 30;
  ::testing::internal::CaptureStdout();
  Image image = render_label_text(&l);
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("ADJUST"), std::string::npos);
  EXPECT_TRUE(log_.contains("display_font_size=30, font_size=12, label_w=40"));
}

TEST_F(TextRender, ZeroWidthAndSizeZeroFail) {
  mv_label l = label("x", 0, 20, 12);
  EXPECT_THROW(render_label_text(&l), std::runtime_error);
  mv_label tiny = label("wide text", 1, 20, 12);  // fits to size 0: no font
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(render_label_text(&tiny), std::runtime_error);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(TextRender, CaptionRowsCutWhatDoesNotFit) {
  mv_row_bitmap row;
  row_bitmap_init(&row, 960, 0, 20);
  // From column 900 only 60 of the 100 columns fit, and 20 of the 30 lines.
  row.cursor = 900;
  std::vector<uint32_t> pixels(100 * 30, 0xFFFFFFFF);
  row_bitmap_put(&row, pixels.data(), 100, 30, 700);
  EXPECT_TRUE(log_.contains("Caption width truncated: 100,60"));
  EXPECT_TRUE(log_.contains("Caption height truncated: 30,20"));
  EXPECT_EQ(row.cursor, 960);
  EXPECT_EQ(row.words[899], kEmptyLabelPixel);
  // The luma is the 700 passed in and the key comes from the pixel's alpha, 255 giving 940.
  EXPECT_EQ(row.words[900], 700u | 940u << 10);
  EXPECT_EQ(row.words[19 * 960 + 959], 700u | 940u << 10);
  row_bitmap_put(&row, pixels.data(), 100, 30, 700);  // no room at all
  EXPECT_EQ(row.cursor, 960);

  row_bitmap_clear(&row);
  EXPECT_EQ(render_row_text(&row, kFontFamily, 14, 0xFFFFFFFF, "CC"), 1);
  EXPECT_GT(row.cursor, 0);
  EXPECT_EQ(render_row_text(&row, "Nofont/", 14, 0xFFFFFFFF, "CC"), 0);
  EXPECT_TRUE(log_.contains("Error loading font"));
}

TEST_F(TextRender, GlyphSetsAreSharedOnlyWhenTheyMatch) {
  // The map must be fresh, because the address expected below is that of the first glyph set
  // placed in it.
  ddr_map_init();
  auto a = get_glyph_set(kFontFamily, 40, 50, 30);
  ASSERT_TRUE(a);
  // Addresses count 32-bit words, so the byte address is divided by 4.
  EXPECT_EQ(a->address[1], 0xA000000u / 4);
  EXPECT_EQ(a->bitmap[0].size(), 50u * 96u);
  EXPECT_EQ(a->bitmap[1].size(), static_cast<size_t>(50 * (a->glyph_width + row_padding(a->glyph_width))));
  EXPECT_EQ(a->glyph_width % 2, 0);
  // Slots 1 to 11 lie back to back and slot 0 follows slot 11, so each end must equal the next
  // start.
  for (int slot = 1; slot < 12; ++slot)
    EXPECT_EQ(a->address[slot] + glyph_ddr_size(a->bitmap[slot].size()) / 4,
              slot < 11 ? a->address[slot + 1] : a->address[0]);
  EXPECT_EQ(get_glyph_set(kFontFamily, 40, 50, 30), a);
  auto taller = get_glyph_set(kFontFamily, 40, 60, 30);
  EXPECT_NE(taller, a);
  EXPECT_EQ(taller->bitmap[1].size() / static_cast<size_t>(taller->glyph_width + row_padding(taller->glyph_width)),
            60u);
  EXPECT_NE(get_glyph_set(kFontFamily, 40, 50, 100), a);
}

// Does not use the fixture, whose SetUp would fail without fonts.
TEST(TextRenderNoFonts, MissingFontFolderDrawsNothing) {
  log_open("tctest", 0, LOG_LOCAL6, 7);
  LogCapture log;
  FontRoot none(false);
  mv_label l;
  l.text = "Studio";
  l.width = 100;
  l.height = 20;
  l.font_size = 12;
  try {
    render_label_text(&l);
    FAIL() << "drew without a font";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Couldn't load font");
  }
  int tw = 0, th = 0;
  EXPECT_EQ(measure_text(20, 100, "x", kFontFamily, 12, &tw, &th), -1);
  EXPECT_TRUE(log.contains("Imlib2: Unable to load font"));
}

}  // namespace
}  // namespace mvrender
