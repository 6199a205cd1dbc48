/*
 * Turns edited link parameters into hardware writes. An applier walks the present boards its
 * selector names, takes each link's parameters and issues a command when a changed flag was set.
 * That flag is the shared state: taking a parameter clears it, so a second reader in the same pass
 * would see no change. Crosspoint settings take a longer path: they are packed into port words,
 * gathered over the whole pass, then written per chip and direction. Lane 0 addresses the frame
 * controller, lane s + 1 the board in slot s.
 */
#include "multiviewer/linkengine/LinkAppliers.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/linkengine/LinkTables.h"
#include "multiviewer/linkengine/XcvrCommands.h"
#include "multiviewer/linkengine/XptSpi.h"

namespace {

// Pages given to the SPI writer, one per chip kind and direction; a port word means something only
// on the page of its own chip and direction.
constexpr int kPage48Rx = 12, kPage48Tx = 14, kPage160Rx = 9, kPage160Tx = 12;

// A group of parameters taken at once.
struct Group {
  // Five slots because the longest group, kA10TxGroup, has five names; take() does not check the
  // bound, so a longer group needs a larger array.
  int v[5] = {};
  // Set when at least one parameter of the group had changed; the command then carries the whole
  // group.
  int changed = 0;
  // Narrows to the signed byte the transceiver commands are given: values in -128..127 pass
  // unchanged, larger ones lose their upper bits.
  int8_t b(int i) const { return static_cast<int8_t>(v[i]); }
};
// Goes through every name even after a change is found, so all the group's flags are cleared
// together and one edit leads to one command. The order of the names fixes the index in v; a
// parameter that is not registered leaves 0 in its place.
Group take(const link_params& lp, std::initializer_list<const char*> names) {
  Group g;
  int i = 0;
  for (const char* n : names) g.v[i++] = param_take_changed(lp.get(n), &g.changed);
  return g;
}

// The order in these lists is the argument order of the matching xcvr_ call, so a name cannot be
// moved without moving its g.b() index. The backing arrays live as long as the lists themselves,
// here the whole program.
const std::initializer_list<const char*> kS5TxGroup{"tx.pma_s5.vod", "tx.pma_s5.pe0", "tx.pma_s5.pe1", "tx.pma_s5.pe2"};
const std::initializer_list<const char*> kA10TxGroup{"tx.pma_a10.vod", "tx.pma_a10.pre1", "tx.pma_a10.pre2",
                                                "tx.pma_a10.post1", "tx.pma_a10.post2"};
const std::initializer_list<const char*> kS5RxGroup{"rx.pma_s5.dc", "rx.pma_s5.eq"};
const std::initializer_list<const char*> kA10RxGroup{"rx.pma_a10.dc", "rx.pma_a10.ac", "rx.pma_a10.vga"};

// The builders log their label, and the log formats through the shared
// buffer: the label is copied out of it first.
std::string label(const char* format, int link) { return str_format(format, link); }

// Sends one transmitter's settings with the command of its family. The group is taken before the
// address is looked at, so a change on a link without an address is consumed and does not come up
// again next pass. The other family's parameters keep their flags, and family 0 takes nothing.
void applyTx(int family, const link_params& lp, const char* format, int link, int lane, const xcvr_addr* a) {
  if (family == kXcvrStratixV) {
    const Group g = take(lp, kS5TxGroup);
    if (g.changed && a) xcvr_s5_set_tx(label(format, link).c_str(), lane, kXcvrBaseBlock, a, g.b(0), g.b(1), g.b(2), g.b(3));
  } else if (family == kXcvrArria10) {
    const Group g = take(lp, kA10TxGroup);
    if (g.changed && a)
      xcvr_a10_set_tx(label(format, link).c_str(), lane, kXcvrBaseBlock, a, g.b(0), g.b(1), g.b(2), g.b(3), g.b(4));
  }
}

// The receiver's counterpart of applyTx, with the same order of taking first and testing the
// address after; its groups have two parameters on Stratix V and three on Arria 10.
void applyRx(int family, const link_params& lp, const char* format, int link, int lane, const xcvr_addr* a) {
  if (family == kXcvrStratixV) {
    const Group g = take(lp, kS5RxGroup);
    if (g.changed && a) xcvr_s5_set_rx(label(format, link).c_str(), lane, kXcvrBaseBlock, a, g.b(0), g.b(1));
  } else if (family == kXcvrArria10) {
    const Group g = take(lp, kA10RxGroup);
    if (g.changed && a) xcvr_a10_set_rx(label(format, link).c_str(), lane, kXcvrBaseBlock, a, g.b(0), g.b(1), g.b(2));
  }
}

// These two pass a null table entry on as a null end, so callers can hand over a lookup result
// without testing it first.
const xcvr_addr* receiverEnd(const link_end_addrs* a) { return a ? &a->rx : nullptr; }
const xcvr_addr* transmitterEnd(const link_end_addrs* a) { return a ? &a->tx : nullptr; }

// Visits the present boards the selector names whose links have parameters.
template <typename Visit>
void forSelectedBoards(hwm* h, uint32_t flags, uint32_t mask, Visit visit) {
  // Decoded once for all slots. The visitor receives the selector too, because the link and
  // direction parts are left for it to test.
  const link_selector sel = link_selector_decode(flags, mask);
  for (int s = 0; s < kHwmBoards; ++s)
    if (sel.board(s) && hwm_board_present(h, s)) visit(s, sel, h->links[s], h->frame.boards[s]);
}

// Limits the count from the board's profile to the size of the array that is indexed with it: a
// profile naming 20 UNDI links would give 18.
int linkCount(const hwm_board& b, hwm_io_count kind, int capacity) { return std::min(b.count(kind), capacity); }

// Writes one register of the control block on the FPGA named by the end's address. A null address
// or a negative register number writes nothing.
void writeControl(int lane, const xcvr_addr* a, int reg, uint32_t value) {
  if (!a || reg < 0) return;
  const qsli_dev d{lane, static_cast<int>(a->dev), kLinkControlBlock};
  dev_write_reg(&d, reg, value);
}

// On Arria 10 the register just switches the test mode on or off, so modes 1 and 3 both give 16.
uint32_t arriaMode(int mode) { return mode != 0 ? kArriaTestModeOn : 0; }

// The crosspoint port words of one pass, by chip and direction.
struct PortLists {
  // Four lists, since each goes out as one block write to its own page.
  std::vector<uint32_t> rx48, tx48, rx160, tx160;
};

// Guards the lookups in both port tables although it looks at port_map_in alone: the two must be
// set together and both hold port_map_size entries.
bool tableHas(const hwm_frame& f, int entry) { return f.port_map_in && entry >= 0 && entry < f.port_map_size; }

// Queues the word for the port on which the crosspoint receives this link. The prefix separates
// the chip's settings from those of the link's own ends when one record holds both. The joined
// names are temporaries that last until take() returns, which is long enough because it keeps no
// pointer to them.
void addRx(PortLists& lists, bool xpt160, const link_params& lp, uint32_t port, const char* prefix = "rx") {
  const std::string p(prefix);
  if (xpt160) {
    const Group g = take(lp, {(p + ".pma_xpt160.eq1").c_str(), (p + ".pma_xpt160.eq0").c_str()});
    if (g.changed) lists.rx160.push_back(xpt160_rx_word(port, g.v[0], g.v[1]));
  } else {
    const Group g = take(lp, {(p + ".pma_xpt48.eq").c_str()});
    if (g.changed) lists.rx48.push_back(xpt48_rx_word(port, g.v[0]));
  }
}

// The transmit side of addRx. The names are listed in the parameter order of the word builders, so
// v[0], v[1] and v[2] can be passed straight through.
void addTx(PortLists& lists, bool xpt160, const link_params& lp, uint32_t port, const char* prefix = "tx") {
  const std::string p(prefix);
  if (xpt160) {
    const Group g = take(lp, {(p + ".pma_xpt160.td2x_drv").c_str(), (p + ".pma_xpt160.sw_drv").c_str()});
    if (g.changed) lists.tx160.push_back(xpt160_tx_word(port, g.v[0], g.v[1]));
  } else {
    const Group g =
        take(lp, {(p + ".pma_xpt48.de_freq").c_str(), (p + ".pma_xpt48.de_lvl").c_str(), (p + ".pma_xpt48.lvl").c_str()});
    if (g.changed) lists.tx48.push_back(xpt48_tx_word(port, g.v[0], g.v[1], g.v[2]));
  }
}

// Both crosspoint chips are reached through bridges on lane 0, device 0. An empty list returns
// early, so a pass without changes causes no SPI traffic.
void writeList(int block, int page, const std::vector<uint32_t>& words) {
  if (words.empty()) return;
  const qsli_dev d{0, 0, block};
  xpt_spi_write_verified(&d, page, words.data(), static_cast<int>(words.size()));
}

}  // namespace

