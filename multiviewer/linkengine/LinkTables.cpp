#include "multiviewer/linkengine/LinkTables.h"

#include <algorithm>
#include <array>

namespace {

// ------------------------------------------------------------ port tables

// A table of `size` entries on a chip of `ports` ports: the given first
// entries (the frame's known wiring), then the chip's ports not yet used, in
// order; entries past the chip's ports are 0 (those links sit on another
// chip and have tables of their own).
std::vector<uint32_t> portTable(std::initializer_list<uint32_t> first, int size, uint32_t ports) {
  std::vector<uint32_t> table(first);
  std::vector<bool> used(ports, false);
  for (uint32_t p : table) used[p] = true;
  for (uint32_t p = 0; p < ports && static_cast<int>(table.size()) < size; ++p)
    if (!used[p]) table.push_back(p);
  table.resize(static_cast<size_t>(size), 0);
  return table;
}

struct Tables {
  std::vector<uint32_t> in, out;
};

const Tables& tablesOf(int frame_type) {
  static const std::array<Tables, 6> tables = [] {
    std::array<Tables, 6> t;
    // 1-RU: two slots and eight frame-controller links on the 48-port chip.
    t[1] = {portTable({8, 10, 41, 43, 17, 19, 20, 21, 23, 42}, 44, 48),
            portTable({39, 4, 7, 31, 5, 29, 21, 23, 22, 46}, 44, 48)};
    // 2-RU: four slots and eight frame-controller links on the 160-port chip.
    t[2] = {portTable({}, 80, 160), portTable({}, 80, 160)};
    // 5-RU: nine slots; slot 8's first 16 entries are the inter-chip ports
    // of the 160-port chip (lane 9 and the frame controller sit on the
    // 48-port chip).
    t[3] = {portTable({}, 174, 160), portTable({}, 174, 160)};
    // 1-RU NS: the 1-RU wiring with twelve frame-controller links.
    t[4] = {portTable({8, 10, 41, 43, 17, 19, 20, 21, 23, 42}, 48, 48),
            portTable({39, 4, 7, 31, 5, 29, 21, 23, 22, 46}, 48, 48)};
    // 2-RU NS: four slots, eight plus four frame-controller links, and 36
    // further entries.
    t[5] = {portTable({}, 120, 160), portTable({}, 120, 160)};
    return t;
  }();
  static const Tables none;
  return frame_type >= 1 && frame_type <= 5 ? tables[static_cast<size_t>(frame_type)] : none;
}

// --------------------------------------------------------------- defaults

using Row = link_default_row;

void append(Row& row, std::initializer_list<const char*> names, std::initializer_list<int> values) {
  auto v = values.begin();
  for (const char* n : names) row.emplace_back(n, *v++);
}

// Frame groups share tables: 1-RU frames (types 1, 4), 2-RU frames (2, 5),
// the 5-RU frame (3); the count of board slots of each.
int frameGroup(int frame_type) {
  switch (frame_type) {
    case 1: case 4: return 1;
    case 2: case 5: return 2;
    case 3: return 3;
    default: return 0;
  }
}
int groupSlots(int group) { return group == 1 ? 2 : group == 2 ? 4 : group == 3 ? 9 : 0; }

// Board tables: types 1 and 2 (Stratix V), 3 and 4 (Arria 10); the links of
// each family the table has rows for.
int boardLinks(link_default_family family, int board_type) {
  switch (family) {
    case DEF_UNDI_IGR: case DEF_UNDI_EGR:
      return board_type >= 1 && board_type <= 4 ? 18 : 0;
    case DEF_FCL_IGR: case DEF_FCL_EGR:
      return board_type >= 1 && board_type <= 4 ? 6 : 0;
    case DEF_C2C:
      return board_type == 1 || board_type == 2 ? 6 : board_type == 3 ? 18 : board_type == 4 ? 54 : 0;
  }
  return 0;
}

// Settings groups, each in the order of the parameters it feeds.
void txS5(Row& r, int vod, int pe0, int pe1, int pe2) {
  append(r, {"tx.pma_s5.vod", "tx.pma_s5.pe0", "tx.pma_s5.pe1", "tx.pma_s5.pe2"}, {vod, pe0, pe1, pe2});
}
void txA10(Row& r, int vod, int pre1, int pre2, int post1, int post2) {
  append(r, {"tx.pma_a10.vod", "tx.pma_a10.pre1", "tx.pma_a10.pre2", "tx.pma_a10.post1", "tx.pma_a10.post2"},
         {vod, pre1, pre2, post1, post2});
}
void rxS5(Row& r, int dc, int eq) { append(r, {"rx.pma_s5.dc", "rx.pma_s5.eq"}, {dc, eq}); }
void rxA10(Row& r, int dc, int ac, int vga) {
  append(r, {"rx.pma_a10.dc", "rx.pma_a10.ac", "rx.pma_a10.vga"}, {dc, ac, vga});
}
void rxXpt48(Row& r, int eq) { append(r, {"rx.pma_xpt48.eq"}, {eq}); }
void txXpt48(Row& r, int de_freq, int de_lvl, int lvl) {
  append(r, {"tx.pma_xpt48.de_freq", "tx.pma_xpt48.de_lvl", "tx.pma_xpt48.lvl"}, {de_freq, de_lvl, lvl});
}
void rxXpt160(Row& r, int eq1, int eq0) { append(r, {"rx.pma_xpt160.eq1", "rx.pma_xpt160.eq0"}, {eq1, eq0}); }
void txXpt160(Row& r, int td2x_drv, int sw_drv) {
  append(r, {"tx.pma_xpt160.td2x_drv", "tx.pma_xpt160.sw_drv"}, {td2x_drv, sw_drv});
}

// The tuning of this system's boards and frames. A Stratix V transmitter
// towards the crosspoint: the second lane of each pair runs the longer
// trace and takes more de-emphasis.
void boardUndiTx(Row& r, int group, int board_type, int link) {
  if (board_type <= 2)
    txS5(r, group == 1 ? 24 : group == 2 ? 26 : 28, -1, 0, link % 2 ? 3 : 1);
  else if (board_type == 3)
    txA10(r, 28, -6, 0, 6, 2);
  else
    txA10(r, 26, -4, 0, 5, 1);
}
void boardRx(Row& r, int board_type, bool fcl) {
  if (board_type <= 2)
    rxS5(r, 1, fcl ? 6 : 4);
  else
    rxA10(r, 2, 12, 4);
}
void fcTx(Row& r, int frame_type) {
  if (frame_type == 3)
    txA10(r, 28, -6, 0, 6, 2);
  else
    txS5(r, 24, -1, 0, 2);
}
void fcRx(Row& r, int frame_type, bool fcl) {
  if (frame_type == 3)
    rxA10(r, 2, 12, 4);
  else
    rxS5(r, 1, fcl ? 6 : 4);
}
bool onXpt160(int frame_type, int slot) { return frame_type == 2 || frame_type == 5 || (frame_type == 3 && slot < 8); }

}  // namespace

