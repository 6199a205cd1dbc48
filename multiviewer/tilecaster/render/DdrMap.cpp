/*
 * Hands out addresses in the card's DDR by moving a pointer forward through fixed segments, in
 * blocks rounded up to 256 bytes. Three sets of books are kept apart: the plain segment table
 * behind ddr_seg_alloc, the map of named segments behind ddr_seg_reserve and the ddr_alloc
 * functions, and two tables of running totals that only count. Nothing here frees a single block;
 * space comes back when a whole set is reset. ddr_map_init has to run before the map's segments
 * can be reserved from, while the segment table sets itself up on first use.
 */
#include "multiviewer/tilecaster/render/DdrMap.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "multiviewer/cardlib/Log.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace mvrender {

namespace {

ddr_segment_entry gSegments[kDdrSegments];
bool gSegmentsReady = false;
ddr_map gMap;

// 256 stays 256 and 257 becomes 512. The sum is made in 64 bits so that adding 255 cannot wrap.
uint32_t roundUp256(uint32_t size) { return static_cast<uint32_t>((static_cast<uint64_t>(size) + 255) / 256 * 256); }

ddr_seg fixedSeg(uint32_t base, uint32_t size) { return {base, size, size, base, 1, 0}; }
// Starts with base and current address 0; the real start waits in `bank` until the first
// reservation puts it in place.
ddr_seg bankSeg(uint32_t bank, uint32_t size) { return {0, size, size, 0, 1, bank}; }

// The last slot is the grand total. The eight zeros must match kDdrTotalTypes, or the start value
// lands in the wrong slot.
uint32_t gTotals[kDdrTotalTypes + 1] = {0, 0, 0, 0, 0, 0, 0, 0, kDdrTotalStart};
uint32_t gTotals2[kDdrTotal2Types + 1] = {};
std::FILE* gReport = nullptr;

void printSeg(const char* name, const ddr_seg& s) {
  std::printf("%s.base_offset: 0x%08X\n", name, s.base_offset);
  std::printf("%s.seg_size: 0x%08X\n", name, s.seg_size);
  std::printf("%s.remaining: 0x%08X\n", name, s.remaining);
  std::printf("%s.curr_addr: 0x%08X\n", name, s.curr_addr);
  std::printf("%s.useable: 0x%08X\n", name, s.useable);
}

// The amount used includes the rounding of each block to 256 bytes.
void reportSeg(std::FILE* f, const char* name, const ddr_seg& s) {
  std::fprintf(f, "%s:\nSegment Size: 0x%08X, Amount Used: 0x%08X\n", name, s.seg_size, s.seg_size - s.remaining);
}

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
  // The mask keeps the index inside the table, and tells segments apart properly only while
  // kDdrSegments is a power of two.
  ddr_segment_entry& s = ddr_segment_table()[segment & (kDdrSegments - 1)];
  const uint32_t at = s.base + s.used;
  s.used += roundUp256(size);
  return at;
}

ddr_map& ddr() { return gMap; }

// Forgets every earlier reservation. Bank 0 is laid out without gaps from 0x200000 to 0x2800000:
// bkgd[0] ends at 0x800000 where pip begins, and pip ends at 0x2000000 where bkgd[1] begins.
// Changing one size means checking its neighbour's base.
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

// Returns 1 when the block is placed, 0 when the segment has too little left, and -1 when the
// block is larger than the whole segment and could never fit. On 0 and -1 neither the segment nor
// `address` changes.
int ddr_seg_reserve(ddr_seg* seg, uint32_t size, uint32_t* address) {
  log_msg(LOG_INFO, "%s - line %d: alloc == 0x%08X, addr= 0x%08X, seg->seg_size == 0x%08X\n", "mv_ddr_mem_mgmnt",
          __LINE__, size, seg->curr_addr, seg->seg_size);
  // An empty request succeeds and takes nothing. In a bank segment not yet used the address given
  // is 0, as the bank's start is set further down.
  if (size == 0) {
    if (address) *address = seg->curr_addr;
    return 1;
  }
  // Kept in 64 bits: 0xFFFFFFFF rounds to 0x100000000 and is refused, where 32 bits would make it
  // 0 and let it through.
  const uint64_t rounded = (static_cast<uint64_t>(size) + 255) / 256 * 256;
  if (rounded > seg->seg_size) return -1;
  if (rounded > seg->remaining) return 0;
  // First real reservation in a bank segment. For graphics, 300 bytes then get 0x8000000, and the
  // next block starts at 0x8000200.
  if (seg->bank != 0 && seg->base_offset == 0) {
    seg->base_offset = seg->bank;
    seg->curr_addr = seg->bank;
  }
  seg->remaining -= static_cast<uint32_t>(rounded);
  // A hint for callers choosing a segment; this function does not refuse a block because of it.
  seg->useable = seg->remaining > 0x200000 ? 1 : 0;
  if (address) *address = seg->curr_addr;
  seg->curr_addr += static_cast<uint32_t>(rounded);
  return 1;
}

// Tries bkgd[0] while it has more than 0x200000 bytes left, then the other three in order. Only a
// 0, too little room left, moves the search on; when all of them give 0 the result is -1.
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

