/*
 * Runs the hardware tick: reads the status blocks of the frame controller and the boards, folds
 * them into per-link counters, steps the link tests and then lets the appliers send changed
 * parameters. The counters and block buffers live in hwm and carry over from pass to pass, since a
 * counter grows by the difference to the previous reading. Publication runs separately and serves
 * one lane per call, turning counters into parameters. The scan must come before the tests and the
 * appliers after them.
 */
#include "multiviewer/linkengine/LinkMonitor.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/linkengine/LinkAppliers.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/linkengine/LinkTables.h"
#include "multiviewer/linkengine/LinkTests.h"

namespace {

constexpr int kStatusBlock = 4;
constexpr int kFcStatusWordsShort = 448;
// The 1152 words of frame type 3 are fetched as 1024 and then 128.
constexpr int kFcStatusFirstRead = 1024;
constexpr uint32_t kBistResetRelease = 0x01010101;

// Where each family's entries start in a board FPGA's status block, and how
// many words the block has, by board type.
struct BoardStatusLayout {
  // Offsets in words. c2c[0] is for the first FPGA and c2c[1] for the further ones, which differ
  // on boards that put all UNDI links on the first.
  int words, sdi, undi, fcl, c2c[2];
};
// In the dense layout the first FPGA's 18 UNDI entries of 16 words fill 8..295, so its C2C entries
// start at 296; the other FPGA has no UNDI links and starts them at 8. A null result keeps a board
// out of the scan.
const BoardStatusLayout* statusLayout(int board_type) {
  static const BoardStatusLayout stratix{416, 4, 248, 336, {376, 376}}, arria{744, 4, 368, 504, {560, 560}},
      dense{720, 4, 8, 672, {296, 8}};
  switch (board_type) {
    case 1: case 2: case 5: return &stratix;
    case 3: return &arria;
    case 4: return &dense;
    default: return nullptr;
  }
}

// Feeds the tracker from the register at word `at` of a block of `size`
// words read; a register past the block is left alone.
void feed(counter_tracker& t, uint32_t flags, uint32_t parts, const uint32_t* block, int size, int at) {
  // A register takes four words, its samples for status_debounce, so the last usable start is size
  // - 4.
  if (at < 0 || at + 4 > size) return;
  // Setting flags and parts on every feed leaves the accumulators alone and spares the zero-filled
  // trackers a setup step.
  tracker_set(&t, flags, parts);
  tracker_update(&t, status_debounce(block + at), 0);
}

// Also used for C2C links, whose entries have the same form: link status in bytes, then the PRBS
// register in halves.
void feedUndi(undi_counters& c, const uint32_t* block, int size, int at) {
  feed(c.undi, kTrackUndi, 4, block, size, at);
  feed(c.prbs, kTrackPrbs, 2, block, size, at + 4);
}

// The egress-receiver half of an FCL entry: receiver status 1 and 2, PRBS.
void feedFclReceiver(fcl_counters& c, const uint32_t* block, int size, int at) {
  // Starts at word 4 because words 0..3 belong to the transmitter, which is counted under the
  // link's other direction.
  feed(c.rx1, kTrackRx1, 4, block, size, at + 4);
  feed(c.rx2, kTrackRx2, 4, block, size, at + 8);
  feed(c.prbs, kTrackPrbs, 2, block, size, at + 12);
}

void addEyeErrors(uint32_t& sum, int count) {
  // Dropping counts below zero before the cast keeps a negative result from becoming a huge
  // unsigned sum.
  if (count > 0) sum = saturating_add(sum, static_cast<uint32_t>(count));
}

int errorCount(int lane, const xcvr_addr& a) { return xcvr_a10_error_count("eye", lane, kXcvrBaseBlock, &a); }

// The frame controller's status reads, into h->fc_status.
void addFrameControllerReads(hwm* h, std::vector<dev_block_read>& reads) {
  // The reads land directly in this vector, which must already hold kFcStatusWords words; it is
  // not resized here.
  uint32_t* buf = h->fc_status.data();
  const qsli_dev fc{0, 0, kStatusBlock};
  if (h->frame.frame_type == 3) {
    reads.push_back({fc, 0, buf, kFcStatusFirstRead});
    reads.push_back({fc, kFcStatusFirstRead, buf + kFcStatusFirstRead, kFcStatusWords - kFcStatusFirstRead});
  } else {
    reads.push_back({fc, 0, buf, kFcStatusWordsShort});
  }
}

// Scans the frame controller's status block as read into h->fc_status.
void scanFrameController(hwm* h) {
  const hwm_frame& f = h->frame;
  const uint32_t* buf = h->fc_status.data();
  // Entries are 16 words from word 8 on, so link 3 is at 56.
  for (int i = 0; i < std::min(f.fc_undi_links, kHwmFcUndiLinks); ++i)
    feedUndi(h->fc_undi_egr_counters[i], buf, kFcStatusWords, 8 + 16 * i);
  const int base = f.frame_type == 3 ? 224 : 192;
  for (int j = 0; j < kHwmBoards; ++j) {
    if (!hwm_board_present(h, j)) continue;
    hwm_board_links& L = h->links[j];
    for (int k = 0; k < std::min(f.boards[j].count(IO_FCL), kHwmFclLinks); ++k) {
      if (!hwm_fcl_monitored(h, k)) continue;
      const int at = base + 16 * hwm_fc_fcl_index(f.frame_type, j, k);
      // The frame controller sends egress and receives ingress, so one entry feeds two records:
      // its transmitter part goes to egr, its receiver part to igr. The board scan does the
      // opposite, and together they fill both records.
      feed(L.fcl_egr_counters[k].tx, kTrackFclTx, 4, buf, kFcStatusWords, at);
      feedFclReceiver(L.fcl_igr_counters[k], buf, kFcStatusWords, at);
    }
  }
}

// On the 5-RU frame the frame controller's receivers are Arria 10s: during
// an eye scan their error counters feed the eye sums.
void countFrameControllerEyeErrors(hwm* h) {
  const int ft = h->frame.frame_type;
  for (int i = 0; i < std::min(h->frame.fc_undi_links, kHwmFcUndiLinks); ++i)
    if (const link_end_addrs* a = fc_undi_link_addrs(ft, i))
      addEyeErrors(h->fc_undi_egr_counters[i].eye_errors, errorCount(0, a->rx));
  for (int j = 0; j < kHwmBoards; ++j) {
    if (!hwm_board_present(h, j)) continue;
    for (int k = 0; k < std::min(h->frame.boards[j].count(IO_FCL), kHwmFclLinks); ++k)
      if (hwm_fcl_monitored(h, k))
        if (const link_end_addrs* a = fc_fcl_link_addrs(ft, j, k))
          addEyeErrors(h->links[j].fcl_igr_counters[k].eye_errors, errorCount(0, a->rx));
  }
}

void setQuiet(const link_params& lp, const char* suffix, int value) {
  if (core_param* p = lp.get(suffix)) param_set_int_quiet(p, value);
}

// Scans FPGA p of the board in `slot` from its status block as read into `buf`.
void scanBoardFpga(hwm* h, int slot, int p, bool eyeScan, const uint32_t* buf) {
  // The caller queues an FPGA only if its board has a layout and p is below fpga_count, so layout
  // is not null and the divisions by F are by at least 1.
  const hwm_board& b = h->frame.boards[slot];
  const BoardStatusLayout* layout = statusLayout(b.board_type);
  const int F = b.fpga_count;
  hwm_board_links& L = h->links[slot];
  const int lane = slot + 1;
  const int size = layout->words;
  const bool arria = b.xcvr == 2;

  // SDI inputs and UNDI egress links: the last FPGA serves the first links.
  const int sdiCount = std::min(b.count(IO_SDI), kHwmSdiLinks);
  // With 18 inputs on three FPGAs each serves six: p = 2 has links 0..5 and p = 0 has links
  // 12..17.
  const int mSdi = sdiCount / F;
  for (int k = 0; k < mSdi; ++k) {
    const int link = mSdi * (F - 1 - p) + k;
    const int at = layout->sdi + 40 * k;
    sdi_counters& c = L.sdi[link];
    feed(c.crc, kTrackCrc, 4, buf, size, at);
    setQuiet(L.sdi_rx[link], "crcerr", static_cast<int>(c.crc.acc[0]));
    for (int g = 0; g < kHwmAudioGroups; ++g) {
      const int groupAt = at + 4 + 4 * g;
      // Stops at the first audio group that would run past the block, so neither its counter nor
      // its parameters are touched.
      if (groupAt + 4 > size) break;
      feed(c.audio[g], kTrackAudio, 4, buf, size, groupAt);
      setQuiet(L.sdi_rx[link], str_format("apcng%d", g), static_cast<int>(c.audio[g].acc[2]));
      // Taken from the latest reading, not from an accumulator: this parameter shows the low half
      // of the register as it stands.
      setQuiet(L.sdi_rx[link], str_format("apcrc%d", g), static_cast<int>(c.audio[g].current & 0xFFFF));
    }
  }
  const int undiCount = std::min(b.count(IO_UNDI), kHwmUndiLinks);
  // Type 4 has its UNDI links on FPGA 0 in plain order; the other types split them like the SDI
  // inputs.
  const bool undiOnFirst = b.board_type == 4;
  const int mUndi = undiOnFirst ? (p == 0 ? undiCount : 0) : undiCount / F;
  for (int k = 0; k < mUndi; ++k) {
    const int link = undiOnFirst ? k : mUndi * (F - 1 - p) + k;
    feedUndi(L.undi_egr_counters[link], buf, size, layout->undi + 16 * k);
    if (arria && eyeScan)
      if (const link_end_addrs* a = board_link_addrs(ADDR_UNDI, b.board_type, link))
        addEyeErrors(L.undi_egr_counters[link].eye_errors, errorCount(lane, a->rx));
  }

  const int fclCount = std::min(b.count(IO_FCL), kHwmFclLinks);
  const int mFcl = fclCount / F;
  static const int kArriaFclLinks[2][3] = {{0, 2, 1}, {4, 3, 5}};  // link at entry e of FPGA p, board type 3
  for (int e = 0; e < mFcl; ++e) {
    int link = p * mFcl + e;
    // Links follow each other by default. Type 3 has its own order, and type 4 alternates between
    // the FPGAs, so p = 1, e = 2 is link 5.
    if (b.board_type == 3 && p < 2 && e < 3) link = kArriaFclLinks[p][e];
    if (b.board_type == 4) link = p + 2 * e;
    // The remapped number can exceed the board's count: with four links on two type 3 FPGAs, p =
    // 1, e = 0 maps to link 4 and is skipped.
    if (link >= fclCount || !hwm_fcl_monitored(h, link)) continue;
    const int at = layout->fcl + 16 * e;
    feed(L.fcl_igr_counters[link].tx, kTrackFclTx, 4, buf, size, at);
    feedFclReceiver(L.fcl_egr_counters[link], buf, size, at);
    if (arria && eyeScan) {
      if (const link_end_addrs* a = board_link_addrs(ADDR_FCL, b.board_type, link)) {
        const int errors = errorCount(lane, a->rx);
        addEyeErrors(L.fcl_egr_counters[link].eye_errors, errors);
        log_msg(7, "d %d i %d fpga_f %d j %d dev %d chn %d errors %d\n", slot, p, F, link,
                static_cast<int>(a->rx.dev), static_cast<int>(a->rx.chn), errors);
      }
    }
  }

  const int c2cCount = std::min(b.count(IO_C2C), kHwmC2cLinks);
  int first = 0, served = c2cCount / F;
  if (b.board_type == 4) {
    first = p == 0 ? 36 : 0;
    // With 54 links, FPGA 0 serves 36..53 and the other 0..35. Below 36 links the first count is
    // negative and the loop does not run.
    served = p == 0 ? c2cCount - 36 : std::min(36, c2cCount);
  } else {
    first = p * served;
  }
  const int c2cAt = layout->c2c[std::min(p, 1)];
  for (int l = 0; l < served; ++l)
    if (first + l < c2cCount) feedUndi(L.c2c_counters[first + l], buf, size, c2cAt + 16 * l);
}

// Accumulators are numbered from the register's lowest part, so acc[0] is the low byte of the link
// status and the low half of the PRBS register.
void publishUndi(const link_params& lp, const undi_counters& c) {
  if (!lp.present()) return;
  param_set_int(lp.get("rx.undi_crcerr"), static_cast<int>(c.undi.acc[0]));
  param_set_int(lp.get("rx.undi_locked"), static_cast<int>(c.undi.acc[1]));
  param_set_int(lp.get("rx.prbs_err"), static_cast<int>(c.prbs.acc[0]));
  param_set_int(lp.get("rx.prbs_locked"), static_cast<int>(c.prbs.acc[1]));
}

// Names follow the parts from the lowest up, at most four; a shorter list leaves the upper parts
// unpublished, as with the three names for rx2.
void publishParts(const link_params& lp, const counter_tracker& t, std::initializer_list<const char*> names) {
  int i = 0;
  for (const char* n : names) param_set_int(lp.get(n), static_cast<int>(t.acc[i++]));
}

void publishFcl(const link_params& lp, const fcl_counters& c) {
  if (!lp.present()) return;
  publishParts(lp, c.tx, {"tx.tx_state_cur", "tx.tx_state_err", "tx.tx_gap", "tx.tx_oflow"});
  publishParts(lp, c.mux, {"tx.mux_lbuf_oflow", "tx.mux_hbuf_oflow", "tx.mux_ram_oflow", "tx.mux_dbuf_oflow"});
  publishParts(lp, c.prbs, {"rx.prbs_err", "rx.prbs_locked"});
  publishParts(lp, c.rx1, {"rx.rx_locked", "rx.rx_sof_early", "rx.rx_hdr_err", "rx.rx_oflow"});
  publishParts(lp, c.rx2, {"rx.rx_idle_err", "rx.rx_crc_err", "rx.rx_state_err"});
  publishParts(lp, c.dmx, {"rx.dmx_sof_late", "rx.dmx_sof_early", "rx.dmx_empty0", "rx.dmx_zerochan"});
}

void publishFpga(const link_params& lp, const qsli_dev& d) {
  // Both values are read from the FPGA here rather than from the scanned blocks, so this test also
  // saves the accesses to an FPGA that has no parameters.
  if (!lp.present()) return;
  param_set_int(lp.get("svn"), fpga_read_svn(&d));
  param_set_int(lp.get("temperature"), fpga_read_temperature(&d));
}

// Decodes sign and magnitude, not two's complement: with signBit 7, 0x85 is -5. Bits above the
// sign are ignored.
int signMagnitude(uint32_t word, int signBit) {
  const int magnitude = static_cast<int>(word & ((1u << signBit) - 1));
  return word >> signBit & 1u ? -magnitude : magnitude;
}

}  // namespace