const uint8_t kXpt48LinkRoutes[32][2] = {
    {4, 12},  {39, 44}, {5, 14},  {29, 36}, {7, 29},  {31, 31}, {2, 38},  {0, 21},  {27, 45}, {1, 37}, {25, 20},
    {3, 22},  {8, 23},  {24, 39}, {9, 47},  {11, 46}, {23, 0},  {21, 18}, {36, 16}, {38, 17}, {45, 43}, {47, 19},
    {44, 40}, {46, 11}, {14, 9},  {12, 34}, {22, 33}, {20, 32}, {13, 3},  {15, 27}, {37, 26}, {6, 24}};

xpt_port_tables xpt_port_tables_of(int frame_type) {
  const Tables& t = tablesOf(frame_type);
  if (t.in.empty()) return {nullptr, nullptr, 0};
  return {t.in.data(), t.out.data(), static_cast<int>(t.in.size())};
}

link_default_row sdi_default_row(bool egress, int link) {
  Row r;
  if (link < 0 || link >= 18) return r;
  if (egress)
    append(r, {"pma_s5.vod", "pma_s5.pe0", "pma_s5.pe1", "pma_s5.pe2"}, {40, 0, 9, -2});
  else
    append(r, {"pma_s5.dc", "pma_s5.eq"}, {1, link == 15 ? 9 : 1});
  return r;
}

