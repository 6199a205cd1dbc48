#include "multiviewer/tilecaster/render/DdrMap.h"

#include <syslog.h>

#include "multiviewer/cardlib/Log.h"

namespace mvrender {

namespace {

ddr_segment_entry gSegments[kDdrSegments];
bool gSegmentsReady = false;
ddr_map gMap;

uint32_t roundUp256(uint32_t size) { return static_cast<uint32_t>((static_cast<uint64_t>(size) + 255) / 256 * 256); }

ddr_seg fixedSeg(uint32_t base, uint32_t size) { return {base, size, size, base, 1, 0}; }
ddr_seg bankSeg(uint32_t bank, uint32_t size) { return {0, size, size, 0, 1, bank}; }

}  // namespace

ddr_segment_entry* ddr_segment_table() {
  if (!gSegmentsReady) ddr_segments_reset();
  return gSegments;
}

void ddr_segments_reset() {
  for (int k = 0; k < kDdrSegments; ++k) gSegments[k] = {static_cast<uint32_t>(k) * kDdrSegmentSize, 0};
  gSegmentsReady = true;
}

uint32_t ddr_seg_alloc(uint32_t size, int segment) {
  ddr_segment_entry& s = ddr_segment_table()[segment & (kDdrSegments - 1)];
  const uint32_t at = s.base + s.used;
  s.used += roundUp256(size);
  return at;
}

ddr_map& ddr() { return gMap; }

void ddr_map_init() {
  gMap = {};
  gMap.base_address = 0;
  gMap.restricted_size = 0x4000000;
  gMap.layout.base_offset = 0;
  gMap.layout.bkgd[0] = fixedSeg(0x200000, 0x600000);
  gMap.layout.bkgd[1] = fixedSeg(0x2000000, 0x800000);
  gMap.layout.bkgd[2] = fixedSeg(0x4000000, 0x800000);
  gMap.layout.bkgd[3] = fixedSeg(0x6000000, 0x800000);
  gMap.layout.pip = fixedSeg(0x800000, 0x1800000);
  gMap.graphics.mem = bankSeg(0x8000000, 0x2000000);
  for (int i = 0; i < 4; ++i) gMap.label2plus[i].mem = bankSeg(0x10000000 + static_cast<uint32_t>(i) * 0x8000000, 0x4000000);
  gMap._clock.mem = bankSeg(0xA000000, 0x4000000);
  log_msg(LOG_INFO, "%s - line %d: ddr._clock.mem.seg_size == 0x%08X\n", "mv_ddr_mem_mgmnt", __LINE__,
          gMap._clock.mem.seg_size);
}

int ddr_seg_reserve(ddr_seg* seg, uint32_t size, uint32_t* address) {
  log_msg(LOG_INFO, "%s - line %d: alloc == 0x%08X, addr= 0x%08X, seg->seg_size == 0x%08X\n", "mv_ddr_mem_mgmnt",
          __LINE__, size, seg->curr_addr, seg->seg_size);
  if (size == 0) {
    if (address) *address = seg->curr_addr;
    return 1;
  }
  const uint64_t rounded = (static_cast<uint64_t>(size) + 255) / 256 * 256;
  if (rounded > seg->seg_size) return -1;
  if (rounded > seg->remaining) return 0;
  if (seg->bank != 0 && seg->base_offset == 0) {
    seg->base_offset = seg->bank;
    seg->curr_addr = seg->bank;
  }
  seg->remaining -= static_cast<uint32_t>(rounded);
  seg->useable = seg->remaining > 0x200000 ? 1 : 0;
  if (address) *address = seg->curr_addr;
  seg->curr_addr += static_cast<uint32_t>(rounded);
  return 1;
}

int ddr_alloc_layout(uint32_t size, uint32_t* address) {
  if (gMap.layout.bkgd[0].useable) {
    const int r = ddr_seg_reserve(&gMap.layout.bkgd[0], size, address);
    if (r != 0) return r;
  }
  for (int i = 1; i < 4; ++i) {
    const int r = ddr_seg_reserve(&gMap.layout.bkgd[i], size, address);
    if (r != 0) return r;
  }
  return -1;
}

int ddr_alloc_pip(uint32_t size, uint32_t* address) { return ddr_seg_reserve(&gMap.layout.pip, size, address); }

int ddr_alloc_graphics(uint32_t size, uint32_t* address) {
  return ddr_seg_reserve(&gMap.graphics.mem, size, address);
}

int ddr_alloc_label(uint32_t size, uint32_t* address) {
  int result = 0;
  for (auto& l : gMap.label2plus) {
    if (!l.mem.useable) continue;
    result = ddr_seg_reserve(&l.mem, size, address);
    if (result == 1) return 1;
  }
  return result;
}

int ddr_alloc_clock(uint32_t size, uint32_t* address) {
  uint32_t byteAddress = 0;
  const int r = ddr_seg_reserve(&gMap._clock.mem, size, &byteAddress);
  if (r == 1 && address) *address = byteAddress / 4;
  return r;
}

}  // namespace mvrender