// *changed is set but not reset here, which lets one variable collect the flags of several
// parameters; the caller must start it at 0.
int param_take_changed(core_param* p, int* changed) {
  if (!p) return 0;
  if (p->changed) *changed = 1;
  p->changed = 0;
  return p->value;
}

// Port 5 with eq 3 gives 0x5003. Each setting is masked to its field, so an oversized value is cut
// rather than spilling into the port: eq 33 becomes 1.
uint32_t xpt48_rx_word(uint32_t port, int eq) { return (port & 0x1FF) << 12 | (static_cast<uint32_t>(eq) & 0x1F); }
// The shift binds before the mask: de_freq lands in bit 0, lvl in bits 1..2 and de_lvl in bits
// 4..6. Port 2, de_freq 1, de_lvl 5 and lvl 3 give 0x2057.
uint32_t xpt48_tx_word(uint32_t port, int de_freq, int de_lvl, int lvl) {
  return (port & 0x1FF) << 12 | (static_cast<uint32_t>(de_freq) & 1) | (static_cast<uint32_t>(lvl) << 1 & 0x6) |
         (static_cast<uint32_t>(de_lvl) << 4 & 0x70);
}
// eq0 fills bits 0..5 and eq1 bits 6..7: port 10, eq1 2 and eq0 33 give 0xA0A1.
uint32_t xpt160_rx_word(uint32_t port, int eq1, int eq0) {
  return (port & 0x1FF) << 12 | (static_cast<uint32_t>(eq0) & 0x3F) | (static_cast<uint32_t>(eq1) << 6 & 0xC0);
}
// sw_drv fills bits 0..5 and td2x_drv bit 6: port 1, td2x_drv 1 and sw_drv 20 give 0x1054.
uint32_t xpt160_tx_word(uint32_t port, int td2x_drv, int sw_drv) {
  return (port & 0x1FF) << 12 | (static_cast<uint32_t>(sw_drv) & 0x3F) | (static_cast<uint32_t>(td2x_drv) << 6 & 0x40);
}