link_default_row board_default_row(link_default_family family, int frame_type, int board_type, int slot, int link) {
  Row r;
  const int group = frameGroup(frame_type);
  if (group == 0 || slot < 0 || slot >= groupSlots(group) || link < 0 || link >= boardLinks(family, board_type))
    return r;
  const bool fclLink3OnNs2 = frame_type == 5 && link == 3;
  switch (family) {
    case DEF_UNDI_IGR:
      boardUndiTx(r, group, board_type, link);
      if (onXpt160(frame_type, slot))
        rxXpt160(r, 1, 12);
      else
        rxXpt48(r, 1);
      break;
    case DEF_UNDI_EGR:
      if (onXpt160(frame_type, slot))
        txXpt160(r, 0, 24);
      else
        txXpt48(r, 1, 2, 2);
      boardRx(r, board_type, false);
      break;
    case DEF_FCL_IGR:
      if (board_type <= 2)
        txS5(r, 30, -1, 0, 2);
      else
        txA10(r, 28, -4, 0, 4, 1);
      if (fclLink3OnNs2)
        append(r, {"rx_xpt.pma_xpt160.eq0", "rx_xpt.pma_xpt160.eq1"}, {12, 1});
      else
        fcRx(r, frame_type, true);
      break;
    case DEF_FCL_EGR:
      if (fclLink3OnNs2)
        append(r, {"tx_xpt.pma_xpt160.td2x_drv", "tx_xpt.pma_xpt160.sw_drv"}, {0, 24});
      else if (frame_type == 3)
        txA10(r, 28, -4, 0, 4, 1);
      else
        txS5(r, 30, -1, 0, 2);
      boardRx(r, board_type, true);
      break;
    case DEF_C2C:
      if (board_type <= 2) {
        txS5(r, 20, 0, 0, 0);
        rxS5(r, 1, 2);
      } else {
        txA10(r, 20, 0, 0, 2, 0);
        rxA10(r, 1, 8, 3);
      }
      break;
  }
  return r;
}

link_default_row fc_undi_default_row(bool ingress, int frame_type, int link) {
  Row r;
  if (frameGroup(frame_type) == 0 || link < 0 || link >= 12) return r;
  const bool xpt160 = frame_type == 2 || frame_type == 5;
  if (ingress) {
    fcTx(r, frame_type);
    if (xpt160)
      rxXpt160(r, 1, 12);
    else
      rxXpt48(r, 1);
  } else {
    if (xpt160)
      txXpt160(r, 0, 24);
    else
      txXpt48(r, 1, 2, 2);
    fcRx(r, frame_type, false);
  }
  return r;
}

link_default_row inter_chip_default_row(bool to160, int link) {
  Row r;
  if (link < 0 || link >= 16) return r;
  if (to160) {
    txXpt48(r, 1, 2, 2);
    rxXpt160(r, 1, 12);
  } else {
    txXpt160(r, 0, 24);
    rxXpt48(r, 1);
  }
  return r;
}

// ------------------------------------------------------ transceiver addresses

