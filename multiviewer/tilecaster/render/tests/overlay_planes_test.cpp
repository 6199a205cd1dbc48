// The overlay planes of a completed layout: border frames, meter bars and
// their levels and colours, meter channel slots, label and caption indexes.
#include "multiviewer/tilecaster/render/OverlayPlanes.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/RleBitmap.h"

namespace mvrender {
namespace {

// A layout with nothing but a raster size, to which each test adds the objects it needs.
mv_layout raster(int w, int h) {
  mv_layout l;
  l.width = w;
  l.height = h;
  return l;
}

// A meter 100 rows high with five bars 4 wide and 2 apart.
mv_audio_meter fiveBars(int x, int y) {
  // The width is not set here; a test that asks about points inside the meter's rectangle has to
  // supply it.
  mv_audio_meter m;
  m.x = x;
  m.y = y;
  m.height = 100;
  m.bar_width = 4;
  m.channel_space = 2;
  m.channels = {1, 2, 3, 4, 5};
  return m;
}

// Values are stored row by row. The caller must keep x and y inside the raster, as nothing is
// checked here.
uint32_t at(const mv_index_map& m, int x, int y) { return m.values[static_cast<size_t>(y) * m.width + x]; }

TEST(GraphicsPlane, ABorderOfLineFourFramesTheRaster) {
  mv_layout l = raster(1920, 1080);
  l.borders.push_back({0, 0, 0, 1920, 1080, 4, 0xFFFFFFFF});
  const mv_index_map m = graphics_plane_map(l, {});
  // The line lies inside the border's rectangle: rows 0 to 3 and 1076 to 1079, and likewise
  // columns 0 to 3 and 1916 to 1919. The value 1 is the index of the first border, and the
  // interior stays kNoObject.
  for (const int y : {0, 3, 1076, 1079})
    for (const int x : {0, 960, 1919}) EXPECT_EQ(at(m, x, y), 1u) << x << "," << y;
  for (const int y : {4, 500, 1075}) {
    for (const int x : {0, 3, 1916, 1919}) EXPECT_EQ(at(m, x, y), 1u) << x << "," << y;
    for (const int x : {4, 960, 1915}) EXPECT_EQ(at(m, x, y), kNoObject) << x << "," << y;
  }
  // With the overlap the applied width replaces the slot's.
  const mv_index_map wide = graphics_plane_map(l, {1, 8, 0, 0});
  EXPECT_EQ(at(wide, 7, 500), 1u);
  EXPECT_EQ(at(wide, 8, 500), kNoObject);
}

TEST(GraphicsPlane, MeterRowLevelsAndTheirColourPairs) {
  mv_audio_meter meter;
  for (int i = 0; i < 6; ++i) meter.colour_index[i] = 10 + i;  // alert lo/hi, warning lo/hi, normal lo/hi
  struct Row {
    int offset, level, std, lo;
  };
  // The level falls from 255 in the top row to 0 in the bottom one and selects a colour pair: 10
  // for alert, 12 for warning, 14 for normal. The std argument moves the limits, so the same level
  // 175 is warning under 0 and normal under 1.
  for (const Row& r : {Row{0, 255, 0, 10}, Row{17, 209, 0, 12}, Row{30, 175, 0, 12}, Row{30, 175, 1, 14},
                       Row{99, 0, 0, 14}}) {
    EXPECT_EQ(meter_row_level(100, r.offset), r.level) << r.offset;
    int hi = 0, lo = 0;
    meter_row_colours(meter, r.level, r.std, &hi, &lo);
    EXPECT_EQ(lo, r.lo) << r.offset << " std " << r.std;
    EXPECT_EQ(hi, r.lo + 1);
  }
}

TEST(PointQueries, RectanglesMetersAndLabelGroups) {
  // Right and bottom edges are exclusive: x runs from 10 to 39 and y from 20 to 59.
  const mv_index_rect rect{10, 20, 30, 40, 7};
  const std::pair<std::pair<int, int>, uint32_t> rects[] = {
      {{10, 20}, 7}, {{39, 59}, 7}, {{40, 20}, kOutsideObject}, {{9, 20}, kOutsideObject}, {{10, 60}, kOutsideObject}};
  for (const auto& [xy, index] : rects) EXPECT_EQ(rect_index_at(rect, xy.first, xy.second), index) << xy.first << "," << xy.second;

  // Bars at 100, 106, 114, 120 and 130.
  mv_audio_meter meter = fiveBars(100, 50);
  // Makes the meter cover x 100 to 139. The last bar ends at 133, so 139 is inside the meter but
  // on no bar, while 140 is outside. The two cases give different results.
  meter.width = 40;
  for (int i = 0; i < 6; ++i) meter.colour_index[i] = i;  // alert lo/hi, warning lo/hi, normal lo/hi
  struct Pixel {
    int x, y;
    uint32_t index, w1, w2;
  };
  // On a bar, the low bits of the first word hold the bar number counted from 0. The second word
  // packs the level from bit 10, the hi colour from bit 5 and the lo colour from bit 0. At y 80
  // the offset is 30, which gives level 175 and the warning pair 3 and 2.
  const Pixel pixels[] = {
      {100, 50, 992, 0x40100, 0x40000 | 255 << 10 | 1 << 5 | 0},  // top row: level 255, alert
      {121, 80, 992, 0x40103, 0x40000 | 175 << 10 | 3 << 5 | 2},  // offset 30: level 175, warning
      {133, 149, 992, 0x40104, 0x40000 | 0 << 10 | 5 << 5 | 4},   // bottom row: level 0, normal
      {104, 60, kNoObject, 0, 0},                                  // between bars 0 and 1
      {112, 60, kNoObject, 0, 0},                                  // the pair gap after bar 1
      {139, 60, kNoObject, 0, 0},                                  // right of the last bar
      {99, 60, kOutsideObject, 0, 0},
      {140, 60, kOutsideObject, 0, 0},
      {120, 150, kOutsideObject, 0, 0},
  };
  for (const Pixel& p : pixels) {
    // Reset for every pixel, so a point that hits no bar must leave both words at zero.
    uint32_t words[2] = {0, 0};
    EXPECT_EQ(meter_pixel_words(meter, p.x, p.y, words), p.index) << p.x << "," << p.y;
    EXPECT_EQ(words[0], p.w1) << p.x << "," << p.y;
    EXPECT_EQ(words[1], p.w2) << p.x << "," << p.y;
  }

  mv_layout layout;
  layout.pips.resize(2);
  layout.pips[0].group = "g1";
  layout.pips[1].group = "g2";
  mv_label label;
  label.group = "g2";
  // The PiP argument is an index into layout.pips. An index past the end or below zero gives 0 and
  // is not used to look up a PiP.
  for (const auto& [pip, in] : {std::pair{1, 1}, {0, 0}, {2, 0}, {-1, 0}})
    EXPECT_EQ(label_in_pip_group(label, layout, pip), in) << pip;
}

TEST(GraphicsPlane, BarsGapTwoAfterEverySecondAndFourAfterEveryFourth) {
  mv_layout l = raster(200, 120);
  const mv_audio_meter m = fiveBars(10, 10);
  // A bar and its space take 6 columns. The pair gap moves the third bar from 22 to 24, and the
  // gap after the fourth moves the fifth from 36 to 40.
  EXPECT_EQ(meter_bar_starts(m), (std::vector<int>{10, 16, 24, 30, 40}));
  l.meters.push_back(m);
  const mv_index_map map = graphics_plane_map(l, {});
  const uint32_t top = at(map, 24, 10);
  // The top bit tells a meter code from a plain object index, so it must be tested before the code
  // is split.
  ASSERT_TRUE(top & 0x80000000u);
  const MeterFields f = meter_code_split(top);
  EXPECT_EQ(f.channel, 2);
  EXPECT_EQ(f.level, 255);
  EXPECT_EQ(at(map, 28, 10), kNoObject);  // the space between bars
  // The last column and last row of the fifth bar; one row further down there is nothing.
  EXPECT_EQ(meter_code_split(at(map, 43, 109)).level, 0);
  EXPECT_EQ(at(map, 43, 110), kNoObject);
}

TEST(GraphicsPlane, LabelsAloneNeedNoGraphicsPlane) {
  mv_layout l = raster(1920, 1080);
  l.labels.resize(3);
  l.borders.push_back({0, 0, 0, 100, 100, 0, 0});  // no line
  EXPECT_FALSE(graphics_plane_needed(l));
  // The return value 1 with an empty plane means there was nothing to draw. A border without line
  // width does not count as an object, but one tally dot is enough.
  EXPECT_EQ(build_graphics_plane(&l, {}), 1);
  EXPECT_TRUE(l.graphics_plane.empty());
  l.tally_dots.resize(1);
  EXPECT_TRUE(graphics_plane_needed(l));
}

TEST(MeterChannels, TwoMetersOfOnePipOnHeadSevenOfAType3Frame) {
  log_open("tctest", 0, LOG_LOCAL6, 7);
  mv_layout l = raster(1920, 1080);
  for (int n = 1; n <= 3; ++n) {
    mv_pip p;
    p.num = n;
    p.group = "g" + std::to_string(n);
    l.pips.push_back(p);
  }
  for (int k = 0; k < 2; ++k) {
    mv_audio_meter m;
    m.group = "g3";
    // Both meters list the same channel numbers, yet their slots must differ.
    m.channels = {1, 2, 3, 4, 5, 6, 7, 8};
    l.meters.push_back(m);
  }
  assign_meter_channels(&l, 7, 3, 0);
  int expected = 0;
  for (const mv_audio_meter& m : l.meters)
    for (const mv_meter_channel& c : m.slots) {
      // Numbering continues from the first meter into the second because they share a group, so
      // the second starts at 0x6000 + 136.
      EXPECT_EQ(c.slot, 0x6000 + 128 + expected);
      EXPECT_EQ(c.running, expected);
      ++expected;
    }
  EXPECT_EQ(expected, 16);
  // Slot 0x6000 + 130 is the third channel of the first meter. A slot that no meter owns is
  // refused with -1.
  EXPECT_EQ(set_channel_level(&l, 0x6000 + 130, 77), 0);
  EXPECT_EQ(l.meters[0].slots[2].level, 77);
  EXPECT_EQ(set_channel_level(&l, 5, 1), -1);
}

TEST(LabelPlane, LabelsThenCaptionRowsTakeConsecutiveIndexes) {
  mv_layout l = raster(400, 300);
  mv_label a, b;
  a.x = 0, a.y = 0, a.width = 50, a.height = 20;
  b.x = 390, b.y = 0, b.width = 50, b.height = 20;  // past the raster: not drawn
  l.labels = {a, b};
  mv_caption_box box;
  box.x = 10, box.y = 100, box.width = 100, box.height = 90;
  box.rows.resize(3);
  l.captions.push_back(box);
  const mv_index_map m = label_plane_map(&l);
  EXPECT_EQ(at(m, 49, 19), 1u);
  EXPECT_EQ(at(m, 395, 5), kNoObject);
  // The undrawn second label still uses up index 2, so the caption starts at 3. Its 90 rows of
  // pixels are split among three text rows, 30 each, starting at y 100, 130 and 160.
  EXPECT_EQ(at(m, 10, 100), 3u);
  EXPECT_EQ(at(m, 10, 130), 4u);
  EXPECT_EQ(at(m, 109, 189), 5u);
  // The index is also written back into the caption row, which is why the function takes the
  // layout by pointer.
  EXPECT_EQ(l.captions[0].rows[2].address, 5);
}

}  // namespace
}  // namespace mvrender