// Each link has eight registers. On types 1 to 3 the numbers repeat from one FPGA to the next, and
// the device in the link's address tells them apart: on type 3, links 1 and 10 both give 8 * 12 =
// 96. Type 4 numbers its links straight through.
int undi_control_register(int board_type, int link) {
  switch (board_type) {
    case 1: case 2: return 8 * (8 + link % 6);
    case 3: return 8 * (11 + link % 9);
    case 4: return 8 * (5 + link);
    default: return -1;
  }
}

int fcl_control_register(int board_type, int link) {
  // The inverse of kArriaFclLinks in the monitor's board scan; the two must change together. Link
  // 4 is entry 0 of the second FPGA, so its register is 8 * 20 = 160.
  static const int kArriaEntry[6] = {0, 2, 1, 1, 0, 2};  // the link's entry in its FPGA's status block
  switch (board_type) {
    case 1: case 2: case 5: return 8 * (link % 2 ? 15 : 14);
    case 3: return link >= 0 && link < 6 ? 8 * (20 + kArriaEntry[link]) : -1;
    // Even and odd links sit on different FPGAs and share a number: links 2 and 3 both give 24.
    case 4: return 8 * (2 + link / 2);
    default: return -1;
  }
}

int c2c_control_register(int board_type, int link) {
  switch (board_type) {
    case 1: case 2: return 8 * (16 + link);
    case 3: return 8 * (23 + link);
    // Links from 36 on share their FPGA with the 18 UNDI links at entries 5..22, so link 36 starts
    // at entry 23, register 184. Links 0..35 are on another FPGA and start at entry 5.
    case 4: return link <= 35 ? 8 * (5 + link) : 8 * (link - 13);
    default: return -1;
  }
}

// Link 2 gives 496 on frame type 3 and 160 on the others.
int fc_undi_control_register(int frame_type, int link) { return 8 * ((frame_type == 3 ? 60 : 18) + link); }

// Uses the same index as the status scan, so a link's control registers and status entry stay
// paired. Link 3 on frame type 5 has a range of its own, one entry per slot: slot 3 gives 136.
int fc_fcl_control_register(int frame_type, int slot, int link) {
  if (frame_type == 5 && link == 3) return 8 * (14 + slot);
  return 8 * (2 + hwm_fc_fcl_index(frame_type, slot, link));
}