// Accepts the first value seen in two neighbouring samples, else the last one: 5, 7, 7, 9 gives 7
// and 5, 6, 7, 8 gives 8. This filters a register that changed while it was sampled.
uint32_t status_debounce(const uint32_t* s) {
  if (s[0] == s[1]) return s[1];
  if (s[1] == s[2]) return s[2];
  return s[3];
}

// Added in 64 bits so the sum cannot wrap; once at the limit an accumulator stays there.
uint32_t saturating_add(uint32_t acc, uint32_t add) {
  const uint64_t sum = uint64_t(acc) + add;
  return sum >= kTrackerSaturated ? kTrackerSaturated : static_cast<uint32_t>(sum);
}

void tracker_set(counter_tracker* t, uint32_t flags, uint32_t parts) {
  t->flags = flags;
  t->parts = parts;
}

// Splits the value into bytes or halves and treats each by its own flag. Bit i clear: acc[i] is
// the present value. Bit i set: acc[i] sums the size of each change, so 10, 13, 10 adds 3 twice.
void tracker_update(counter_tracker* t, uint32_t value, int reset) {
  t->previous = t->current;
  t->current = value;
  const uint32_t parts = t->parts == 2 ? 2 : 4;
  const uint32_t bits = 32 / parts;
  const uint32_t mask = parts == 2 ? 0xFFFFu : 0xFFu;
  for (uint32_t i = 0; i < parts; ++i) {
    const uint32_t now = value >> (bits * i) & mask;
    const uint32_t before = t->previous >> (bits * i) & mask;
    if (!(t->flags >> i & 1u)) {
      t->acc[i] = now;
      continue;
    }
    // Clears before adding, so the change found in this very reading still counts after a reset.
    if (reset) t->acc[i] = 0;
    t->acc[i] = saturating_add(t->acc[i], now > before ? now - before : before - now);
    // Merges in the part's present low bit, so a status bit that stays at 1 shows as nonzero even
    // without a change: 4 becomes 5.
    if (t->flags >> (i + 4) & 1u) t->acc[i] |= now & 1u;
  }
}

