/*
 * Checks the scaler's size table, filter design and geometry, then the register values that
 * scaler_program writes. The filter tests compute a geometry first and pass it to scaler_filter,
 * as the filter is chosen from both the parameters and the geometry. The programming tests let a
 * RecordingLink take the writes and read them back by link, device, block and register. Expected
 * values are worked out from the source and target sizes.
 */
#include "multiviewer/tilecaster/render/Scaler.h"

#include <gtest/gtest.h>

#include "multiviewer/cardlib/testing/RecordingLink.h"

namespace mvrender {
namespace {

using zorvix::cardtest::RecordingLink;

TEST(Scaler, SizeTable) {
  EXPECT_EQ(scaler_size(4).width, 480);
  EXPECT_EQ(scaler_size(4).height, 270);
  EXPECT_STREQ(scaler_size_text(4), "480x270");
  EXPECT_STREQ(scaler_size_text(8), "960x540");
  // An unknown code has an empty size, yet its text falls back to 480x270, so the text cannot tell
  // whether a code is valid.
  EXPECT_EQ(scaler_size(9).width, 0);
  EXPECT_EQ(scaler_size(9).height, 0);
  EXPECT_STREQ(scaler_size_text(9), "480x270");
  EXPECT_STREQ(scaler_size_text(-1), "480x270");
  // The inset comes off both sides: 960 - 2 * 2 = 956.
  EXPECT_EQ(scaler_size_inset(scaler_size(8), 2).width, 956);
}

TEST(Scaler, FilterTypeFollowsTheStepAndTheTapLimit) {
  scaler_tables_fill();
  struct Case {
    int d, D, maxMultiplier, type, taps, phases;
    double cutoff;
  };
  // The cutoff is target over source, held at 0.9999 when not shrinking: 480 / 720 = 0.6667. Taps
  // times phases stays 256, so 16 taps leave 16 phases and 32 taps leave 8. A multiplier limit of
  // 1 keeps 8 taps even at a step of 4.
  const Case cases[] = {
      {1920, 960, 4, 2, 16, 16, 0.5},   {1920, 480, 4, 3, 32, 8, 0.25},  {1920, 960, 1, 1, 8, 32, 0.5},
      {1920, 480, 1, 1, 8, 32, 0.25},   {720, 480, 4, 1, 8, 32, 0.6667}, {480, 960, 4, 0, 8, 32, 0.9999},
      {1920, 1920, 4, 1, 8, 32, 0.9999},
  };
  for (const Case& c : cases) {
    ScalerParams p{c.d, c.D};
    p.max_tap_multiplier = c.maxMultiplier;
    ScalerGeometry g;
    ASSERT_EQ(scaler_geometry(true, c.d, c.D, p.zoom, p.P, p.T, &g), 0);
    ScalerFilter f;
    ASSERT_EQ(scaler_filter(true, p, g, &f), 0) << c.d << "->" << c.D;
    EXPECT_EQ(f.type, c.type) << c.d << "->" << c.D;
    EXPECT_EQ(f.taps, c.taps);
    EXPECT_EQ(f.phases, c.phases);
    EXPECT_NEAR(f.cutoff, c.cutoff, 0.0001);
    for (int ph = 0; ph < f.phases; ++ph) {
      int sum = 0;
      for (int t = 0; t < f.taps; ++t) sum += f.coefs[ph * f.taps + t];
      // The sum must be exact, not near: a phase that summed differently would change the
      // brightness of the pixels it makes.
      ASSERT_EQ(sum, 32768) << c.d << "->" << c.D << " phase " << ph;
    }
  }
  // Every window gives normalised phases.
  for (int w = 0; w <= 5; ++w) {
    int32_t coefs[256];
    ASSERT_EQ(design_coefficients(0.5, w, 16, 16, coefs), 0) << w;
    for (int ph = 0; ph < 16; ++ph) {
      int sum = 0;
      for (int t = 0; t < 16; ++t) sum += coefs[ph * 16 + t];
      EXPECT_EQ(sum, 32768) << "window " << w;
    }
  }
}

TEST(Scaler, GeometryRefusesEmptyWindows) {
  ScalerGeometry g;
  EXPECT_NE(scaler_geometry(true, 0, 480, 131072, 65536, 0, &g), 0);
  EXPECT_NE(scaler_geometry(true, 1920, 0, 131072, 65536, 0, &g), 0);
}

// 1920x1080 into 960x540 on scaler 0, worked out by hand: S = 2.0, O = 0,
// targets 0..959 and 0..539 from sources 0..1919 and 0..1079, the first
// target centre at source 0.5.
TEST(Scaler, ProgrammingWritesTheHandWorkedGeometry) {
  // The link is not passed to scaler_program; it has to exist before the call to record the
  // writes.
  RecordingLink link;
  const qsli_dev devices[2] = {{3, 0, 0}, {3, 1, 0}};
  ASSERT_EQ(scaler_program(devices, 2, 0, 960, 540, false), 0);
  for (int dev = 0; dev < 2; ++dev) {
    // 0x2000 is the step 2.0 with 12 fraction bits, and 0x800 the first centre, 0.5. Register 48
    // is 3 << 4, row 3 of the horizontal set; the vertical set starts five rows later, hence 128.
    EXPECT_EQ(link.reg(3, dev, 63, 48 + 0), 0x2000u);
    EXPECT_EQ(link.reg(3, dev, 63, 48 + 1), 0x800u);
    EXPECT_EQ(link.reg(3, dev, 63, 48 + 2), 1919u);
    EXPECT_EQ(link.reg(3, dev, 63, 48 + 3), 959u);
    EXPECT_EQ(link.reg(3, dev, 63, 128 + 0), 0x2000u);
    EXPECT_EQ(link.reg(3, dev, 63, 128 + 1), 0x800u);
    EXPECT_EQ(link.reg(3, dev, 63, 128 + 2), 1079u);
    EXPECT_EQ(link.reg(3, dev, 63, 128 + 3), 539u);
    // 960 pixels make ten blocks of 96, times 540 lines.
    EXPECT_EQ(link.reg(3, dev, 62, 0), 10u * 540u);
    // SD rows: 960 - 540 * 4 / 3 = 240, so the active width starts at 120.
    EXPECT_EQ(link.reg(3, dev, 62, 4), 120u);
  }
  // Each row: offsets (SD), two geometry blocks, two coefficient blocks, the size.
  size_t coefficientBlocks = 0;
  for (const auto& t : link.writes()) {
    ASSERT_EQ(t.link, 3);
    if (t.words.size() == 128) ++coefficientBlocks;
  }
  // Five rows, two axes and two devices give 20 blocks.
  EXPECT_EQ(coefficientBlocks, 5u * 2u * 2u);
  link.clear();
  ASSERT_EQ(scaler_program(devices, 1, 3, 480, 270, true), 0);
  // With the last argument true the offset is 0; scaler 3 has its offset in register 4 + 3.
  EXPECT_EQ(link.reg(3, 0, 62, 7), 0u);
  EXPECT_EQ(link.reg(3, 0, 62, 3), 5u * 270u);
  EXPECT_EQ(scaler_block_reset(&devices[1]), 1);
  EXPECT_EQ(link.reg(3, 1, 80, 0), 0u);
}

TEST(Scaler, StandardDefinitionRowsKeepFourByThree) {
  RecordingLink link;
  const qsli_dev device{1, 0, 0};
  ASSERT_EQ(scaler_program(&device, 1, 1, 480, 270, false), 0);
  // 270 * 4 / 3 = 360 active pixels leave 120 of the 480, half of them on the left.
  EXPECT_EQ(link.reg(1, 0, 62, 5), 60u);
  // Row 0 (720x576) is scaled into 360 wide: ceil(360 / 96) blocks.
  ScalerGeometry g;
  ASSERT_EQ(scaler_geometry(true, 720, 360, 131072, 65536, 0, &g), 0);
  EXPECT_EQ(g.tgt_size, 360);
  EXPECT_EQ(link.reg(1, 0, 63, (0 << 4 | 1 << 2) + 3), static_cast<uint32_t>(g.tgt_init << 12 | g.tgt_last));
}

}  // namespace
}  // namespace mvrender
