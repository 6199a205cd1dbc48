/*
 * Builds the named parameters for every kind of link in the frame and carries out the actions
 * attached to some of them. Registration sizes itself from the frame description in h, so that
 * must be filled in before register_link_params runs. Text set on an action parameter goes through
 * onAction and runAction to the public functions at the end, which take a flags and mask pair that
 * link_selector_decode splits into boards, links and directions. Modes, resets and defaults end up
 * as values of the link parameters, whereas error resets clear the counters kept in h.
 */
#include "multiviewer/linkengine/LinkParams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/linkengine/LinkTables.h"

// The kind is stored in hwm_action and cast back in runAction, whose switch has no default branch:
// a new kind without a case there would be accepted and do nothing.
enum hwm_action_kind {
  ACT_SDI_ERR_RESET,
  ACT_UNDI_ERR_RESET,
  ACT_UNDI_SET_MODE,
  ACT_UNDI_SET_RESET,
  ACT_UNDI_LOAD_DEFAULT,
  ACT_FCL_ERR_RESET,
  ACT_FCL_SET_MODE,
  ACT_FCL_SET_RESET,
  ACT_FCL_LOAD_DEFAULT,
  ACT_C2C_ERR_RESET,
  ACT_C2C_SET_MODE,
  ACT_C2C_SET_RESET,
  ACT_C2C_LOAD_DEFAULT,
};