// Takes the first useable segment with room. The result is 0 when none is useable, otherwise that
// of the last one tried.
int ddr_alloc_label(uint32_t size, uint32_t* address) {
  int result = 0;
  for (auto& l : gMap.label2plus) {
    if (!l.mem.useable) continue;
    result = ddr_seg_reserve(&l.mem, size, address);
    if (result == 1) return 1;
  }
  return result;
}

// Unlike the other allocators this gives the address in 32-bit words: the first block, at byte
// 0xA000000, is reported as 0x2800000.
int ddr_alloc_clock(uint32_t size, uint32_t* address) {
  uint32_t byteAddress = 0;
  const int r = ddr_seg_reserve(&gMap._clock.mem, size, &byteAddress);
  if (r == 1 && address) *address = byteAddress / 4;
  return r;
}

// Returns the grand total from before the addition. An unknown type adds nothing, not even to the
// grand total.
uint32_t ddr_total_add(uint32_t size, int type) {
  const uint32_t before = gTotals[kDdrTotalTypes];
  if (type < 0 || type >= kDdrTotalTypes) return before;
  gTotals[type] += roundUp256(size);
  gTotals[kDdrTotalTypes] += roundUp256(size);
  return before;
}

// Passing kDdrTotalTypes itself reads the grand total.
uint32_t ddr_total_get(int type) { return type >= 0 && type <= kDdrTotalTypes ? gTotals[type] : 0; }

void ddr_totals_reset() {
  for (uint32_t& t : gTotals) t = 0;
  gTotals[kDdrTotalTypes] = kDdrTotalStart;
}

// Here an unknown type still counts in the grand total, unlike in ddr_total_add.
uint32_t ddr_total2_add(uint32_t size, int type) {
  const uint32_t before = gTotals2[kDdrTotal2Types];
  if (type >= 0 && type < kDdrTotal2Types) gTotals2[type] += roundUp256(size);
  gTotals2[kDdrTotal2Types] += roundUp256(size);
  return before;
}

uint32_t ddr_total2_get(int type) { return type >= 0 && type <= kDdrTotal2Types ? gTotals2[type] : 0; }

void ddr_totals2_reset() {
  for (uint32_t& t : gTotals2) t = 0;
}

void ddr_map_print_layout() {
  std::printf("ddr.base_address: 0x%08X\n", gMap.base_address);
  std::printf("ddr.restricted_size: 0x%08X\n", gMap.restricted_size);
  std::printf("ddr.layout.base_offset: 0x%08X\n", gMap.layout.base_offset);
  std::printf("\n++++++++++  BANK 0 +++++++++++\n");
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ddr.layout.bkgd[%d]", i);
    printSeg(name, gMap.layout.bkgd[i]);
  }
  printSeg("ddr.layout.pip", gMap.layout.pip);
}

void ddr_map_print_graphics() {
  std::printf("\n++++++++++  BANK 1 +++++++++++\n");
  printSeg("ddr.graphics.mem", gMap.graphics.mem);
}

void ddr_map_print_labels() {
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::printf("\n++++++++++  BANK %d +++++++++++\n", i + 2);
    std::snprintf(name, sizeof name, "ddr.label2plus[%d].mem", i);
    printSeg(name, gMap.label2plus[i].mem);
  }
}

int ddr_map_report() {
  // The file stays open between reports, so later ones append through the same stream until
  // ddr_map_close.
  if (!gReport) {
    // /tmp is everyone's: a link planted under the name must not redirect
    // the report.
    const int fd = zorvix::openRegularFileForAppend(zorvix::rootedPath(kDdrReportPath), 0644);
    if (fd < 0) return -1;
    gReport = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only when it succeeds, so a failure leaves it to be closed
    // here.
    if (!gReport) {
      ::close(fd);
      return -1;
    }
  }
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::FILE* f = gReport;
  std::fprintf(f, "\nTimestamp: %s\n", stamp);
  std::fprintf(f, "++++++++++++++++ BANK 0 Usage ++++++++++++++++\n");
  for (int i = 0; i < 4; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Layout Segment %d", i);
    reportSeg(f, name, gMap.layout.bkgd[i]);
  }
  reportSeg(f, "PiPs Segment", gMap.layout.pip);
  std::fprintf(f, "++++++++++++++++ BANK 1 Usage ++++++++++++++++\n");
  reportSeg(f, "Graphics Segment", gMap.graphics.mem);
  for (int i = 0; i < 4; ++i) {
    std::fprintf(f, "++++++++++++++++ BANK %d Usage ++++++++++++++++\n", i + 2);
    reportSeg(f, "Labels Segment", gMap.label2plus[i].mem);
  }
  std::fprintf(f, "++++++++++++++++ BANK 7 Usage ++++++++++++++++\n");
  reportSeg(f, "Clock Segment", gMap._clock.mem);
  // The stream's error mark is not cleared, so after a failed write later reports return -1 too
  // until the file is closed and reopened.
  return std::fflush(f) == 0 && !std::ferror(f) ? 0 : -1;
}

// Clearing the pointer lets the next report open the file again, and makes a second close
// harmless.
void ddr_map_close() {
  if (gReport) std::fclose(gReport);
  gReport = nullptr;
}

}  // namespace mvrender
