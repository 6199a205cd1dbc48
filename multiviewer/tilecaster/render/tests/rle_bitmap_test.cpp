/*
 * Checks the run-length coding of index maps: a map is filled, getRLEBitmap turns it into run
 * words, and these are compared with values worked out by hand or decoded again. A plain run word
 * holds its length from bit 10 up and the index in the low ten bits; an end marker and zero
 * padding follow the runs. The random round trip chains coding, pack20, unpack20 and rle_extract,
 * while the small tests pin the edges of drawing, packing and buffer sizes.
 */
#include "multiviewer/tilecaster/render/RleBitmap.h"

#include <gtest/gtest.h>

#include <random>

namespace mvrender {
namespace {

// Stops at the end marker, because the padding behind it would otherwise be taken for runs.
std::vector<uint32_t> runsOf(const std::vector<uint32_t>& stream) {
  std::vector<uint32_t> runs;
  for (uint32_t w : stream) {
    if (w == kRleEndMarker) break;
    runs.push_back(w);
  }
  return runs;
}

TEST(RleBitmap, LongRunsAreCutAndTheStreamPadded) {
  mv_index_map map;
  index_map_init(&map, 64, 32, 1007);
  const auto s = getRLEBitmap(map, kRunMaxGraphics);
  ASSERT_EQ(s.size(), 1024u);
  // 0xFFBEF is 1022 << 10 | 1007, so the 64 * 32 = 2048 pixels come out as 1022 + 1022 + 4.
  EXPECT_EQ(s[0], 0xFFBEFu);
  EXPECT_EQ(s[1], 0xFFBEFu);
  EXPECT_EQ(s[2], 0x13EFu);
  EXPECT_EQ(s[3], kRleEndMarker);
  for (size_t i = 4; i < s.size(); ++i) ASSERT_EQ(s[i], 0u) << i;
}

TEST(RleBitmap, ALastRunOfIndexZeroIsKept) {
  mv_index_map map;
  index_map_init(&map, 10, 1, 0);
  fill_rect(&map, 0, 0, 4, 1, 5);
  EXPECT_EQ(runsOf(getRLEBitmap(map, kRunMaxLabels)), (std::vector<uint32_t>{4 << 10 | 5, 6 << 10}));
}

TEST(RleBitmap, MeterRunsTakeThreeWords) {
  mv_index_map map;
  index_map_init(&map, 5, 1, meter_code(0x123, 200, 7, 6));
  // The first word is 5 << 10 | 992, the run length; the last carries level 200 from bit 10 and 7
  // << 5 | 6 below it.
  EXPECT_EQ(runsOf(getRLEBitmap(map, kRunMaxLabels)), (std::vector<uint32_t>{0x17E0, 0x40523, 0x720E6}));
  const MeterFields f = meter_code_split(meter_code(0x7FF, 255, 31, 1));
  EXPECT_EQ(f.channel, 0x7FF);
  EXPECT_EQ(f.level, 255);
  EXPECT_EQ(f.hi, 31);
  EXPECT_EQ(f.lo, 1);
}

TEST(RleBitmap, RectanglesOutsideTheMapDrawNothing) {
  mv_index_map map;
  index_map_init(&map, 8, 8, 0);
  // Column 4 plus width 5 ends one column past the map: the rectangle is dropped whole, not
  // clipped.
  fill_rect(&map, 4, 4, 5, 1, 9);
  frame_rect(&map, -1, 0, 2, 2, 1, 9);
  for (uint32_t v : map.values) ASSERT_EQ(v, 0u);
  frame_rect(&map, 1, 1, 4, 4, 1, 3);
  EXPECT_EQ(map.values[1 * 8 + 1], 3u);
  EXPECT_EQ(map.values[2 * 8 + 2], 0u);  // inside the outline
  EXPECT_EQ(map.values[2 * 8 + 4], 3u);
  EXPECT_EQ(map.values[4 * 8 + 3], 3u);
}

TEST(RleBitmap, PackingThreeEntriesIntoTwoWords) {
  const uint32_t three[] = {0x12345, 0xABCDE, 0x0F0F0};
  const auto p = pack20(three, 3);
  ASSERT_EQ(p.size(), 1024u);
  // The middle entry is split: its low ten bits, 0x0DE, go to bits 20 to 29 here and its high ten,
  // 0x2AF, to the bottom of the next word.
  EXPECT_EQ(p[0], 0x0DE12345u);
  EXPECT_EQ(p[1], 0x03C3C2AFu);
  const uint32_t four[] = {1, 2, 3, 4};
  const auto q = pack20(four, 4);
  ASSERT_EQ(q.size(), 1024u);
  EXPECT_EQ(q[2], 4u);
  EXPECT_EQ(q[3], 0u);
  for (size_t i = 4; i < q.size(); ++i) ASSERT_EQ(q[i], 0u);
  EXPECT_EQ(pack20(nullptr, 0).size(), 0u);
  // 1536 entries fill 1024 words exactly, so one more costs a second block of 1024.
  std::vector<uint32_t> many(1537, 0xFFFFF);
  EXPECT_EQ(pack20(many.data(), many.size()).size(), 2048u);
}

TEST(RleBitmap, RandomMapsRoundTrip) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    mv_index_map map;
    const int w = 1 + static_cast<int>(rng() % 300), h = 1 + static_cast<int>(rng() % 40);
    index_map_init(&map, w, h, rng() % 4);
    for (int i = 0; i < 30; ++i) {
      const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
      fill_rect(&map, x, y, static_cast<int>(rng() % (w - x + 1)), static_cast<int>(rng() % (h - y + 1)),
                rng() % 4);
    }
    const size_t pixels = map.values.size();
    const auto stream = getRLEBitmap(map, round % 2 ? kRunMaxLabels : kRunMaxGraphics);
    const auto runs = runsOf(unpack20(pack20(stream.data(), stream.size()), stream.size()));
    // Each source pixel holds its own position, so rle_extract must return exactly the positions
    // where the map has that index.
    std::vector<uint32_t> source(pixels);
    for (size_t i = 0; i < pixels; ++i) source[i] = static_cast<uint32_t>(i);
    size_t covered = 0;
    for (uint32_t r : runs) covered += r >> 10;
    ASSERT_EQ(covered, pixels);
    for (uint32_t index = 0; index < 4; ++index) {
      std::vector<uint32_t> expected;
      for (size_t i = 0; i < pixels; ++i)
        if (map.values[i] == index) expected.push_back(static_cast<uint32_t>(i));
      ASSERT_EQ(rle_extract(source, runs, index), expected) << round << " " << index;
    }
  }
}

TEST(RleBitmap, ResizeToZeroLeavesTheBuffer) {
  std::vector<uint32_t> b(5, 1);
  resize_buffer(&b, 0);
  EXPECT_EQ(b.size(), 5u);
  resize_buffer(&b, 7);
  EXPECT_EQ(b.size(), 7u);
  const std::string t = time_of_day_text();
  ASSERT_EQ(t.size(), 12u) << t;
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[8], '.');
}

}  // namespace
}  // namespace mvrender