namespace {

// ---------------------------------------------------------------- names

const char* const kS5Tx[] = {"tx.pma_s5.vod", "tx.pma_s5.pe0", "tx.pma_s5.pe1", "tx.pma_s5.pe2"};
// The same four names as kS5Tx with pe0 and pe1 swapped. Only the registration order differs,
// because link_params::get looks a parameter up by name.
const char* const kS5TxFcl[] = {"tx.pma_s5.vod", "tx.pma_s5.pe1", "tx.pma_s5.pe0", "tx.pma_s5.pe2"};
const char* const kA10Tx[] = {"tx.pma_a10.vod", "tx.pma_a10.pre1", "tx.pma_a10.pre2", "tx.pma_a10.post1",
                              "tx.pma_a10.post2"};
const char* const kS5Rx[] = {"rx.pma_s5.dc", "rx.pma_s5.eq"};
const char* const kA10Rx[] = {"rx.pma_a10.dc", "rx.pma_a10.ac", "rx.pma_a10.vga"};
const char* const kXpt48Tx[] = {"tx.pma_xpt48.de_freq", "tx.pma_xpt48.de_lvl", "tx.pma_xpt48.lvl"};
const char* const kXpt48Rx[] = {"rx.pma_xpt48.eq"};
const char* const kXpt160Tx[] = {"tx.pma_xpt160.td2x_drv", "tx.pma_xpt160.sw_drv"};
const char* const kXpt160Rx[] = {"rx.pma_xpt160.eq1", "rx.pma_xpt160.eq0"};
const char* const kUndiCounters[] = {"rx.prbs_locked", "rx.prbs_err", "rx.undi_locked", "rx.undi_crcerr"};
// rx.odi_err is registered on the ingress group only; registerBoard filters it out by name for
// egress, so renaming it here means changing that comparison too.
const char* const kFclCounters[] = {
    "tx.tx_oflow",    "tx.tx_gap",       "tx.tx_state_err", "tx.tx_state_cur",  "tx.mux_dbuf_oflow",
    "tx.mux_ram_oflow", "tx.mux_hbuf_oflow", "tx.mux_lbuf_oflow", "rx.prbs_locked", "rx.prbs_err",
    "rx.odi_err",     "rx.rx_oflow",     "rx.rx_hdr_err",   "rx.rx_sof_early",  "rx.rx_locked",
    "rx.rx_state_err", "rx.rx_crc_err",   "rx.rx_idle_err",  "rx.dmx_zerochan",  "rx.dmx_empty0",
    "rx.dmx_sof_early", "rx.dmx_sof_late"};
// Runs parallel to kTestInitial: entry i here starts with value i there, so the two must be edited
// together. For example eyeq_h_lo, at index 6, starts at 26 and eyeq_v_steps, at index 10, starts
// at 11. The xpt_ prefix also matters, since registerGlobals tests for it.
const char* const kTestSuffixes[] = {"mode",       "step_sec",  "xpt_offset", "xpt_offset_lo", "xpt_offset_hi",
                                     "xpt_orientation", "eyeq_h_lo", "eyeq_h_hi", "eyeq_h_step", "eyeq_v_step",
                                     "eyeq_v_steps"};
const int kTestInitial[] = {0, 1, 0, 0, 0, 0, 26, 52, 2, 2, 11};
// The position is the index into h->tests, and registerGlobals picks out kinds 0 and 3 by number,
// so the order cannot change on its own.
const char* const kTestKinds[] = {"undi_test", "fcl_test", "c2c_test", "b2b_test"};

// --------------------------------------------------------- registration

core_param* add(link_params& lp, const char* suffix, int initial = 0) {
  // The full name is the group prefix followed by the suffix, so begin must have set the prefix
  // first. Prefix "iobnc2.c2c0." and suffix "mode" give "iobnc2.c2c0.mode".
  core_param* p = param_register(kLinkParamSlot, "%s%s", lp.prefix.c_str(), suffix);
  param_set_volatile(p);
  param_set_int_quiet(p, initial);
  // The list keeps the bare suffix, not the full name, so that one default row or one setter can
  // address the same setting on any link.
  lp.params.emplace_back(suffix, p);
  return p;
}

// N is deduced from the array, so a name table can grow without a separate count to maintain.
// Every entry starts at 0.
template <size_t N>
void addAll(link_params& lp, const char* const (&suffixes)[N]) {
  for (const char* s : suffixes) add(lp, s);
}

void onAction(core_param* p, const char* text);

// Binds a parameter to one action with a fixed selection, so that a per-link parameter and a
// global one can share the same function and differ only in flags and mask.
void addAction(hwm* h, link_params& lp, const char* suffix, hwm_action_kind kind, uint32_t flags, uint32_t mask) {
  core_param* p = add(lp, suffix);
  // The handler keeps a raw pointer to the action. Each action is a heap object of its own, owned
  // by h->actions, so the pointer stays valid when the vector grows; it would dangle if the entry
  // were erased or the actions were stored by value.
  h->actions.push_back(std::make_unique<hwm_action>(hwm_action{h, kind, flags, mask}));
  param_set_handler(p, onAction, h->actions.back().get());
}

// Starts a group afresh: the prefix has to be in place before the first add. Clearing the list
// only forgets the pointers held here and does not unregister anything.
void begin(link_params& lp, std::string prefix) {
  lp.prefix = std::move(prefix);
  lp.params.clear();
}

std::string name(const char* format, int a, int b = 0) {
  return str_format(format, a, b);
}

// Link numbers use bits 0 to 29, the part link_selector_decode keeps with 0x3FFFFFFF. A number of
// 30 or more gives 0, so its action selects no link instead of spilling into the bits above.
uint32_t linkBit(int n) { return n < 30 ? 1u << n : 0; }

// An absent board gets no parameters, since each loop tests present. Each loop is also bounded
// twice, by what the board reports and by the size of the array in hwm_board_links, so a larger
// reported count cannot run past the array.
void registerBoard(hwm* h, int s) {
  hwm_board_links& L = h->links[s];
  const hwm_board& b = h->frame.boards[s];
  const bool present = hwm_board_present(h, s);
  const int ft = h->frame.frame_type;
  const uint32_t board = sel_board(s);
  for (int p = 0; present && p < b.fpga_count && p < kHwmFpgas; ++p) {
    begin(L.fpga[p], name("iobnc%d.fpga%d.", s, p));
    add(L.fpga[p], "svn");
    add(L.fpga[p], "temperature");
  }
  for (int l = 0; present && l < b.count(IO_SDI) && l < kHwmSdiLinks; ++l) {
    link_params& rx = L.sdi_rx[l];
    begin(rx, name("iobnc%d.sdi_rx%d.", s, l));
    addAction(h, rx, "err_reset", ACT_SDI_ERR_RESET, board, linkBit(l) | kSelIngress);
    add(rx, "pma_s5.dc");
    add(rx, "pma_s5.eq");
    // The format is text, so it cannot go through add, which stores an integer. The same steps are
    // repeated by hand, including the list entry that lets get find it.
    core_param* fmt = param_register_str(kLinkParamSlot, "%sfmt", rx.prefix.c_str());
    param_set_volatile(fmt);
    param_set_str_quiet(fmt, "watdat");
    rx.params.emplace_back("fmt", fmt);
    add(rx, "crcerr");
    for (int g = 0; g < kHwmAudioGroups; ++g) {
      add(rx, name("apcng%d", g).c_str());
      add(rx, name("apcrc%d", g).c_str());
    }
    // Makes eight parameters, from fcl_prebuf0.sof_count to fcl_prebuf1.chunk_oflow.
    for (int p = 0; p < 2; ++p)
      for (const char* part : {"sof_count", "chunk_stuck", "chunk_get", "chunk_oflow"})
        add(rx, (name("fcl_prebuf%d.", p) + part).c_str());
    link_params& tx = L.sdi_tx[l];
    begin(tx, name("iobnc%d.sdi_tx%d.", s, l));
    for (const char* n : {"pma_s5.vod", "pma_s5.pe0", "pma_s5.pe1", "pma_s5.pe2"}) add(tx, n);
  }
  for (int l = 0; present && l < b.count(IO_UNDI) && l < kHwmUndiLinks; ++l) {
    link_params& igr = L.undi_igr[l];
    begin(igr, name("iobnc%d.undi_igr%d.", s, l));
    addAction(h, igr, "err_reset", ACT_UNDI_ERR_RESET, board, linkBit(l) | kSelIngress);
    addAction(h, igr, "load_default", ACT_UNDI_LOAD_DEFAULT, board, linkBit(l) | kSelIngress);
    add(igr, "tx.mode");
    add(igr, "tx.reset");
    // Both transceiver families are registered whatever the board type. The default row chosen
    // later decides which of the names receive values.
    addAll(igr, kS5Tx);
    addAll(igr, kA10Tx);
    addAll(igr, kXpt48Rx);
    addAll(igr, kXpt160Rx);
    link_params& egr = L.undi_egr[l];
    begin(egr, name("iobnc%d.undi_egr%d.", s, l));
    addAction(h, egr, "err_reset", ACT_UNDI_ERR_RESET, board, linkBit(l) | kSelEgress);
    addAction(h, egr, "load_default", ACT_UNDI_LOAD_DEFAULT, board, linkBit(l) | kSelEgress);
    add(egr, "rx.mode");
    add(egr, "rx.reset");
    addAll(egr, kXpt48Tx);
    addAll(egr, kXpt160Tx);
    addAll(egr, kS5Rx);
    addAll(egr, kA10Rx);
    addAll(egr, kUndiCounters);
  }
  for (int k = 0; present && k < b.count(IO_FCL) && k < kHwmFclLinks; ++k) {
    // In frame type 5 the fourth FCL link has different parameters for its far end: the names
    // start with rx_xpt or tx_xpt, which keeps them apart from the board's own rx and tx settings
    // in the same group.
    const bool link3OnNs2 = ft == 5 && k == 3;
    for (const bool ingress : {true, false}) {
      link_params& f = ingress ? L.fcl_igr[k] : L.fcl_egr[k];
      begin(f, name(ingress ? "iobnc%d.fcl_igr%d." : "iobnc%d.fcl_egr%d.", s, k));
      const uint32_t side = ingress ? kSelIngress : kSelEgress;
      addAction(h, f, "err_reset", ACT_FCL_ERR_RESET, board, linkBit(k) | side);
      addAction(h, f, "load_default", ACT_FCL_LOAD_DEFAULT, board, linkBit(k) | side);
      add(f, "mode");
      add(f, "tx.reset");
      add(f, "rx.reset");
      for (const char* c : kFclCounters)
        if (ingress || std::strcmp(c, "rx.odi_err") != 0) add(f, c);
      // The board's end: its transmitter on ingress, its receiver on egress,
      // both families; the frame controller's end by frame type.
      if (ingress) {
        addAll(f, kS5TxFcl);
        addAll(f, kA10Tx);
        if (ft == 3) {
          addAll(f, kA10Rx);
        } else if (link3OnNs2) {
          add(f, "rx_xpt.pma_xpt160.eq0");
          add(f, "rx_xpt.pma_xpt160.eq1");
        } else {
          addAll(f, kS5Rx);
        }
      } else {
        addAll(f, kS5Rx);
        addAll(f, kA10Rx);
        if (ft == 3) {
          addAll(f, kA10Tx);
        } else if (link3OnNs2) {
          add(f, "tx_xpt.pma_xpt160.td2x_drv");
          add(f, "tx_xpt.pma_xpt160.sw_drv");
        } else {
          addAll(f, kS5TxFcl);
        }
      }
    }
  }
  for (int i = 0; present && i < b.count(IO_C2C) && i < kHwmC2cLinks; ++i) {
    link_params& c = L.c2c[i];
    begin(c, name("iobnc%d.c2c%d.", s, i));
    // No direction bit goes into the mask. A C2C link has a single group for both its transmitter
    // and its receiver, and the c2c functions select by board alone.
    addAction(h, c, "err_reset", ACT_C2C_ERR_RESET, board, linkBit(i));
    addAction(h, c, "load_default", ACT_C2C_LOAD_DEFAULT, board, linkBit(i));
    add(c, "mode");
    add(c, "tx.reset");
    add(c, "rx.reset");
    addAll(c, kS5Tx);
    addAll(c, kA10Tx);
    addAll(c, kS5Rx);
    addAll(c, kA10Rx);
    addAll(c, kUndiCounters);
  }
}

void registerFrameController(hwm* h) {
  const int ft = h->frame.frame_type;
  const bool xpt160 = ft == 2 || ft == 5;
  // The extra links are registered after the regular ones in the same numbering. With 4 regular
  // and 2 extra links the groups are fc.undi_igr0 to fc.undi_igr5, still capped at
  // kHwmFcUndiLinks.
  const int n = h->frame.fc_undi_links + h->frame.fc_undi_extra;
  for (int i = 0; i < n && i < kHwmFcUndiLinks; ++i) {
    link_params& igr = h->fc_undi_igr[i];
    begin(igr, name("fc.undi_igr%d.", i));
    addAction(h, igr, "err_reset", ACT_UNDI_ERR_RESET, kSelFrameController, linkBit(i) | kSelIngress);
    addAction(h, igr, "load_default", ACT_UNDI_LOAD_DEFAULT, kSelFrameController, linkBit(i) | kSelIngress);
    add(igr, "tx.mode");
    add(igr, "tx.reset");
    // Unlike on the boards, only one family is registered at each end, because the frame type
    // alone settles it: type 3 takes the A10 names, and types 2 and 5 take the 160-port names for
    // the crosspoint end.
    if (ft == 3)
      addAll(igr, kA10Tx);
    else
      addAll(igr, kS5Tx);
    if (xpt160)
      addAll(igr, kXpt160Rx);
    else
      addAll(igr, kXpt48Rx);
    link_params& egr = h->fc_undi_egr[i];
    begin(egr, name("fc.undi_egr%d.", i));
    addAction(h, egr, "err_reset", ACT_UNDI_ERR_RESET, kSelFrameController, linkBit(i) | kSelEgress);
    addAction(h, egr, "load_default", ACT_UNDI_LOAD_DEFAULT, kSelFrameController, linkBit(i) | kSelEgress);
    add(egr, "rx.mode");
    add(egr, "rx.reset");
    if (xpt160)
      addAll(egr, kXpt160Tx);
    else
      addAll(egr, kXpt48Tx);
    if (ft == 3)
      addAll(egr, kA10Rx);
    else
      addAll(egr, kS5Rx);
    for (const char* c : {"rx.prbs_locked", "rx.prbs_err", "rx.odi_err", "rx.undi_locked", "rx.undi_crcerr"})
      add(egr, c);
  }
}

// The inter-chip links of the 5-RU frame carry the ingress side towards the
// 160-port chip and the egress side back, so that a link's own load_default
// reloads that direction only.
void registerInterChip(hwm* h) {
  for (int i = 0; i < kHwmInterChipLinks; ++i) {
    link_params& up = h->xpt48_to_xpt160[i];
    begin(up, name("undi_xpt48_to_xpt160%d.", i));
    addAction(h, up, "load_default", ACT_UNDI_LOAD_DEFAULT, kSelInterChip, linkBit(i) | kSelIngress);
    // Each group joins the sender's output settings with the receiver's equaliser settings, so one
    // default row covers both ends of the hop.
    addAll(up, kXpt48Tx);
    addAll(up, kXpt160Rx);
    link_params& down = h->xpt160_to_xpt48[i];
    begin(down, name("undi_xpt160_to_xpt48%d.", i));
    addAction(h, down, "load_default", ACT_UNDI_LOAD_DEFAULT, kSelInterChip, linkBit(i) | kSelEgress);
    addAll(down, kXpt160Tx);
    addAll(down, kXpt48Rx);
  }
}

void registerGlobals(hwm* h) {
  link_params& g = h->globals;
  // The empty prefix puts these names at the top level, so "enable_mon" is the whole parameter
  // name.
  begin(g, "");
  add(g, "enable_mon", 1);
  add(g, "frame_type", h->frame.frame_type);
  const struct {
    const char* name;
    hwm_action_kind kind;
  } actions[] = {
      {"sdi_global_err_reset", ACT_SDI_ERR_RESET},        {"undi_global_err_reset", ACT_UNDI_ERR_RESET},
      {"undi_global_set_mode", ACT_UNDI_SET_MODE},        {"undi_global_set_reset", ACT_UNDI_SET_RESET},
      {"undi_global_load_default", ACT_UNDI_LOAD_DEFAULT}, {"fcl_global_err_reset", ACT_FCL_ERR_RESET},
      {"fcl_global_set_mode", ACT_FCL_SET_MODE},          {"fcl_global_set_reset", ACT_FCL_SET_RESET},
      {"fcl_global_load_default", ACT_FCL_LOAD_DEFAULT},   {"c2c_global_err_reset", ACT_C2C_ERR_RESET},
      {"c2c_global_set_mode", ACT_C2C_SET_MODE},          {"c2c_global_set_reset", ACT_C2C_SET_RESET},
      {"c2c_global_load_default", ACT_C2C_LOAD_DEFAULT},
  };
  // Global actions run the same functions as the per-link ones with everything selected; absent
  // boards are still passed over by forBoards.
  for (const auto& a : actions) addAction(h, g, a.name, a.kind, kSelAll, kSelAll);
  add(g, "fc.fpga.svn");
  add(g, "fc.fpga.temperature");
  for (int k = 0; k < 4; ++k) {
    link_params& t = h->tests[k];
    begin(t, std::string(kTestKinds[k]) + ".");
    // Kinds 0 and 3, undi_test and b2b_test, get all eleven settings. The other two skip the four
    // whose names start with xpt_ and so have seven.
    const bool undiLike = k == 0 || k == 3;
    for (size_t i = 0; i < sizeof kTestInitial / sizeof kTestInitial[0]; ++i)
      if (undiLike || std::strncmp(kTestSuffixes[i], "xpt_", 4) != 0) add(t, kTestSuffixes[i], kTestInitial[i]);
  }
}

// --------------------------------------------------------------- actions

void setIf(const link_params& lp, const char* suffix, int value) {
  // A suffix this link did not register is skipped silently. That is what lets a row or setter be
  // applied to links with differing sets of parameters.
  if (core_param* p = lp.get(suffix)) param_set_int(p, value);
}

// Presence is tested before the row, so a link that is not there stays quiet and only a present
// link without defaults is logged. An empty row leaves the current values alone.
void applyRow(const link_params& lp, const link_default_row& row) {
  if (!lp.present()) return;
  if (row.empty()) {
    log_msg(4, "%s: no default settings for this link\n", lp.prefix.c_str());
    return;
  }
  for (const auto& [suffix, value] : row) setIf(lp, suffix, value);
}

// Zeroes every accumulator, while the flags and parts given to tracker_set stay, so the tracker
// goes on counting under the same setup.
void clear(counter_tracker& t) { std::memset(t.acc, 0, sizeof t.acc); }
void clear(undi_counters& c) {
  clear(c.undi);
  clear(c.prbs);
  c.eye_errors = 0;
}
// All six trackers must be listed here: one left out would keep its old count after an error
// reset.
void clear(fcl_counters& c) {
  for (counter_tracker* t : {&c.tx, &c.mux, &c.prbs, &c.rx1, &c.rx2, &c.dmx}) clear(*t);
  c.eye_errors = 0;
}

// The reset word's byte n: its 4-bit value when its enable bit is set.
bool resetByte(uint32_t word, int n, int* value) {
  // Bit 0 of the byte is the enable and bits 4 to 7 are the value. Word 0x31 gives value 3 for
  // byte 0, while byte 1 is not enabled, so the call returns false and leaves *value as it was.
  if (!(word >> (8 * n) & 1u)) return false;
  *value = static_cast<int>(word >> (8 * n + 4) & 0xF);
  return true;
}

// Visits the present boards the selector names.
template <typename Visit>
void forBoards(hwm* h, const link_selector& sel, Visit visit) {
  // The presence test here is what keeps the functions below away from the links of an empty slot,
  // whatever the selector asks for.
  for (int s = 0; s < kHwmBoards; ++s)
    if (sel.board(s) && hwm_board_present(h, s)) visit(s, h->links[s], h->frame.boards[s]);
}

// The value matters only to the mode and reset kinds. Error resets and default loads ignore it, so
// setting 0 triggers them just as 1 does.
void runAction(const hwm_action& a, int value) {
  switch (static_cast<hwm_action_kind>(a.kind)) {
    case ACT_SDI_ERR_RESET: sdi_err_reset(a.h, a.flags, a.mask); break;
    case ACT_UNDI_ERR_RESET: undi_err_reset(a.h, a.flags, a.mask); break;
    case ACT_UNDI_SET_MODE: undi_set_mode(a.h, a.flags, a.mask, value); break;
    case ACT_UNDI_SET_RESET: undi_set_reset(a.h, a.flags, a.mask, static_cast<uint32_t>(value)); break;
    case ACT_UNDI_LOAD_DEFAULT: undi_load_defaults(a.h, a.flags, a.mask); break;
    case ACT_FCL_ERR_RESET: fcl_err_reset(a.h, a.flags, a.mask); break;
    case ACT_FCL_SET_MODE: fcl_set_mode(a.h, a.flags, a.mask, value); break;
    case ACT_FCL_SET_RESET: fcl_set_reset(a.h, a.flags, a.mask, static_cast<uint32_t>(value)); break;
    case ACT_FCL_LOAD_DEFAULT: fcl_load_defaults(a.h, a.flags, a.mask); break;
    case ACT_C2C_ERR_RESET: c2c_err_reset(a.h, a.flags, a.mask); break;
    case ACT_C2C_SET_MODE: c2c_set_mode(a.h, a.flags, a.mask, value); break;
    case ACT_C2C_SET_RESET: c2c_set_reset(a.h, a.flags, a.mask, static_cast<uint32_t>(value)); break;
    case ACT_C2C_LOAD_DEFAULT: c2c_load_defaults(a.h, a.flags, a.mask); break;
  }
}

// Store (echoed to the hub when it changed), then act, on every set; a query
// only reports.
void onAction(core_param* p, const char* text) {
  // A null text is the query: it reports the stored value and must return before the action runs,
  // or reading a parameter would trigger it.
  if (!text) {
    param_notify(p);
    return;
  }
  // Base 0 accepts decimal, 0x and leading-zero octal. Text that is not a number yields 0 and the
  // action still runs. Going through uint32_t keeps the low 32 bits, so where long has 64 bits a
  // reset word such as 0xF1000000 becomes a negative int here and gets its bits back in runAction.
  const int value = static_cast<int>(static_cast<uint32_t>(std::strtol(text, nullptr, 0)));
  param_set_int(p, value);
  runAction(*static_cast<const hwm_action*>(p->handler_data), value);
}

}  // namespace

