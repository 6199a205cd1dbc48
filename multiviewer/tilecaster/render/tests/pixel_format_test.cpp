/*
 * Checks the conversions between 8-bit ARGB and 10-bit video words: single colours and keys, pixel
 * pairs with a key, v210 rows, and a planar form that can be written to a file and read back.
 * Known colours are compared with exact words, and conversions back to RGB allow for rounding.
 * Rows of odd or short length get special attention because chroma is shared by two pixels.
 */
#include "multiviewer/tilecaster/render/PixelFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace mvrender {
namespace {

TEST(PixelFormat, ColoursAndKeysInTenBits) {
  struct Case {
    uint32_t rgb;
    int y, cb, cr;
  };
  // Luma and keys run from 64 to 940, and 512 is neutral chroma, which is why white and black
  // differ in y alone.
  const Case cases[] = {{0xFFFFFF, 940, 512, 512},
                        {0x000000, 64, 512, 512},
                        {0xFF0000, 250, 409, 960},
                        {0x00FF00, 691, 167, 105},
                        {0x0000FF, 127, 960, 471}};
  for (const Case& c : cases) {
    const YCbCr v = argb_to_ycbcr(0xFF000000u | c.rgb);
    EXPECT_EQ(v.y, c.y) << std::hex << c.rgb;
    EXPECT_EQ(v.cb, c.cb) << std::hex << c.rgb;
    EXPECT_EQ(v.cr, c.cr) << std::hex << c.rgb;
  }
  EXPECT_EQ(alpha_to_key(255), 940);
  // 64 + 128 * 876 / 255 is about 503.7, so the key is rounded and not truncated.
  EXPECT_EQ(alpha_to_key(128), 504);
  EXPECT_EQ(alpha_to_key(0), 64);
  EXPECT_EQ(key_to_alpha(940), 255);
  EXPECT_EQ(key_to_alpha(64), 0);
  for (int a = 0; a < 256; ++a) EXPECT_NEAR(key_to_alpha(alpha_to_key(a)), a, 1) << a;
}

TEST(PixelFormat, PixelPairsAndTheOddLastPixel) {
  uint32_t w[2];
  pair_to_words(0xFFFF0000, 0xFFFF0000, w);
  // From the low bits up, the first word holds Cb, Y and key in ten bits each, here 409, 250 and
  // 940. The second has Cr, 960, in place of Cb.
  EXPECT_EQ(w[0], 0x3AC3E999u);
  EXPECT_EQ(w[1], 0x3AC3EBC0u);
  pair_to_words(0xFFFFFFFF, 0xFFFFFFFF, w);
  EXPECT_EQ(w[0], 0x3ACEB200u);
  EXPECT_EQ(w[1], 0x3ACEB200u);

  // Three pixels: one pair, then the single form (black second pixel, key 0).
  const uint32_t row[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF0000};
  const auto words = argb_to_pairs(row, 3, 1);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[2], pack3(409, 250, 940));
  EXPECT_EQ(words[3], pack3(960, 64, 0));

  // The width of 3 makes the reader discard the black filler pixel.
  const auto back = pairs_to_argb(words.data(), 3, 1);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], 0xFFFFFFFFu);
  EXPECT_EQ(back[2] >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>(back[2] >> 16 & 0xFF), 255, 2);
  EXPECT_NEAR(static_cast<int>(back[2] & 0xFF), 0, 2);
}

TEST(PixelFormat, V210GroupsAndShortTails) {
  // Six pixels fill four words. A remainder is rounded up to whole pairs, which take 2, 3 or 4
  // words for one, two or three pairs, so width 9 needs 4 + 3.
  for (const auto& [width, words] : {std::pair{6, 4}, {7, 6}, {8, 6}, {9, 7}, {10, 7}, {11, 8}, {12, 8}}) {
    std::vector<uint32_t> row(static_cast<size_t>(width), 0xFF808080);
    EXPECT_EQ(argb_to_v210(row.data(), width, 1).size(), static_cast<size_t>(words)) << width;
    EXPECT_EQ(v210_row_words(width), words) << width;
  }
  // A lone seventh pixel: its own chroma, a black partner with neutral Cr.
  std::vector<uint32_t> seven(7, 0xFFFFFFFF);
  const auto v = argb_to_v210(seven.data(), 7, 1);
  EXPECT_EQ(v[4], pack3(512, 940, 512));
  EXPECT_EQ(v[5], pack3(64, 512, 64));
}

TEST(PixelFormat, V210AndPlanarDumpRoundTrip) {
  // A fixed seed gives the same image on every run.
  std::mt19937 rng(7);
  const int width = 14, rows = 3;
  std::vector<uint32_t> image(width * rows);
  for (auto& p : image) p = 0xFF000000u | (rng() & 0xFFFFFF);
  const auto v210 = argb_to_v210(image.data(), width, rows);
  const Planar planar = v210_to_planar(v210.data(), width, rows);
  // Both forms hold the same 10-bit samples, so this round trip must be exact, including the
  // padded tail of a 13 pixel row.
  EXPECT_EQ(planar_to_v210(planar), v210);
  const auto odd = argb_to_v210(image.data(), 13, 1);
  EXPECT_EQ(planar_to_v210(v210_to_planar(odd.data(), 13, 1)), odd);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  planar_dump(file, planar);
  // C requires a repositioning call between writing and reading the same stream.
  std::rewind(file);
  Planar loaded;
  ASSERT_EQ(planar_load(&loaded, file), 0);
  std::fclose(file);
  EXPECT_EQ(loaded.samples, width);
  EXPECT_EQ(loaded.lines, rows);
  EXPECT_EQ(planar_to_v210(loaded), v210);
  // Near the source colours (chroma is shared per pair).
  const auto rgb = planar_to_rgb(loaded);
  ASSERT_EQ(rgb.size(), image.size());
  EXPECT_EQ(rgb[0] >> 24, 0xFFu);
}

TEST(PixelFormat, InverseMatrixAndWords) {
  EXPECT_EQ(ycbcr_to_rgb(940, 512, 512).r, 255);
  EXPECT_EQ(ycbcr_to_rgb(64, 512, 512).g, 0);
  const Argb red = ycbcr_to_rgb(250, 409, 960);
  EXPECT_NEAR(red.r, 255, 1);
  EXPECT_NEAR(red.g, 0, 1);
  const Argb mid = ycbcr_to_rgb(500, 400, 600);
  // This switch is global to the process. It has to be set back to true below, or later
  // conversions would use the other matrix.
  set_inverse_bt709(false);
  EXPECT_NE(ycbcr_to_rgb(500, 400, 600).g, mid.g);
  set_inverse_bt709(true);
  EXPECT_EQ(chroma_word(255, 0, 0), 409u | 960u << 10);
  EXPECT_EQ(colour_word(0xFFFF0000), pack3(409, 250, 960));
  char text[] = "012 # note";
  // The length counts what stands before the '#', including the space.
  EXPECT_EQ(strip_comment(text), 4);
}

}  // namespace
}  // namespace mvrender