// 0x8064 reads as -100; the upper half of the register is ignored.
int fpga_read_svn(const qsli_dev* d) { return signMagnitude(dev_read_reg(d, 0), 15); }
int fpga_read_temperature(const qsli_dev* d) { return signMagnitude(dev_read_reg(d, 3) & 0xFF, 7); }

void link_monitor_run(hwm* h) {
  // Every status block of the scan is read in one exchange with the link
  // daemon, awaited once, rather than one request per block each tick.
  std::vector<dev_block_read> reads;
  addFrameControllerReads(h, reads);
  struct Fpga {
    int slot, p;
    // An offset rather than a pointer, because board_status may move when it is resized below.
    size_t at;
  };
  std::vector<Fpga> fpgas;
  size_t words = 0;
  for (int s = 0; s < kHwmBoards; ++s) {
    if (!hwm_board_present(h, s)) continue;
    const hwm_board& b = h->frame.boards[s];
    const BoardStatusLayout* layout = statusLayout(b.board_type);
    if (!layout) continue;
    for (int p = 0; p < std::min(b.fpga_count, kHwmFpgas); ++p) {
      fpgas.push_back({s, p, words});
      words += size_t(layout->words);
    }
  }
  // Must precede the loop that forms the read pointers. The buffer grows but does not shrink, so a
  // steady set of boards causes no further allocation.
  if (h->board_status.size() < words) h->board_status.resize(words);
  for (const Fpga& f : fpgas) {
    const int size = statusLayout(h->frame.boards[f.slot].board_type)->words;
    reads.push_back({{f.slot + 1, f.p, kStatusBlock}, 0, h->board_status.data() + f.at, size});
  }
  std::vector<int> results(reads.size(), 0);
  dev_read_blocks(reads.data(), static_cast<int>(reads.size()), results.data());

  scanFrameController(h);
  // Asked once, so the frame controller and all boards agree within a pass.
  const bool eyeScan = link_eye_scan_requested(h);
  if (h->frame.frame_type == 3 && eyeScan) countFrameControllerEyeErrors(h);
  for (const Fpga& f : fpgas) scanBoardFpga(h, f.slot, f.p, eyeScan, h->board_status.data() + f.at);
  // Clearing both bits makes the release happen once for each time the failed bit is raised.
  if (h->bist & kBistUndiFailed) {
    log_msg(6, "Init BIST done reset\n");
    undi_set_reset(h, kSelAll, kSelAll, kBistResetRelease);
    h->bist &= ~(kBistUndiPending | kBistUndiFailed);
  }
  // The steps work on the counters just scanned, and a parameter changed by them goes out through
  // the appliers below in the same pass.
  link_test_undi_step(h);
  link_test_fcl_step(h);
  link_test_c2c_step(h);
  xcvr_apply_undi(h, kSelAll, kSelAll);
  xpt_apply_ports(h, kSelAll, kSelAll);
  link_apply_undi_control(h, kSelAll, kSelAll);
  xcvr_apply_fcl(h, kSelAll, kSelAll);
  link_apply_fcl_control(h, kSelAll, kSelAll);
  xcvr_apply_c2c(h, kSelAll, kSelAll);
  link_apply_c2c_control(h, kSelAll, kSelAll);
}

