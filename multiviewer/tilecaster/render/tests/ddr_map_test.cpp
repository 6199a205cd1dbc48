#include "multiviewer/tilecaster/render/DdrMap.h"

#include <gtest/gtest.h>

namespace mvrender {
namespace {

TEST(DdrMap, SegmentTableBumpsIn256ByteSteps) {
  ddr_segments_reset();
  EXPECT_EQ(ddr_seg_alloc(100, 2), 0x4000000u);
  EXPECT_EQ(ddr_seg_alloc(100, 2), 0x4000100u);
  EXPECT_EQ(ddr_seg_alloc(0x100, 7), 0xE000000u);
  EXPECT_EQ(ddr_seg_alloc(1, 7), 0xE000100u);
}

TEST(DdrMap, ReservationsFillAndRefuse) {
  ddr_map_init();
  uint32_t at = 0;
  EXPECT_EQ(ddr_seg_reserve(&ddr().layout.bkgd[0], 0x600001, &at), -1);
  EXPECT_EQ(ddr_seg_reserve(&ddr().layout.bkgd[0], 0x600000, &at), 1);
  EXPECT_EQ(at, 0x200000u);
  EXPECT_EQ(ddr().layout.bkgd[0].remaining, 0u);
  EXPECT_EQ(ddr().layout.bkgd[0].useable, 0u);
  EXPECT_EQ(ddr_seg_reserve(&ddr().layout.bkgd[0], 1, &at), 0);
  // The layout allocator moves on to the next background segment.
  EXPECT_EQ(ddr_alloc_layout(0x100, &at), 1);
  EXPECT_EQ(at, 0x2000000u);
  EXPECT_EQ(ddr_alloc_layout(0x800001, &at), -1);
}

TEST(DdrMap, ClockGlyphsGetWordAddressesFromBankSeven) {
  ddr_map_init();
  uint32_t at = 0;
  EXPECT_EQ(ddr_alloc_clock(0x1000, &at), 1);
  EXPECT_EQ(at, 0x2800000u);
  EXPECT_EQ(ddr()._clock.mem.curr_addr, 0xA001000u);
  EXPECT_EQ(ddr_alloc_clock(0x10, &at), 1);
  EXPECT_EQ(at, 0xA001000u / 4);
  EXPECT_EQ(ddr_alloc_label(0x100, &at), 1);
  EXPECT_EQ(at, 0x10000000u);
}

}  // namespace
}  // namespace mvrender