// On boards and frame controller alike, the igr record holds the transmitter's settings and the
// egr record the receiver's: both ends send into the crosspoint and receive from it.
void xcvr_apply_undi(hwm* h, uint32_t flags, uint32_t mask) {
  forSelectedBoards(h, flags, mask, [&](int s, const link_selector& sel, hwm_board_links& L, const hwm_board& b) {
    for (int l = 0; l < linkCount(b, IO_UNDI, kHwmUndiLinks); ++l) {
      if (!sel.link(l)) continue;
      const link_end_addrs* a = board_link_addrs(ADDR_UNDI, b.board_type, l);
      applyTx(b.xcvr, L.undi_igr[l], "undi igr tx %02d", l, s + 1, transmitterEnd(a));
      applyRx(b.xcvr, L.undi_egr[l], "undi egr rx %02d", l, s + 1, receiverEnd(a));
    }
  });
  // Decoded again because the board visitor's copy is out of reach here, and the frame
  // controller's part must also run when no board was visited.
  const link_selector sel = link_selector_decode(flags, mask);
  if (!sel.fc) return;
  for (int i = 0; i < hwm_fc_links(h); ++i) {
    if (!sel.link(i)) continue;
    const link_end_addrs* a = fc_undi_link_addrs(h->frame.frame_type, i);
    applyTx(h->frame.fc_xcvr, h->fc_undi_igr[i], "undi igr tx %02d", i, 0, transmitterEnd(a));
    applyRx(h->frame.fc_xcvr, h->fc_undi_egr[i], "undi egr rx %02d", i, 0, receiverEnd(a));
  }
}

void xpt_apply_ports(hwm* h, uint32_t flags, uint32_t mask) {
  const hwm_frame& f = h->frame;
  const int ft = f.frame_type;
  // Returning before anything is taken leaves the changed flags set on frames outside types 1..5.
  if (ft < 1 || ft > 5) return;
  PortLists lists;
  forSelectedBoards(h, flags, mask, [&](int s, const link_selector&, hwm_board_links& L, const hwm_board& b) {
    // Frame type 3 has two chips: slots 0..7 reach the 160-port chip through the frame's table,
    // slot 8 the 48-port chip through fixed port lists.
    const bool lane9OnXpt48 = ft == 3 && s == 8;
    const bool xpt160 = ft == 2 || ft == 5 || (ft == 3 && s < 8);
    for (int j = 0; j < linkCount(b, IO_UNDI, kHwmUndiLinks); ++j) {
      if (lane9OnXpt48) {
        // Keeps the index into the lane's port lists within 0..15; the parameters of links beyond
        // that are not taken.
        if (j >= 16) continue;
        addRx(lists, false, L.undi_igr[j], kXpt48Ports.lane9_in[j]);
        addTx(lists, false, L.undi_egr[j], kXpt48Ports.lane9_out[j]);
        continue;
      }
      // The table has 18 entries per slot whatever the board's own count: slot 2, link 5 is entry
      // 41. An ingress link is received by the chip and an egress link sent by it, hence addRx on
      // igr and addTx on egr.
      const int entry = 18 * s + j;
      if (!tableHas(f, entry)) continue;
      addRx(lists, xpt160, L.undi_igr[j], f.port_map_in[entry]);
      addTx(lists, xpt160, L.undi_egr[j], f.port_map_out[entry]);
    }
    // The 2-RU NS frame's FCL link 3 runs through the 160-port chip.
    const int fclEntry = f.iob_links * 18 + 12 + s;
    // These entries follow the boards' 18 each and the frame controller's 12: with two board
    // slots, slot 1 is entry 36 + 12 + 1 = 49. The rx_xpt and tx_xpt names keep the chip's
    // settings apart from those of the link's FPGA ends.
    if (ft == 5 && b.count(IO_FCL) > 3 && tableHas(f, fclEntry)) {
      addRx(lists, true, L.fcl_igr[3], f.port_map_in[fclEntry], "rx_xpt");
      addTx(lists, true, L.fcl_egr[3], f.port_map_out[fclEntry], "tx_xpt");
    }
  });
  const bool fc160 = ft == 2 || ft == 5;
  for (int i = 0; i < hwm_fc_links(h); ++i) {
    if (ft == 3) {
      addRx(lists, false, h->fc_undi_igr[i], kXpt48Ports.fc_in[i]);
      addTx(lists, false, h->fc_undi_egr[i], kXpt48Ports.fc_out[i]);
      continue;
    }
    // The frame controller's links come right after the last board slot's 18 entries.
    const int entry = f.iob_links * 18 + i;
    if (!tableHas(f, entry)) continue;
    addRx(lists, fc160, h->fc_undi_igr[i], f.port_map_in[entry]);
    addTx(lists, fc160, h->fc_undi_egr[i], f.port_map_out[entry]);
  }
  if (ft == 3) {
    for (int i = 0; i < kHwmInterChipLinks; ++i) {
      // Entry 144 is the first after eight slots of 18. Each record covers both ends of a wire
      // between the chips, so its tx part goes to the sending chip and its rx part to the other.
      if (!tableHas(f, 144 + i)) continue;
      addTx(lists, true, h->xpt160_to_xpt48[i], f.port_map_out[144 + i]);
      addRx(lists, false, h->xpt160_to_xpt48[i], kXpt48Ports.inter_in[i]);
      addTx(lists, false, h->xpt48_to_xpt160[i], kXpt48Ports.inter_out[i]);
      addRx(lists, true, h->xpt48_to_xpt160[i], f.port_map_in[144 + i]);
    }
  }
  // With frame type 3 both chips are fitted and the 48-port one has its own block. On the other
  // types one pair of lists stays empty, so the shared main block gets words for one chip kind.
  const int block48 = ft == 3 ? kXpt48Block : kXptMainBlock;
  writeList(block48, kPage48Rx, lists.rx48);
  writeList(block48, kPage48Tx, lists.tx48);
  writeList(kXptMainBlock, kPage160Rx, lists.rx160);
  writeList(kXptMainBlock, kPage160Tx, lists.tx160);
}

