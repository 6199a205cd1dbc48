/*
 * Checks the DDR allocators, their usage totals and the reports against fixed addresses and sizes.
 * The allocators and totals keep state between calls, so the tests reset or initialise what they
 * use before checking numbers, and the order of calls within a test decides the expected values.
 */
#include "multiviewer/tilecaster/render/DdrMap.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/ScratchRoot.h"

namespace mvrender {
namespace {

// The two types advance separately. 100 bytes take a full 0x100 step, while exactly 0x100 bytes
// take one step and not two.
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
  // A request larger than the whole segment gives -1, while one that finds the segment used up
  // gives 0. The failed call takes nothing, so the full 0x600000 can still be reserved next.
  EXPECT_EQ(ddr_seg_reserve(&ddr().layout.bkgd[0], 0x600001, &at), -1);
  EXPECT_EQ(ddr_seg_reserve(&ddr().layout.bkgd[0], 0x600000, &at), 1);
  EXPECT_EQ(at, 0x200000u);
  EXPECT_EQ(ddr().layout.bkgd[0].remaining, 0u);
  EXPECT_EQ(ddr().layout.bkgd[0].useable, 0u);
  EXPECT_EQ(ddr_seg_reserve(&ddr().layout.bkgd[0], 1, &at), 0);
  // The layout allocator moves on to the next background segment.
  EXPECT_EQ(ddr_alloc_layout(0x100, &at), 1);
  EXPECT_EQ(at, 0x2000000u);
  // One byte more than the 0x800000 that the printed layout shows for bkgd[1].
  EXPECT_EQ(ddr_alloc_layout(0x800001, &at), -1);
}

TEST(DdrMap, ClockGlyphsGetWordAddressesFromBankSeven) {
  ddr_map_init();
  uint32_t at = 0;
  EXPECT_EQ(ddr_alloc_clock(0x1000, &at), 1);
  // The returned address counts 4-byte words: byte address 0xA000000 / 4 is 0x2800000. curr_addr
  // stays in bytes, so it reads 0xA001000 after 0x1000 bytes.
  EXPECT_EQ(at, 0x2800000u);
  EXPECT_EQ(ddr()._clock.mem.curr_addr, 0xA001000u);
  EXPECT_EQ(ddr_alloc_clock(0x10, &at), 1);
  EXPECT_EQ(at, 0xA001000u / 4);
  EXPECT_EQ(ddr_alloc_label(0x100, &at), 1);
  EXPECT_EQ(at, 0x10000000u);
}

TEST(DdrMap, AccountingTotalsByType) {
  ddr_totals_reset();
  EXPECT_EQ(ddr_total_get(8), kDdrTotalStart);
  // An add returns the overall total from before it, so the 256 bytes counted here first show in
  // the next result.
  EXPECT_EQ(ddr_total_add(100, 2), kDdrTotalStart);  // counted as 256
  EXPECT_EQ(ddr_total_add(0x300, 2), kDdrTotalStart + 0x100);
  // Type 9 adds nothing: 0x100 + 0x300 leaves 0x400 in both type 2 and the overall total, read as
  // type 8.
  EXPECT_EQ(ddr_total_add(0x1000, 9), kDdrTotalStart + 0x400);  // unknown: nowhere
  EXPECT_EQ(ddr_total_get(2), 0x400u);
  EXPECT_EQ(ddr_total_get(8), kDdrTotalStart + 0x400);
  ddr_totals_reset();
  EXPECT_EQ(ddr_total_get(2), 0u);

  ddr_totals2_reset();
  EXPECT_EQ(ddr_total2_add(1, 5), 0u);
  // In this second set the overall total is read as type 6. An unknown type does count there:
  // 0x100 + 0x200 = 0x300.
  EXPECT_EQ(ddr_total2_add(0x200, 7), 0x100u);  // unknown: the overall total only
  EXPECT_EQ(ddr_total2_get(5), 0x100u);
  EXPECT_EQ(ddr_total2_get(6), 0x300u);
  ddr_totals2_reset();
  EXPECT_EQ(ddr_total2_get(6), 0u);
}

TEST(DdrMap, TheUsageReportIsAppendedUnderTheRoot) {
  zorvix::testkit::ScratchRoot root;
  EXPECT_EQ(ddr_map_report(), -1) << "no /tmp under the root";
  zorvix::testkit::makeDirs(root.path("/tmp"));
  ddr_map_init();
  uint32_t at = 0;
  ASSERT_EQ(ddr_alloc_clock(0x1000, &at), 1);
  ASSERT_EQ(ddr_map_report(), 0);
  // The second call must add to the file; overwriting it would leave one timestamp instead of two.
  ASSERT_EQ(ddr_map_report(), 0);
  ddr_map_close();
  const std::string report = root.read(kDdrReportPath);
  size_t stamps = 0;
  // Searching from one past the last hit keeps the same stamp from being counted again.
  for (size_t at = report.find("\nTimestamp: "); at != std::string::npos; at = report.find("\nTimestamp: ", at + 1))
    ++stamps;
  EXPECT_EQ(stamps, 2u) << report;
  // Each string spans neighbouring lines, which ties a heading to the figures below it. The 0x1000
  // bytes reserved above must appear under bank 7.
  for (const char* line : {"++++++++++++++++ BANK 0 Usage ++++++++++++++++\nLayout Segment 0:\n"
                           "Segment Size: 0x00600000, Amount Used: 0x00000000\n",
                           "PiPs Segment:\nSegment Size: 0x01800000, Amount Used: 0x00000000\n",
                           "++++++++++++++++ BANK 5 Usage ++++++++++++++++\nLabels Segment:\n",
                           "++++++++++++++++ BANK 7 Usage ++++++++++++++++\nClock Segment:\n"
                           "Segment Size: 0x04000000, Amount Used: 0x00001000\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line;

  ::testing::internal::CaptureStdout();
  ddr_map_print_layout();
  ddr_map_print_graphics();
  ddr_map_print_labels();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  for (const char* line : {"ddr.base_address: 0x00000000\n", "ddr.restricted_size: 0x04000000\n",
                           "\n++++++++++  BANK 0 +++++++++++\n", "ddr.layout.bkgd[1].seg_size: 0x00800000\n",
                           "ddr.layout.pip.base_offset: 0x00800000\n", "ddr.graphics.mem.seg_size: 0x02000000\n",
                           "ddr.label2plus[3].mem.useable: 0x00000001\n"})
    EXPECT_NE(printed.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace mvrender
