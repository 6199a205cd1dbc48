/*
 * Holds the hardware model of a frame and brings its crosspoints and links into their starting
 * state. hwm_init_frame has to run first: it fills the frame record from the frame type, the
 * present boards and the fixed tables, and the rest reads that record. hwm_init_hardware then
 * loads the link defaults, looks for the expansion board, sets up the crosspoint and arms the
 * self-tests. Boards are counted from 0 in the records, but from 1 in lanes and in the presence
 * mask.
 */
#include "multiviewer/linkengine/Hwm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/linkengine/LinkTables.h"
#include "multiviewer/linkengine/XptSpi.h"
#include "platform/Log.h"

namespace {

// Per frame type 1..6; index 0 holds the value of any other type.
struct FrameFacts {
  int fc_xcvr, xpt_kind, xpt_ports, fc_undi_links, iob_links, total_links;
};
const FrameFacts kFrames[7] = {
    {0, 1, 160, 0, 0, 0},    // unknown
    {1, 0, 48, 8, 2, 3},     // 1-RU
    {1, 1, 160, 8, 4, 5},    // 2-RU
    {2, 1, 160, 12, 9, 16},  // 5-RU
    {1, 0, 48, 12, 2, 3},    // 1-RU NS
    {1, 1, 160, 8, 4, 5},    // 2-RU NS
    {3, 2, 160, 0, 16, 22},  // 12-RU
};

constexpr int kXptLane = 0;
constexpr int kXptBridgeSetting = 0x201, kXptSecondTable = 0x203;
constexpr int kFcExtraResetBlock = 161;
constexpr int kNsBoardEnable = 14;
constexpr int kOverlayLane = 10;
constexpr uint32_t kOverlayOption = 0x400;
constexpr uint32_t kOverlayBoardId = 0xA174;

qsli_dev xptBlock(int block) { return {kXptLane, 0, block}; }

int boardXcvr(int board_type) {
  switch (board_type) {
    case 1: case 2: case 5: return 1;
    case 3: case 4: return 2;
    default: return 0;
  }
}

}  // namespace

hwm::hwm()
    : frame{},
      bist(0),
      eye_undi(kEyeUndiRecords),
      eye_fcl(2 * kEyeFclPairs),
      eye_c2c(kEyeC2cRecords),
      tests_state{},
      fc_status(kFcStatusWords),
      board_status(kBoardStatusWords),
      publish_lane(0) {
  // Later code relies on the zeros: hwm_init_frame leaves the records of absent boards alone, and
  // hwm_detect_expansion writes pelorn_overlay only when it finds the board.
  std::memset(static_cast<void*>(&frame), 0, sizeof frame);
  for (auto& l : links) {
    std::memset(static_cast<void*>(l.sdi), 0, sizeof l.sdi);
    std::memset(static_cast<void*>(l.undi_egr_counters), 0, sizeof l.undi_egr_counters);
    std::memset(static_cast<void*>(l.fcl_igr_counters), 0, sizeof l.fcl_igr_counters);
    std::memset(static_cast<void*>(l.fcl_egr_counters), 0, sizeof l.fcl_egr_counters);
    std::memset(static_cast<void*>(l.c2c_counters), 0, sizeof l.c2c_counters);
  }
  std::memset(static_cast<void*>(fc_undi_egr_counters), 0, sizeof fc_undi_egr_counters);
}

hwm::~hwm() = default;

bool hwm_board_present(const hwm* h, int slot) {
  // Slot 0 is bit 1 of the mask. The range test comes first, as it guards both the shift and the
  // array index.
  return slot >= 0 && slot < kHwmBoards && (h->frame.board_present_mask >> (slot + 1) & 1u) &&
         h->frame.boards[slot].board_type != 0;
}

int hwm_fc_links(const hwm* h) {
  return std::clamp(h->frame.fc_undi_links + h->frame.fc_undi_extra, 0, kHwmFcUndiLinks);
}

// Links go in pairs, three indexes to a slot, so links 2 and 3 of slot 2 both start from 7. Frame
// type 3 moves the odd one up by 29, to 36. On type 5, link 3 has its own index from 12 on, behind
// the twelve of its four slots.
int hwm_fc_fcl_index(int frame_type, int slot, int link) {
  if (frame_type == 5 && link == 3) return slot + 12;
  int idx = 3 * slot + link / 2;
  if (frame_type == 4) idx += 6;
  if (frame_type == 3 && link % 2) idx += 29;
  return idx;
}

bool hwm_fcl_monitored(const hwm* h, int link) {
  return h->frame.fcl_all_links || link % 2 == 0 || (h->frame.frame_type == 5 && link == 3);
}