// Sets test modes, and on Stratix V also resets. Stratix V ends change mode through the
// reconfiguration engine, Arria 10 ends through their control register.
void link_apply_undi_control(hwm* h, uint32_t flags, uint32_t mask) {
  forSelectedBoards(h, flags, mask, [&](int s, const link_selector& sel, hwm_board_links& L, const hwm_board& b) {
    const int lane = s + 1;
    for (int j = 0; j < linkCount(b, IO_UNDI, kHwmUndiLinks); ++j) {
      if (!sel.link(j)) continue;
      const link_end_addrs* a = board_link_addrs(ADDR_UNDI, b.board_type, j);
      const int R = undi_control_register(b.board_type, j);
      const std::string igr = label("undi igr tx %02d", j), egr = label("undi egr rx %02d", j);
      int txMode = 0, rxMode = 0;
      const int tx = param_take_changed(L.undi_igr[j].get("tx.mode"), &txMode);
      const int rx = param_take_changed(L.undi_egr[j].get("rx.mode"), &rxMode);
      if (!a) continue;
      if (b.xcvr == kXcvrStratixV) {
        if (txMode) xcvr_s5_set_tx_mode(igr.c_str(), lane, kXcvrBaseBlock, &a->tx, tx);
        if (rxMode) xcvr_s5_set_rx_mode(egr.c_str(), lane, kXcvrBaseBlock, &a->rx, rx);
        // Resets come after the modes, so a reset requested in the same pass reaches a transceiver
        // that already has its new mode. The parameter's value is written as it stands, so
        // releasing a reset takes another change, back to the releasing value.
        int txReset = 0, rxReset = 0;
        const int txr = param_take_changed(L.undi_igr[j].get("tx.reset"), &txReset);
        const int rxr = param_take_changed(L.undi_egr[j].get("rx.reset"), &rxReset);
        if (txReset) writeControl(lane, &a->tx, R + 4, static_cast<uint32_t>(txr));
        if (rxReset) writeControl(lane, &a->rx, R, static_cast<uint32_t>(rxr));
      } else if (b.xcvr == kXcvrArria10) {
        if (txMode) writeControl(lane, &a->tx, R + 4, arriaMode(tx));
        if (rxMode) writeControl(lane, &a->rx, R, arriaMode(rx));
      }
    }
  });
  const link_selector sel = link_selector_decode(flags, mask);
  if (!sel.fc) return;
  const int ft = h->frame.frame_type;
  for (int i = 0; i < hwm_fc_links(h); ++i) {
    if (!sel.link(i)) continue;
    const link_end_addrs* a = fc_undi_link_addrs(ft, i);
    int txMode = 0, rxMode = 0;
    const int tx = param_take_changed(h->fc_undi_igr[i].get("tx.mode"), &txMode);
    const int rx = param_take_changed(h->fc_undi_egr[i].get("rx.mode"), &rxMode);
    if (!a) continue;
    // The frame controller's ends have just their modes applied here, with the same split by
    // family as on the boards.
    const int R = fc_undi_control_register(ft, i);
    if (h->frame.fc_xcvr == kXcvrStratixV) {
      if (txMode) xcvr_s5_set_tx_mode(label("undi igr tx %02d", i).c_str(), 0, kXcvrBaseBlock, &a->tx, tx);
      if (rxMode) xcvr_s5_set_rx_mode(label("undi egr rx %02d", i).c_str(), 0, kXcvrBaseBlock, &a->rx, rx);
    } else if (h->frame.fc_xcvr == kXcvrArria10) {
      if (txMode) writeControl(0, &a->tx, R + 4, arriaMode(tx));
      if (rxMode) writeControl(0, &a->rx, R, arriaMode(rx));
    }
  }
}