// A linear search by suffix. It returns null when the group has no such parameter, as for a link
// that was never registered, so callers must test the result.
core_param* link_params::get(const char* suffix) const {
  for (const auto& [s, p] : params)
    if (s == suffix) return p;
  return nullptr;
}

// Boards come from flags bits 1 to 10 and links from mask bits 0 to 29. Flags 0x6 give board bits
// 0x3, the first two boards, and mask 0x5 gives links 0 and 2. Directions are separate mask bits,
// so a mask with link bits alone selects neither ingress nor egress.
link_selector link_selector_decode(uint32_t flags, uint32_t mask) {
  return {(flags & kSelFrameController) != 0, (flags >> 1) & 0x3FF, (flags & kSelInterChip) != 0,
          mask & 0x3FFFFFFF,                  (mask & kSelIngress) != 0, (mask & kSelEgress) != 0};
}

// Frame type, board presence and link counts are read once, at this point; a later change in
// h->frame does not add or remove parameters. Calling it again would append a second set of
// entries to h->actions.
void register_link_params(hwm* h) {
  registerGlobals(h);
  for (int s = 0; s < kHwmBoards; ++s) registerBoard(h, s);
  registerFrameController(h);
  if (h->frame.frame_type == 3) registerInterChip(h);
  param_save_cancel();
}