int hwm_init_frame(hwm* h, int) {
  hwm_frame& f = h->frame;
  f.frame_type = get_frame_type();
  // Only the table index falls back to 0 for an unknown type; frame_type keeps the value that was
  // read.
  const int t = f.frame_type >= 1 && f.frame_type <= 6 ? f.frame_type : 0;
  const FrameFacts& facts = kFrames[t];
  f.fc_xcvr = facts.fc_xcvr;
  f.xpt_kind = facts.xpt_kind;
  f.xpt_ports = facts.xpt_ports;
  f.iob_links = facts.iob_links;
  f.total_links = facts.total_links;
  f.board_present_mask = get_board_present_mask();
  f.option_word = get_frame_option_word(f.frame_type);
  for (int lane = 1; lane <= kHwmBoards; ++lane) {
    if (!(f.board_present_mask >> lane & 1u)) continue;  // an absent board keeps its record
    hwm_board& b = f.boards[lane - 1];
    b.board_type = get_board_id(lane);
    b.xcvr = boardXcvr(b.board_type);
    b.fpga_count = qsliq::boardDevices(b.board_type);
    b.io = qsliq::BoardIoProfile::fromBoardType(b.board_type);
  }
  f.fc_undi_extra = f.frame_type == 5 ? 4 : 0;
  f.fc_undi_links = facts.fc_undi_links;
  const xpt_port_tables tables = xpt_port_tables_of(f.frame_type);
  f.port_map_in = tables.in;
  f.port_map_out = tables.out;
  f.port_map_size = tables.size;
  f.fcl_all_links = f.frame_type == 3 || f.frame_type == 4 ? 1 : 0;
  return 0;
}

int hwm_detect_expansion(hwm* h) {
  // The option bit is tested first, so the board's register is read only on a type 3 frame that
  // announces the overlay. The board's id is in the upper 16 bits.
  if (h->frame.frame_type != 3 || !(get_frame_option_word(3) & kOverlayOption)) return 0;
  const qsli_dev board{kOverlayLane, 0, 0};
  if (dev_read_reg(&board, 0) >> 16 != kOverlayBoardId) return 0;
  h->frame.pelorn_overlay = 1;
  return 1;
}

// Gathers the table entries in use as parallel lists of inputs and outputs and returns their
// number. Both arrays need room for kXptCollectMax entries. A null table means the frame's own; if
// that is missing too, the result is 0.
int xpt_collect_ports(const hwm* h, uint32_t* inputs, uint32_t* outputs, const uint32_t* in_table,
                      const uint32_t* out_table) {
  const hwm_frame& f = h->frame;
  if (!in_table) in_table = f.port_map_in;
  if (!out_table) out_table = f.port_map_out;
  if (!in_table || !out_table || f.port_map_size == 0) return 0;
  int n = 0;
  auto take = [&](int entry) {
    // Entries outside the table are dropped without a gap in the lists, so a position in the lists
    // is not an entry number.
    if (entry < 0 || entry >= f.port_map_size || n >= kXptCollectMax) return;
    inputs[n] = in_table[entry];
    outputs[n] = out_table[entry];
    ++n;
  };
  for (int slot = 0; slot < f.iob_links; ++slot) {
    // Each slot owns 18 entries. On type 3, slot 8 would cover 144 to 161, but 144 to 159 are
    // taken below whether or not a board is there, so it is left out here to avoid taking them
    // twice.
    if (!(f.board_present_mask >> (slot + 1) & 1u) || (f.frame_type == 3 && slot == 8)) continue;
    for (int i = 0; i < 18; ++i) take(18 * slot + i);
  }
  if (f.frame_type == 3) {
    for (int entry = 144; entry < 160; ++entry) take(entry);
  } else {
    // These entries follow those of the slots. On type 5 they start at 4 * 18 = 72: twelve are
    // taken there, 72 to 83, and the 36 after them reach 119.
    const int fc = f.iob_links * 18;
    for (int i = 0; i < f.fc_undi_links + f.fc_undi_extra; ++i) take(fc + i);
    if (f.frame_type == 5)
      for (int i = 0; i < 36; ++i) take(fc + 12 + i);
  }
  return n;
}