// One record describes a whole direction: fcl_igr has the board's transmitter and the frame
// controller's receiver, fcl_egr the reverse. Each end takes the group of its own family, so a
// Stratix V board facing an Arria 10 frame controller uses tx.pma_s5 and rx.pma_a10 of the same
// record.
void xcvr_apply_fcl(hwm* h, uint32_t flags, uint32_t mask) {
  const int ft = h->frame.frame_type;
  const int fcFamily = h->frame.fc_xcvr;
  forSelectedBoards(h, flags, mask, [&](int s, const link_selector& sel, hwm_board_links& L, const hwm_board& b) {
    for (int k = 0; k < linkCount(b, IO_FCL, kHwmFclLinks); ++k) {
      if (!sel.link(k) || !hwm_fcl_monitored(h, k)) continue;
      const link_end_addrs* board = board_link_addrs(ADDR_FCL, b.board_type, k);
      const link_end_addrs* fc = fc_fcl_link_addrs(ft, s, k);
      // The frame controller's end of FCL link 3 on the 2-RU NS frame is a
      // crosspoint port: its settings go with the port words.
      const bool fcEnd = !(ft == 5 && k == 3);
      if (sel.ingress) {
        applyTx(b.xcvr, L.fcl_igr[k], "fcl igr tx %02d", k, s + 1, transmitterEnd(board));
        if (fcEnd) applyRx(fcFamily, L.fcl_igr[k], "fcl igr rx %02d", k, 0, receiverEnd(fc));
      }
      if (sel.egress) {
        if (fcEnd) applyTx(fcFamily, L.fcl_egr[k], "fcl egr tx %02d", k, 0, transmitterEnd(fc));
        applyRx(b.xcvr, L.fcl_egr[k], "fcl egr rx %02d", k, s + 1, receiverEnd(board));
      }
    }
  });
}

