#pragma once
// Where a head's buffers live in its FPGA's DDR memory (each head's DDR has
// the same map).
//
// The segment table: eight 32 MiB segments, segment k at k * 0x2000000,
// with a bump allocator that a layout draw resets for the segments it
// reuses. The memory map `ddr`: the banks with per-region accounting, set
// up once at start; the clock glyph sets allocate from it.
#include <cstdint>

namespace mvrender {

constexpr int kDdrSegments = 8;
constexpr uint32_t kDdrSegmentSize = 0x2000000;

struct ddr_segment_entry {
  uint32_t base;
  uint32_t used;
};
// The process-wide table (one serves every head).
ddr_segment_entry* ddr_segment_table();
void ddr_segments_reset();
// The segment's base + used, then used grows by size rounded up to 256.
// Unbounded: the caller keeps a layout within its segments.
uint32_t ddr_seg_alloc(uint32_t size, int segment);

struct ddr_seg {
  uint32_t base_offset;
  uint32_t seg_size;
  uint32_t remaining;
  uint32_t curr_addr;
  uint32_t useable;
  uint32_t bank;  // 0 for segments with a fixed base
};

struct ddr_map {
  uint32_t base_address;
  uint32_t restricted_size;
  struct {
    uint32_t base_offset;
    ddr_seg bkgd[4];
    ddr_seg pip;
  } layout;
  struct {
    ddr_seg mem;
  } graphics;
  struct {
    ddr_seg mem;
  } label2plus[4];
  struct {
    ddr_seg mem;
  } _clock;
};

ddr_map& ddr();
void ddr_map_init();
// 1 reserved (address in *address), 0 no room left, -1 never fits.
int ddr_seg_reserve(ddr_seg* segment, uint32_t size, uint32_t* address);
int ddr_alloc_layout(uint32_t size, uint32_t* address);
int ddr_alloc_pip(uint32_t size, uint32_t* address);
int ddr_alloc_graphics(uint32_t size, uint32_t* address);
int ddr_alloc_label(uint32_t size, uint32_t* address);
// The address is a word address (bytes / 4).
int ddr_alloc_clock(uint32_t size, uint32_t* address);

// Diagnostic accounting of what was placed, by buffer type; nothing in the
// normal flow adds to it. Sizes are counted rounded up to 256 bytes. The
// first group has types 0..7 and keeps its overall total as type 8, which
// starts at 0x400000; another type counts nowhere. The second group has
// types 0..5 and its overall total as type 6, starting at 0; another type
// counts in the overall total only. Adding returns the overall total as it
// was before.
constexpr int kDdrTotalTypes = 8;
constexpr int kDdrTotal2Types = 6;
constexpr uint32_t kDdrTotalStart = 0x400000;
uint32_t ddr_total_add(uint32_t size, int type);
uint32_t ddr_total_get(int type);
void ddr_totals_reset();
uint32_t ddr_total2_add(uint32_t size, int type);
uint32_t ddr_total2_get(int type);
void ddr_totals2_reset();

// Diagnostics of the memory map: each field on standard output, one line
// each ("ddr.layout.bkgd[0].seg_size: 0x00600000").
void ddr_map_print_layout();
void ddr_map_print_graphics();
void ddr_map_print_labels();
// Appends a usage report (time stamp, then size and amount used of every
// segment, bank by bank) to /tmp/ddr_mem_map.txt, opened on first use and
// kept open until ddr_map_close(). 0, or -1 when the file cannot be opened
// or written.
constexpr const char* kDdrReportPath = "/tmp/ddr_mem_map.txt";
int ddr_map_report();
void ddr_map_close();

}  // namespace mvrender