// ------------------------------------------------------------- defaults

void sdi_load_defaults(hwm* h, uint32_t flags, uint32_t mask) {
  // No action kind leads here, so the parameters offer no SDI default load. The rows depend only
  // on direction and link number, not on frame or board type.
  const link_selector sel = link_selector_decode(flags, mask);
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int l = 0; l < b.count(IO_SDI) && l < kHwmSdiLinks; ++l) {
      if (!sel.link(l)) continue;
      if (sel.egress) applyRow(L.sdi_tx[l], sdi_default_row(true, l));
      if (sel.ingress) applyRow(L.sdi_rx[l], sdi_default_row(false, l));
    }
  });
}

// Covers three places in turn: the boards, the frame controller and the inter-chip links. One call
// with everything selected reloads them all, and link n of the mask means link n in each of them.
void undi_load_defaults(hwm* h, uint32_t flags, uint32_t mask) {
  const link_selector sel = link_selector_decode(flags, mask);
  const int ft = h->frame.frame_type;
  forBoards(h, sel, [&](int s, hwm_board_links& L, const hwm_board& b) {
    for (int l = 0; l < b.count(IO_UNDI) && l < kHwmUndiLinks; ++l) {
      if (!sel.link(l)) continue;
      if (sel.ingress) applyRow(L.undi_igr[l], board_default_row(DEF_UNDI_IGR, ft, b.board_type, s, l));
      if (sel.egress) applyRow(L.undi_egr[l], board_default_row(DEF_UNDI_EGR, ft, b.board_type, s, l));
    }
  });
  if (sel.fc) {
    for (int i = 0; i < hwm_fc_links(h); ++i) {
      if (!sel.link(i)) continue;
      if (sel.ingress) applyRow(h->fc_undi_igr[i], fc_undi_default_row(true, ft, i));
      if (sel.egress) applyRow(h->fc_undi_egr[i], fc_undi_default_row(false, ft, i));
    }
  }
  // Only frame type 3 has these groups registered, so the type is checked as well as the selector
  // bit. Ingress means towards the 160-port chip, matching the masks in registerInterChip.
  if (sel.inter_chip && ft == 3) {
    for (int i = 0; i < kHwmInterChipLinks; ++i) {
      if (!sel.link(i)) continue;
      if (sel.ingress) applyRow(h->xpt48_to_xpt160[i], inter_chip_default_row(true, i));
      if (sel.egress) applyRow(h->xpt160_to_xpt48[i], inter_chip_default_row(false, i));
    }
  }
}