void link_monitor_publish(hwm* h) {
  const int lane = h->publish_lane;
  // Advanced before any work, so the early return for lane 0 cannot stall the rotation.
  h->publish_lane = (lane + 1) % kPublishLanes;
  if (lane == 0) {
    const qsli_dev fc{0, 0, 0};
    param_set_int(h->globals.get("fc.fpga.svn"), fpga_read_svn(&fc));
    param_set_int(h->globals.get("fc.fpga.temperature"), fpga_read_temperature(&fc));
    for (int i = 0; i < std::min(h->frame.fc_undi_links, kHwmFcUndiLinks); ++i)
      publishUndi(h->fc_undi_egr[i], h->fc_undi_egr_counters[i]);
    return;
  }
  // The loops below run to the arrays' full capacity; links and FPGAs without parameters return at
  // once in the publish helpers.
  const int s = lane - 1;
  hwm_board_links& L = h->links[s];
  for (int p = 0; p < kHwmFpgas; ++p) publishFpga(L.fpga[p], {lane, p, 0});
  for (int l = 0; l < kHwmUndiLinks; ++l) publishUndi(L.undi_egr[l], L.undi_egr_counters[l]);
  for (int k = 0; k < kHwmFclLinks; ++k) {
    publishFcl(L.fcl_igr[k], L.fcl_igr_counters[k]);
    publishFcl(L.fcl_egr[k], L.fcl_egr_counters[k]);
  }
  for (int i = 0; i < kHwmC2cLinks; ++i) publishUndi(L.c2c[i], L.c2c_counters[i]);
}

int hwm_tick(hwm* h, uint32_t tick) {
  // Comes first so that a scan in the same tick works with the frame just read.
  if (tick % kTickFrameReread == 448) hwm_init_frame(h, static_cast<int>(tick));
  const core_param* enable = h->globals.get("enable_mon");
  if (enable && enable->value != 0) link_monitor_run(h);
  // Follows the scan so that it publishes this tick's counters. It does not depend on enable_mon:
  // with monitoring off, the last counters are published again.
  if (tick % kTickPublish == 16) link_monitor_publish(h);
  return 1;
}