void xpt_init_ports(hwm* h) {
  const hwm_frame& f = h->frame;
  std::vector<uint32_t> inputs(kXptCollectMax), outputs(kXptCollectMax);
  const int n = xpt_collect_ports(h, inputs.data(), outputs.data());
  std::vector<uint32_t> words(static_cast<size_t>(f.xpt_ports));
  // Each word carries its port number from bit 12 up. Ports first get the value for an unused
  // input, and the collected inputs then replace theirs: port 5 goes from 0x5010 to 0x5000, or
  // from 0x5000 to 0x50EB when xpt_kind is 0. Inputs beyond the frame's ports are skipped.
  for (uint32_t p = 0; p < words.size(); ++p) words[p] = p << 12 | (f.xpt_kind != 0 ? 0x10 : 0);
  for (int i = 0; i < n; ++i) {
    const uint32_t p = inputs[static_cast<size_t>(i)];
    if (p < words.size()) words[p] = p << 12 | (f.xpt_kind == 0 ? 0xEB : 0);
  }
  const qsli_dev xpt = xptBlock(kXptMainBlock);
  xpt_spi_write_block(&xpt, f.xpt_kind != 0 ? 7 : 8, words.data(), static_cast<int>(words.size()));
}

void xpt48_set_link_routes() {
  uint32_t table[48];
  // Outputs without a route keep 63, which is no index of this 48-entry table.
  for (uint32_t& w : table) w = 63;
  for (const auto& route : kXpt48LinkRoutes) table[route[0]] = route[1];
  const qsli_dev xpt48 = xptBlock(kXpt48Block);
  dev_write_block(&xpt48, 0, table, 48);
  const qsli_dev trigger = xptBlock(kVideoTriggerBlock);
  dev_write_reg(&trigger, 0, 1);
}

// Needs the frame record from hwm_init_frame. The steps depend on their order: expansion detection
// comes before the crosspoint, whose bridge setting is chosen by it.
void hwm_init_hardware(hwm* h) {
  const int ft = h->frame.frame_type;
  if (ft == 4 || ft == 5) {
    log_msg(6, "Init NS MIOB\n");
    for (int dev = 0; dev < 3; ++dev) {
      const qsli_dev board{1, dev, 0};
      dev_write_reg(&board, kNsBoardEnable, 1);
    }
  }
  log_msg(6, "Init SDI\n");
  sdi_load_defaults(h, kSelAll, kSelAll);
  log_msg(6, "Init UNDI\n");
  undi_load_defaults(h, kSelAll, kSelAll);
  log_msg(6, "Init FCL\n");
  fcl_load_defaults(h, kSelAll, kSelAll);
  if (ft >= 3 && ft <= 5) {
    log_msg(6, "Init C2C\n");
    c2c_load_defaults(h, kSelAll, kSelAll);
  }
  hwm_detect_expansion(h);
  if (zorvix::verbose()) {
    std::printf("HWINIT ::: PELORN=%d\n", h->frame.pelorn_overlay);
    std::fflush(stdout);
  }

  log_msg(6, "Init XPT\n");
  // The setting is 1 with the overlay found and 15 without; on type 3 the two further blocks get
  // the same value as the main one.
  const uint32_t setting = h->frame.pelorn_overlay == 1 ? 1 : 15;
  const qsli_dev main = xptBlock(kXptMainBlock);
  dev_write_reg(&main, kXptBridgeSetting, setting);
  xpt_init_ports(h);
  if (ft == 3) {
    xpt_spi_write(&main, 0, 8, 24);
    xpt_spi_write(&main, 10, 159, 32);
    const qsli_dev xpt48 = xptBlock(kXpt48Block), second = xptBlock(kXptSecondBlock);
    dev_write_reg(&xpt48, kXptBridgeSetting, setting);
    dev_write_reg(&second, kXptBridgeSetting, setting);
    xpt48_set_link_routes();
    dev_write_reg(&second, kXptSecondTable, 1);
  } else if (ft == 5) {
    xpt_spi_write(&main, 10, 159, 32);
  }

  if (h->bist != 0) {
    log_msg(6, "Init BIST Start\n");
    // Any nonzero request becomes the three pending flags, so the value it came with is lost. A
    // test without a "mode" parameter is passed over.
    h->bist = kBistUndiPending | kBistFclPending | kBistC2cPending;
    for (int k = 0; k < 3; ++k)
      if (core_param* mode = h->tests[k].get("mode")) param_set_int_quiet(mode, 2);
  }

  if (ft == 5) {
    const qsli_dev extra = xptBlock(kFcExtraResetBlock);
    // Writes 1 to the registers of the extra links, 12 to 15 on this frame type, and only then 0
    // to each, so the links are held together before the first is released.
    for (const uint32_t value : {1u, 0u})
      for (int i = 0; i < h->frame.fc_undi_extra; ++i) dev_write_reg(&extra, 12 + i, value);
  }
  log_msg(6, "Init Done\n");
}