void fcl_load_defaults(hwm* h, uint32_t flags, uint32_t mask) {
  // Each direction has its own table, and the row depends on frame type, board type, slot and
  // link, so the same link number can have different defaults in two slots.
  const link_selector sel = link_selector_decode(flags, mask);
  const int ft = h->frame.frame_type;
  forBoards(h, sel, [&](int s, hwm_board_links& L, const hwm_board& b) {
    for (int k = 0; k < b.count(IO_FCL) && k < kHwmFclLinks; ++k) {
      if (!sel.link(k)) continue;
      if (sel.ingress) applyRow(L.fcl_igr[k], board_default_row(DEF_FCL_IGR, ft, b.board_type, s, k));
      if (sel.egress) applyRow(L.fcl_egr[k], board_default_row(DEF_FCL_EGR, ft, b.board_type, s, k));
    }
  });
}

void c2c_load_defaults(hwm* h, uint32_t flags, uint32_t mask) {
  // The decoded link and direction bits are not consulted: every C2C link of a selected board is
  // reloaded.
  const link_selector sel = link_selector_decode(flags, mask);
  const int ft = h->frame.frame_type;
  forBoards(h, sel, [&](int s, hwm_board_links& L, const hwm_board& b) {
    for (int i = 0; i < b.count(IO_C2C) && i < kHwmC2cLinks; ++i)
      applyRow(L.c2c[i], board_default_row(DEF_C2C, ft, b.board_type, s, i));
  });
}

