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

}  // namespace mvrender