// One mode parameter per direction sets both ends, so that the pattern sent and the pattern
// checked agree. Each end is programmed by its own family and skipped if it has no address.
void link_apply_fcl_control(hwm* h, uint32_t flags, uint32_t mask) {
  const int ft = h->frame.frame_type;
  const int fcFamily = h->frame.fc_xcvr;
  forSelectedBoards(h, flags, mask, [&](int s, const link_selector& sel, hwm_board_links& L, const hwm_board& b) {
    const int lane = s + 1;
    for (int k = 0; k < linkCount(b, IO_FCL, kHwmFclLinks); ++k) {
      if (!sel.link(k) || !hwm_fcl_monitored(h, k)) continue;
      const link_end_addrs* board = board_link_addrs(ADDR_FCL, b.board_type, k);
      const link_end_addrs* fc = fc_fcl_link_addrs(ft, s, k);
      const int boardR = fcl_control_register(b.board_type, k);
      const int fcR = fc_fcl_control_register(ft, s, k);
      const std::string igrTx = label("fcl igr tx %02d", k), igrRx = label("fcl igr rx %02d", k);
      const std::string egrTx = label("fcl egr tx %02d", k), egrRx = label("fcl egr rx %02d", k);
      int igrChanged = 0, egrChanged = 0;
      const int igrMode = param_take_changed(L.fcl_igr[k].get("mode"), &igrChanged);
      const int egrMode = param_take_changed(L.fcl_egr[k].get("mode"), &egrChanged);
      if (igrChanged && sel.ingress) {
        if (board && b.xcvr == kXcvrStratixV) {
          // The transmitter takes a new test mode only while held.
          writeControl(lane, &board->tx, boardR + 4, 1);
          xcvr_s5_set_tx_mode(igrTx.c_str(), lane, kXcvrBaseBlock, &board->tx, igrMode);
          writeControl(lane, &board->tx, boardR + 4, 0);
        } else if (board && b.xcvr == kXcvrArria10) {
          writeControl(lane, &board->tx, boardR + 4, arriaMode(igrMode));
        }
        if (fc && fcFamily == kXcvrStratixV) {
          // This one receiver is held with a 1 in its control register while the mode changes,
          // then released with 0; the other receivers take the mode directly.
          const bool held = ft == 5 && k == 3;
          if (held) writeControl(0, &fc->rx, fcR, 1);
          xcvr_s5_set_rx_mode(igrRx.c_str(), 0, kXcvrBaseBlock, &fc->rx, igrMode);
          if (held) writeControl(0, &fc->rx, fcR, 0);
        } else if (fc && fcFamily == kXcvrArria10) {
          writeControl(0, &fc->rx, fcR, arriaMode(igrMode));
        }
      }
      // In this direction neither end is held around the change.
      if (egrChanged && sel.egress) {
        if (board && b.xcvr == kXcvrStratixV)
          xcvr_s5_set_rx_mode(egrRx.c_str(), lane, kXcvrBaseBlock, &board->rx, egrMode);
        else if (board && b.xcvr == kXcvrArria10)
          writeControl(lane, &board->rx, boardR, arriaMode(egrMode));
        if (fc && fcFamily == kXcvrStratixV)
          xcvr_s5_set_tx_mode(egrTx.c_str(), 0, kXcvrBaseBlock, &fc->tx, egrMode);
        else if (fc && fcFamily == kXcvrArria10)
          writeControl(0, &fc->tx, fcR + 4, arriaMode(egrMode));
      }
    }
  });
}

// A C2C link has both ends on the same board, so one record supplies transmitter and receiver and
// both commands go to the same lane. The selector's link part is not consulted: every C2C link of
// a selected board is visited.
void xcvr_apply_c2c(hwm* h, uint32_t flags, uint32_t mask) {
  forSelectedBoards(h, flags, mask, [&](int s, const link_selector&, hwm_board_links& L, const hwm_board& b) {
    for (int i = 0; i < linkCount(b, IO_C2C, kHwmC2cLinks); ++i) {
      const link_end_addrs* a = board_link_addrs(ADDR_C2C, b.board_type, i);
      applyTx(b.xcvr, L.c2c[i], "c2c tx %02d", i, s + 1, transmitterEnd(a));
      applyRx(b.xcvr, L.c2c[i], "c2c rx %02d", i, s + 1, receiverEnd(a));
    }
  });
}

void link_apply_c2c_control(hwm* h, uint32_t flags, uint32_t mask) {
  forSelectedBoards(h, flags, mask, [&](int s, const link_selector&, hwm_board_links& L, const hwm_board& b) {
    const int lane = s + 1;
    for (int i = 0; i < linkCount(b, IO_C2C, kHwmC2cLinks); ++i) {
      int changed = 0;
      const int mode = param_take_changed(L.c2c[i].get("mode"), &changed);
      const link_end_addrs* a = board_link_addrs(ADDR_C2C, b.board_type, i);
      // The mode was taken above, so its flag is cleared even when no address follows.
      if (!changed || !a) continue;
      if (b.xcvr == kXcvrStratixV) {
        xcvr_s5_set_tx_mode(label("c2c tx %02d", i).c_str(), lane, kXcvrBaseBlock, &a->tx, mode);
        xcvr_s5_set_rx_mode(label("c2c rx %02d", i).c_str(), lane, kXcvrBaseBlock, &a->rx, mode);
      } else if (b.xcvr == kXcvrArria10) {
        const int R = c2c_control_register(b.board_type, i);
        // Both ends use the same register base; the device in each address picks the FPGA that is
        // written.
        writeControl(lane, &a->tx, R + 4, arriaMode(mode));
        writeControl(lane, &a->rx, R, arriaMode(mode));
      }
    }
  });
}