// -------------------------------------------------------------- actions

void sdi_err_reset(hwm* h, uint32_t flags, uint32_t mask) {
  const link_selector sel = link_selector_decode(flags, mask);
  // SDI error counts are kept for the receive side only, so a mask without the ingress bit has
  // nothing to clear.
  if (!sel.ingress) return;
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int l = 0; l < b.count(IO_SDI) && l < kHwmSdiLinks; ++l)
      if (sel.link(l))
        for (counter_tracker& t : L.sdi[l].audio) clear(t);
  });
}

// Clears the trackers, not the parameters that show them. Those keep their old values until
// link_monitor_publish next reaches the lane; with one of 11 lanes every 32 ticks of 20 ms, that
// takes up to about 7 seconds.
void undi_err_reset(hwm* h, uint32_t flags, uint32_t mask) {
  const link_selector sel = link_selector_decode(flags, mask);
  // The counters belong to the receiving end of the egress direction, hence this test rather than
  // the ingress one used for SDI.
  if (!sel.egress) return;
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int l = 0; l < b.count(IO_UNDI) && l < kHwmUndiLinks; ++l)
      if (sel.link(l)) clear(L.undi_egr_counters[l]);
  });
  if (sel.fc)
    for (int i = 0; i < hwm_fc_links(h); ++i)
      if (sel.link(i)) clear(h->fc_undi_egr_counters[i]);
}