namespace {

using Ends = link_end_addrs;

struct AddressTables {
  std::vector<Ends> undi, fcl, c2c;
};

// Board types 1 and 2: three Stratix V FPGAs; the egress receivers sit on
// device 0, the ingress transmitters on device 1.
AddressTables stratixBoard() {
  AddressTables t;
  const uint32_t rxChn[18] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 18, 19, 21, 22, 24, 25};
  const uint32_t txChn[18] = {0, 3, 4, 7, 8, 11, 12, 15, 16, 19, 20, 23, 24, 27, 28, 31, 32, 35};
  for (int l = 0; l < 18; ++l) t.undi.push_back({{0, 0, rxChn[l]}, {1, 0, txChn[l]}});
  t.fcl = {{{0, 0, 41}, {0, 0, 40}}, {{1, 0, 40}, {1, 0, 31}}, {{0, 0, 29}, {0, 0, 24}},
           {{1, 0, 29}, {1, 0, 24}}, {{2, 0, 41}, {2, 0, 40}}, {{2, 0, 29}, {2, 0, 24}}};
  const uint32_t c2cRx[4] = {30, 33, 35, 37}, c2cTx[4] = {12, 10, 8, 6};
  for (uint32_t l = 0; l < 12; ++l) t.c2c.push_back({{l / 4, 0, c2cRx[l % 4]}, {(l / 4 + 1) % 3, 0, c2cTx[l % 4]}});
  return t;
}

// Board type 3: two Arria 10 FPGAs.
AddressTables arriaBoard() {
  AddressTables t;
  t.undi = {{{2, 0, 2}, {2, 1, 12}}, {{2, 1, 4}, {2, 0, 18}}, {{2, 0, 3}, {2, 1, 14}}};
  for (uint32_t l = 3; l < 18; ++l) t.undi.push_back({{2, l % 2, 4 + l}, {2, (l + 1) % 2, 18 + l}});
  for (uint32_t l = 0; l < 6; ++l) t.fcl.push_back({{l / 3, 1, 30 + l % 3}, {l / 3, 1, 40 + l % 3}});
  for (uint32_t l = 0; l < 18; ++l) t.c2c.push_back({{l / 9, 2, l % 9}, {1 - l / 9, 2, l % 9}});
  return t;
}

// Board type 4: two Arria 10 FPGAs, every UNDI link on the first.
AddressTables denseBoard() {
  AddressTables t;
  for (uint32_t l = 0; l < 18; ++l) t.undi.push_back({{0, l / 6, l % 6}, {0, 3 + l / 6, l % 6}});
  for (uint32_t l = 0; l < 6; ++l) t.fcl.push_back({{l % 2, 6, l / 2}, {l % 2, 7, l / 2}});
  for (uint32_t l = 0; l < 54; ++l) {
    const uint32_t dev = l < 36 ? 1 : 0;
    t.c2c.push_back({{dev, 8 + (l % 36) / 12, l % 12}, {dev, 8 + (l % 36) / 12, 12 + l % 12}});
  }
  return t;
}

const AddressTables* boardTables(int board_type) {
  static const AddressTables stratix = stratixBoard(), arria = arriaBoard(), dense = denseBoard();
  switch (board_type) {
    case 1: case 2: return &stratix;
    case 3: return &arria;
    case 4: return &dense;
    default: return nullptr;
  }
}

// The frame controller's ends: its UNDI links, then 6 FCL links per slot.
struct FcTables {
  std::vector<Ends> entries;
  int undiLinks = 0;
  int slots = 0;
};

FcTables fiveRuController() {
  static const uint32_t tx[70] = {16, 3,  58, 44, 64, 54, 17, 4,  53, 55, 69, 68, 5,  7,  8,  30, 1,  63,
                                  59, 66, 29, 33, 36, 37, 34, 0,  31, 26, 24, 35, 9,  38, 61, 19, 11, 21,
                                  62, 60, 51, 13, 42, 14, 15, 12, 41, 49, 50, 46, 18, 52, 47, 48, 45, 10,
                                  71, 40, 43, 39, 23, 20, 70, 25, 2,  6,  32, 65, 27, 56, 28, 57};
  FcTables t;
  t.undiLinks = 12;
  t.slots = 9;
  for (uint32_t e = 0; e < 70; ++e) {
    uint32_t rx = 58 + e;
    if (e >= 12) {
      const uint32_t n = e - 12;
      rx = n % 2 == 0 ? n / 2 : (n - 1) / 2 + 29;
    }
    t.entries.push_back({{0, 0, rx}, {0, 0, tx[e]}});
  }
  return t;
}

