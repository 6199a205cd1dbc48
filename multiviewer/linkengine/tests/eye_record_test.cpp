// Eye records: the scan's walk over the grid, the inner eye and the text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "multiviewer/linkengine/EyeRecord.h"

namespace {

// The zero fill puts v and the stored cells at 0, so a test sets only the fields it cares about.
std::unique_ptr<eye_record> record(int mode, int lo, int hi, int step, int v_step = 2, int v_steps = 11) {
  auto r = std::make_unique<eye_record>();
  std::memset(r.get(), 0, sizeof *r);
  r->mode = mode;
  r->h = r->h_lo = lo;
  r->h_hi = hi;
  r->h_step = step;
  r->v_step = v_step;
  r->v_steps = v_steps;
  r->v_sign = 1;
  return r;
}

// Returns the number of the call that first reports completion; the limit turns an endless scan
// into -1 instead of a hang.
int stepsToComplete(eye_record* r, int limit = 100000) {
  for (int n = 1; n <= limit; ++n)
    if (eye_step(r)) return n;
  return -1;
}

TEST(EyeRecord, MeasurementsAreLogarithmsOrUnlocked) {
  EXPECT_EQ(eye_measurement(0, 1), 0);
  EXPECT_EQ(eye_measurement(1, 1), 0);
  // Results are whole base-2 logarithms: 1023 is just below 2 to the 10th, so it gives 9.
  EXPECT_EQ(eye_measurement(1023, 1), 9);
  EXPECT_EQ(eye_measurement(0xFFFFFFFFu, 3), 31);
  EXPECT_EQ(eye_measurement(0, 2), kEyeUnlocked);
}

TEST(EyeRecord, ScanModesWalkTheirPositions) {
  auto h = record(EYE_HORIZONTAL, 26, 52, 2);
  // The high end is excluded: (52 - 26) / 2 = 13 positions, after which h is back at 26.
  EXPECT_EQ(stepsToComplete(h.get()), 13);
  EXPECT_EQ(h->h, 26);

  auto two = record(EYE_2D, 0, 4, 2, 2, 3);  // 2 h x 2 signs x 3 v
  EXPECT_EQ(stepsToComplete(two.get()), 12);
  EXPECT_EQ(two->v, 0);

  auto probes = record(EYE_H_THEN_V, 0, 8, 2, 1, 3);
  EXPECT_EQ(stepsToComplete(probes.get()), 4 + 2 * 3) << "the line, then two probes per vertical step";

  auto none = record(EYE_NONE, 0, 8, 2);
  EXPECT_EQ(eye_step(none.get()), 1);
}

TEST(EyeRecord, TheInnerEyeIsTheRunOfLowCells) {
  auto r = record(EYE_HORIZONTAL, 0, 12, 2);
  // Errors at 0, 2 and 10 leave 4, 6 and 8 clean. The size counts whole steps, 3 x 2 = 6, not the
  // distance 8 - 4.
  for (const int h : {0, 2, 10}) {
    r->h = h;
    eye_store(r.get(), 1000, 1);
  }
  eye_find_inner(r.get());
  EXPECT_EQ(r->h_inner_left, 4);
  EXPECT_EQ(r->h_inner_right, 8);
  EXPECT_EQ(r->h_inner_size, 6);
  EXPECT_EQ(r->h_outer_size, 2 * 10 - 0);
  EXPECT_EQ(eye_write("lane  1 x:", r.get()), "lane  1 x: 09 09 00 00 00 09 out:20 in:06 in_l:04 in_r:08\n");
}

TEST(EyeRecord, PositionsOutsideTheGridAreMeasuredNotStored) {
  auto r = record(EYE_2D, 60, 200, 4, 40, 3);
  r->h = 70;
  EXPECT_FALSE(eye_store(r.get(), 5, 1));
  r->h = 60;
  r->v = 80;
  EXPECT_FALSE(eye_store(r.get(), 5, 1));
  // The index is h * 128 + v * 2 + sign, with h and v limited to 0..63.
  EXPECT_EQ(eye_cell_index(63, 63, 1), 63 * 128 + 63 * 2 + 1);
  EXPECT_EQ(eye_cell_index(-1, 0, 0), -1);
  const std::string text = eye_write("l", r.get());
  EXPECT_EQ(text, "l\n 00\n 00\n 00\n 00\n") << "only the grid's cells are written";
  // Steps that never advance end nothing, and write nothing.
  auto stuck = record(EYE_H_THEN_V, -2147483647 - 1, 2147483647, 0, -5, 2147483647);
  // The bounds are the extremes of int, so their difference overflows int, and a step of 0 rules
  // out dividing by it.
  for (int i = 0; i < 10; ++i) eye_step(stuck.get());
  eye_find_inner(stuck.get());
  EXPECT_EQ(stuck->h_inner_size, 0);
  EXPECT_EQ(eye_write("s", stuck.get()).substr(0, 2), "s ");
}

}  // namespace