// The direction decides which end is switched: the transmitter on ingress links and the receiver
// on egress links. The mode is stored unchecked.
void undi_set_mode(hwm* h, uint32_t flags, uint32_t mask, int mode) {
  const link_selector sel = link_selector_decode(flags, mask);
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int l = 0; l < b.count(IO_UNDI) && l < kHwmUndiLinks; ++l) {
      if (!sel.link(l)) continue;
      if (sel.ingress) setIf(L.undi_igr[l], "tx.mode", mode);
      if (sel.egress) setIf(L.undi_egr[l], "rx.mode", mode);
    }
  });
  if (sel.fc) {
    for (int i = 0; i < hwm_fc_links(h); ++i) {
      if (!sel.link(i)) continue;
      if (sel.ingress) setIf(h->fc_undi_igr[i], "tx.mode", mode);
      if (sel.egress) setIf(h->fc_undi_egr[i], "rx.mode", mode);
    }
  }
}

void undi_set_reset(hwm* h, uint32_t flags, uint32_t mask, uint32_t word) {
  const link_selector sel = link_selector_decode(flags, mask);
  // Uses the outer two bytes of the word: byte 0 for the ingress transmitter and byte 3 for the
  // egress receiver. Word 0x21000031 sets tx.reset to 3 and rx.reset to 2. A byte whose enable bit
  // is clear leaves its parameter untouched, which is different from writing 0.
  int tx = 0, rx = 0;
  const bool setTx = resetByte(word, 0, &tx) && sel.ingress;
  const bool setRx = resetByte(word, 3, &rx) && sel.egress;
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int l = 0; l < b.count(IO_UNDI) && l < kHwmUndiLinks; ++l) {
      if (!sel.link(l)) continue;
      if (setTx) setIf(L.undi_igr[l], "tx.reset", tx);
      if (setRx) setIf(L.undi_egr[l], "rx.reset", rx);
    }
  });
  if (sel.fc) {
    // The bound is fc_undi_links without fc_undi_extra, so the extra links that
    // registerFrameController adds keep their reset values.
    for (int i = 0; i < std::min(h->frame.fc_undi_links, kHwmFcUndiLinks); ++i) {
      if (!sel.link(i)) continue;
      if (setTx) setIf(h->fc_undi_igr[i], "tx.reset", tx);
      if (setRx) setIf(h->fc_undi_egr[i], "rx.reset", rx);
    }
  }
}