// The Stratix V frame controllers: UNDI links in engine block 10, FCL links
// in block 11.
FcTables stratixController(int slots) {
  FcTables t;
  t.undiLinks = 12;
  t.slots = slots;
  for (uint32_t i = 0; i < 12; ++i) t.entries.push_back({{0, 0, 32 + i}, {0, 0, 48 + i}});
  for (uint32_t n = 0; n < static_cast<uint32_t>(6 * slots); ++n) t.entries.push_back({{0, 1, n}, {0, 1, 24 + n}});
  return t;
}

const FcTables* fcTables(int frame_type) {
  static const FcTables oneRu = stratixController(2), twoRu = stratixController(4), fiveRu = fiveRuController();
  switch (frame_type) {
    case 1: case 4: return &oneRu;
    case 2: case 5: return &twoRu;
    case 3: return &fiveRu;
    default: return nullptr;
  }
}

const Ends* at(const std::vector<Ends>& table, int index) {
  return index >= 0 && static_cast<size_t>(index) < table.size() ? &table[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

const link_end_addrs* board_link_addrs(link_addr_family family, int board_type, int link) {
  const AddressTables* t = boardTables(board_type);
  if (!t) return nullptr;
  return at(family == ADDR_UNDI ? t->undi : family == ADDR_FCL ? t->fcl : t->c2c, link);
}

const link_end_addrs* fc_undi_link_addrs(int frame_type, int link) {
  const FcTables* t = fcTables(frame_type);
  if (!t || link < 0 || link >= t->undiLinks) return nullptr;
  return at(t->entries, link);
}

const link_end_addrs* fc_fcl_link_addrs(int frame_type, int slot, int link) {
  const FcTables* t = fcTables(frame_type);
  if (!t || slot < 0 || slot >= t->slots || link < 0 || link >= 6) return nullptr;
  return at(t->entries, t->undiLinks + 6 * slot + link);
}

// The 48-port chip's inter-chip routes pair each of lane 9's inputs with an
// output towards the 160-port chip, and each input from it with one of lane
// 9's outputs; the frame controller takes the first 12 ports left over.
const xpt48_ports kXpt48Ports = [] {
  xpt48_ports p{};
  bool inUsed[48] = {}, outUsed[48] = {};
  for (int i = 0; i < 16; ++i) {
    p.lane9_in[i] = kXpt48LinkRoutes[i][1];
    p.inter_out[i] = kXpt48LinkRoutes[i][0];
    p.inter_in[i] = kXpt48LinkRoutes[16 + i][1];
    p.lane9_out[i] = kXpt48LinkRoutes[16 + i][0];
  }
  for (const auto& r : kXpt48LinkRoutes) {
    outUsed[r[0]] = true;
    inUsed[r[1]] = true;
  }
  int nIn = 0, nOut = 0;
  for (uint8_t port = 0; port < 48; ++port) {
    if (!inUsed[port] && nIn < 12) p.fc_in[nIn++] = port;
    if (!outUsed[port] && nOut < 12) p.fc_out[nOut++] = port;
  }
  return p;
}();

int xpt48_source_of(int x) {
  if (x < 0 || x > 171) return -1;
  if (x < 144) return kXpt48Ports.inter_in[x % 16];  // a 160-port board, over an inter-chip link
  if (x < 160) return kXpt48Ports.lane9_in[x - 144];
  return kXpt48Ports.fc_in[x - 160];
}