// Counters are kept for both directions here, so each direction bit clears its own set and neither
// is required.
void fcl_err_reset(hwm* h, uint32_t flags, uint32_t mask) {
  const link_selector sel = link_selector_decode(flags, mask);
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int k = 0; k < b.count(IO_FCL) && k < kHwmFclLinks; ++k) {
      if (!sel.link(k)) continue;
      if (sel.ingress) clear(L.fcl_igr_counters[k]);
      if (sel.egress) clear(L.fcl_egr_counters[k]);
    }
  });
}

// An FCL group has one mode for its transmitter and receiver together, so the direction bits
// choose the group and not the end.
void fcl_set_mode(hwm* h, uint32_t flags, uint32_t mask, int mode) {
  const link_selector sel = link_selector_decode(flags, mask);
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int k = 0; k < b.count(IO_FCL) && k < kHwmFclLinks; ++k) {
      if (!sel.link(k)) continue;
      if (sel.ingress) setIf(L.fcl_igr[k], "mode", mode);
      if (sel.egress) setIf(L.fcl_egr[k], "mode", mode);
    }
  });
}

void fcl_set_reset(hwm* h, uint32_t flags, uint32_t mask, uint32_t word) {
  const link_selector sel = link_selector_decode(flags, mask);
  int v[4] = {};
  bool on[4];
  // The word is unpacked once before the board loop. Bytes 0 and 1 are the ingress transmitter and
  // receiver, bytes 2 and 3 the egress ones. Word 0x00510000 enables only byte 2 and so writes 5
  // to the egress tx.reset of each selected link.
  for (int n = 0; n < 4; ++n) on[n] = resetByte(word, n, &v[n]);
  forBoards(h, sel, [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int k = 0; k < b.count(IO_FCL) && k < kHwmFclLinks; ++k) {
      if (!sel.link(k)) continue;
      if (sel.ingress && on[0]) setIf(L.fcl_igr[k], "tx.reset", v[0]);
      if (sel.ingress && on[1]) setIf(L.fcl_igr[k], "rx.reset", v[1]);
      if (sel.egress && on[2]) setIf(L.fcl_egr[k], "tx.reset", v[2]);
      if (sel.egress && on[3]) setIf(L.fcl_egr[k], "rx.reset", v[3]);
    }
  });
}

// As in the other c2c functions, only the board part of the selector counts, so an err_reset on
// one C2C link clears the counters of all C2C links on that board.
void c2c_err_reset(hwm* h, uint32_t flags, uint32_t mask) {
  forBoards(h, link_selector_decode(flags, mask), [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int i = 0; i < b.count(IO_C2C) && i < kHwmC2cLinks; ++i) clear(L.c2c_counters[i]);
  });
}

void c2c_set_mode(hwm* h, uint32_t flags, uint32_t mask, int mode) {
  forBoards(h, link_selector_decode(flags, mask), [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int i = 0; i < b.count(IO_C2C) && i < kHwmC2cLinks; ++i) setIf(L.c2c[i], "mode", mode);
  });
}

void c2c_set_reset(hwm* h, uint32_t flags, uint32_t mask, uint32_t word) {
  // Only byte 1 is read and only rx.reset is written: word 0x4100 sets it to 4. When that byte is
  // not enabled the call returns before visiting any board.
  int rx = 0;
  if (!resetByte(word, 1, &rx)) return;
  forBoards(h, link_selector_decode(flags, mask), [&](int, hwm_board_links& L, const hwm_board& b) {
    for (int i = 0; i < b.count(IO_C2C) && i < kHwmC2cLinks; ++i) setIf(L.c2c[i], "rx.reset", rx);
  });
}
