// The hardware tick over the recording link: debounce and counter trackers,
// the scan and its publication lane by lane, and the changed-only appliers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/linkengine/LinkAppliers.h"
#include "multiviewer/linkengine/LinkMonitor.h"
#include "multiviewer/linkengine/LinkTables.h"
#include "multiviewer/linkengine/XptSpi.h"
#include "multiviewer/linkengine/tests/CardModelFixture.h"

namespace {

using namespace linkenginetest;

constexpr uint32_t kKelpa = 0xED01;  // board type 4

TEST(StatusRegisters, DebounceTakesTheFirstAgreeingPairElseTheLastSample) {
  const struct {
    uint32_t samples[4];
    uint32_t expected;
  } cases[] = {{{5, 6, 7, 7}, 7}, {{5, 6, 7, 8}, 8}, {{5, 5, 6, 7}, 5}, {{9, 9, 9, 9}, 9}};
  for (const auto& c : cases) EXPECT_EQ(status_debounce(c.samples), c.expected) << c.samples[0] << c.samples[1];
}

TEST(StatusRegisters, TrackersCountChangesFoldLockBitsAndSaturate) {
  // A lock half read 1, 0, 1: three changes, and locked now.
  counter_tracker prbs{};
  tracker_set(&prbs, kTrackPrbs, 2);
  for (const uint32_t lock : {1u, 0u, 1u}) tracker_update(&prbs, lock << 16, 0);
  EXPECT_EQ(prbs.acc[1], 3u);

  // A byte counter that wraps from 250 to 3 adds the distance between the
  // two readings; a raw part holds the reading.
  counter_tracker tx{};
  tracker_set(&tx, kTrackFclTx, 4);
  tracker_update(&tx, 250u << 8 | 0x42, 0);
  tracker_update(&tx, 3u << 8 | 0x17, 0);
  EXPECT_EQ(tx.acc[1], 250u + 247u);
  EXPECT_EQ(tx.acc[0], 0x17u);

  // Saturated, the accumulator stays until it is reset.
  counter_tracker crc{};
  tracker_set(&crc, kTrackCrc, 4);
  crc.acc[0] = 0x7FFFFFF0u;
  tracker_update(&crc, 0xFF, 0);
  EXPECT_EQ(crc.acc[0], kTrackerSaturated);
  tracker_update(&crc, 0, 0);
  tracker_update(&crc, 0xFF, 0);
  EXPECT_EQ(crc.acc[0], kTrackerSaturated);
  tracker_update(&crc, 0xF0, 1);
  EXPECT_EQ(crc.acc[0], 0xFu) << "a reset starts the count afresh";
}

// Board slot 0 (lane 1) of three Stratix V FPGAs; UNDI egress link 0 is
// served by FPGA 2, entry 0, at word 248 of its block.
class Monitor : public CardModel {
 protected:
  static constexpr int kUndi0 = 248;
  void start(FrameKind kind, std::vector<uint32_t> ids) {
    frame(kind, std::move(ids));
    registered();
  }
  void ticks(uint32_t from, uint32_t to) {
    for (uint32_t t = from; t <= to; ++t) hwm_tick(model.get(), t);
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) link_monitor_run(model.get());
  }
};

TEST_F(Monitor, EachLanePublishesOncePerRoundAndOnlyWhatChanged) {
  start(FrameKind::kFR2, {kHdBnc});
  link.regs[{1, 1, 0, 0}] = 0x8005;  // FPGA 1's version, negative
  status(1, 2, kUndi0, 5);           // five CRC errors on UNDI egress link 0
  static std::vector<uint32_t> heard;
  static uint32_t now;
  heard.clear();
  param_add_notify(param_find("iobnc0.undi_egr0.rx.undi_crcerr"), [](core_param*, const char*) { heard.push_back(now); });
  auto run = [&](uint32_t from, uint32_t to) {
    for (now = from; now <= to; ++now) hwm_tick(model.get(), now);
  };
  run(1, 47);
  EXPECT_TRUE(heard.empty()) << "lane 1 publishes on the second publication, at tick 48";
  run(48, 48);
  EXPECT_EQ(value("iobnc0.fpga1.svn"), -5);
  run(49, 2 * 352 + 48);
  EXPECT_EQ(heard, std::vector<uint32_t>{48}) << "an unchanged value is not broadcast again";
  status(1, 2, kUndi0, 7);
  run(2 * 352 + 49, 3 * 352 + 48);
  EXPECT_EQ(heard, (std::vector<uint32_t>{48, 3 * 352 + 48}));
  EXPECT_EQ(value("iobnc0.undi_egr0.rx.undi_crcerr"), 7);

  // Without the monitor the counters freeze, yet every round still publishes.
  hub("enable_mon=0");
  status(1, 2, kUndi0, 20);
  link.regs[{1, 1, 0, 0}] = 3;
  link.clear();
  run(3 * 352 + 49, 4 * 352 + 48);
  EXPECT_EQ(value("iobnc0.undi_egr0.rx.undi_crcerr"), 7);
  EXPECT_EQ(value("iobnc0.fpga1.svn"), 3);
  for (const Transfer& t : link.transfers) EXPECT_NE(t.blk, 4) << "no status block read";
}

TEST_F(Monitor, TheFrameIsReReadEvery512Ticks) {
  start(FrameKind::kFR2, {kHdBnc});
  link.regs[{2, 0, 0, 0}] = kHdBnc << 16;
  uio_write_reg(56, 0x6);
  ticks(1, 447);
  EXPECT_EQ(model->frame.board_present_mask, 0x2u);
  ticks(448, 448);
  EXPECT_EQ(model->frame.board_present_mask, 0x6u);
  EXPECT_EQ(model->frame.boards[1].board_type, 1);
}

TEST_F(Monitor, OneRuFramesScanOnlyTheEvenFclLinks) {
  start(FrameKind::kFR1, {kHdBnc});
  // FPGA 0 serves FCL links 0 and 1 at entries 0 and 1 from word 336; the
  // frame controller's entries sit at 192 + 16 x (3 x slot + link / 2).
  for (const int entry : {336, 352})
    for (int field = 0; field < 4; ++field) status(1, 0, entry + 4 * field, 0x01010101);
  for (int field = 0; field < 4; ++field) status(0, 0, 192 + 4 * field, 0x01010101);
  passes(2);
  const fcl_counters& igr0 = model->links[0].fcl_igr_counters[0];
  EXPECT_NE(igr0.rx1.acc[0], 0u);
  EXPECT_NE(igr0.tx.acc[1], 0u);
  for (const fcl_counters* c : {&model->links[0].fcl_igr_counters[1], &model->links[0].fcl_egr_counters[1]})
    for (const counter_tracker* t : {&c->tx, &c->rx1, &c->rx2, &c->prbs})
      for (const uint32_t acc : t->acc) EXPECT_EQ(acc, 0u);
}

TEST_F(Monitor, SdiCountersAreSetQuietlyEveryPass) {
  start(FrameKind::kFR2, {kHdBnc});
  // SDI input 0 is served by FPGA 2, entry 0: CRC at word 4, audio group 1 at 12.
  status(1, 2, 4, 9);
  status(1, 2, 12, 0x00031234);
  static int heard = 0;
  heard = 0;
  param_add_notify(param_find("iobnc0.sdi_rx0.crcerr"), [](core_param*, const char*) { ++heard; });
  passes(1);
  EXPECT_EQ(value("iobnc0.sdi_rx0.crcerr"), 9);
  EXPECT_EQ(value("iobnc0.sdi_rx0.apcng1"), 3);
  EXPECT_EQ(value("iobnc0.sdi_rx0.apcrc1"), 0x1234);
  EXPECT_EQ(heard, 0);
}

// Arria 10 boards: an IP I/O board (type 3) on lane 1 and a Kelpa (type 4)
// on lane 2 of the 5-RU frame, where every FCL link is scanned. Each status
// word a test places carries the number of the link it belongs to, so a link
// read from another entry shows the wrong number.
TEST_F(Monitor, ArriaBoardsReadTheirWholeBlocksAndFindEachFclLinkAtItsEntry) {
  start(FrameKind::kFR5, {kIpBoard, kKelpa});
  ASSERT_EQ(model->frame.boards[0].board_type, 3);
  ASSERT_EQ(model->frame.boards[1].board_type, 4);
  // The FCL link at entry e of FPGA p: type 3 from word 504, type 4 from 672.
  const struct {
    int lane, fcl, links[2][3];
  } boards[] = {{1, 504, {{0, 2, 1}, {4, 3, 5}}}, {2, 672, {{0, 2, 4}, {1, 3, 5}}}};
  for (const auto& b : boards)
    for (int p = 0; p < 2; ++p)
      for (int e = 0; e < 3; ++e) status(b.lane, p, b.fcl + 16 * e, 0x40u + uint32_t(b.links[p][e]));
  passes(1);

  std::map<std::pair<int, int>, size_t> blockWords;  // (lane, FPGA): words read from block 4
  for (const Transfer& t : link.transfers)
    if (!t.write && t.blk == 4 && t.link > 0 && t.addr == 0) blockWords[{t.link, t.dev}] = t.words.size();
  EXPECT_EQ(blockWords, (std::map<std::pair<int, int>, size_t>{{{1, 0}, 744}, {{1, 1}, 744}, {{2, 0}, 720}, {{2, 1}, 720}}));
  for (int slot = 0; slot < 2; ++slot)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(model->links[slot].fcl_igr_counters[k].tx.acc[0], 0x40u + uint32_t(k)) << "board slot " << slot
                                                                                       << ", FCL link " << k;
}

TEST_F(Monitor, ArriaBoardsFindEachC2cLinkOnItsFpga) {
  start(FrameKind::kFR5, {kIpBoard, kKelpa});
  // Type 3: FPGA p serves links 9p..9p+8 from word 560. Type 4: FPGA 0 serves
  // links 36..53 from word 296, FPGA 1 links 0..35 from word 8. A link's UNDI
  // status counts up to its number + 1 on the first pass.
  for (int l = 0; l < 18; ++l) status(1, l / 9, 560 + 16 * (l % 9), uint32_t(l + 1));
  for (int l = 0; l < 54; ++l) status(2, l < 36 ? 1 : 0, l < 36 ? 8 + 16 * l : 296 + 16 * (l - 36), uint32_t(l + 1));
  passes(1);
  for (int l = 0; l < 18; ++l) EXPECT_EQ(model->links[0].c2c_counters[l].undi.acc[0], uint32_t(l + 1)) << "type 3, C2C " << l;
  for (int l = 0; l < 54; ++l) EXPECT_EQ(model->links[1].c2c_counters[l].undi.acc[0], uint32_t(l + 1)) << "type 4, C2C " << l;
}

class Appliers : public Monitor {
 protected:
  // Started, defaults loaded, and the first pass's sending of everything done.
  void settled(FrameKind kind, std::vector<uint32_t> ids) {
    start(kind, std::move(ids));
    hwm_init_hardware(model.get());
    passes(1);
    link.clear();
  }
};

TEST_F(Appliers, ATransmitterSettingSendsItsListOnceOnTheNextPass) {
  settled(FrameKind::kFR2, {kHdBnc});
  hub("iobnc0.undi_igr3.tx.pma_s5.vod=30");
  EXPECT_TRUE(engineLists(1).empty()) << "nothing before the pass";
  passes(1);
  const std::vector<Transfer> lists = engineLists(1);
  ASSERT_EQ(lists.size(), 1u);
  const link_end_addrs* a = board_link_addrs(ADDR_UNDI, 1, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(lists[0].dev, static_cast<int>(a->tx.dev));
  EXPECT_EQ(lists[0].blk, 10 + static_cast<int>(a->tx.blk));
  const uint32_t chn = a->tx.chn << 24;
  EXPECT_EQ(lists[0].words, (std::vector<uint32_t>{chn | 0x120000, 30, chn | 0x120001, 15, chn | 0x120002, 0,
                                                   chn | 0x120003, 19, chn | 0x100000}))
      << "all four settings: vod, pe0 -1, pe1 0, pe2 3";
  link.clear();
  passes(2);
  EXPECT_TRUE(engineLists(1).empty()) << "nothing after";

  // The other family's settings reach nothing.
  hub("iobnc0.undi_igr3.tx.pma_a10.vod=30");
  hub("iobnc0.undi_egr3.rx.pma_a10.vga=3");
  passes(1);
  EXPECT_TRUE(engineLists(1).empty());
}

TEST_F(Appliers, FiveRuFrameControllerEqualiserGoesToThe48PortChip) {
  settled(FrameKind::kFR5, {kHdBnc});
  hub("fc.undi_igr2.rx.pma_xpt48.eq=7");
  passes(1);
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> spi;  // command word, request words before it
  std::vector<uint32_t> request;
  for (const Transfer& t : link.writes()) {
    if (t.blk == 151 && t.addr == kXptSpiRequest) request = t.words;
    if (t.blk == 151 && t.addr == kXptSpiStatus) spi.emplace_back(t.words[0], request);
    EXPECT_NE(t.blk, 150) << "nothing for the 160-port chip";
  }
  const uint32_t word = uint32_t(kXpt48Ports.fc_in[2]) << 12 | 7;
  ASSERT_EQ(spi.size(), 2u) << "the verifying read, then the write";
  EXPECT_EQ(spi[0].first, 0x1000000u | 12u << 12);
  EXPECT_EQ(spi[1], std::make_pair(12u << 12, std::vector<uint32_t>{word})) << "one word to page 12";
}

TEST_F(Appliers, AnFclModeIsSentWhileTheTransmitterIsHeld) {
  settled(FrameKind::kFR2, {kHdBnc, kHdBnc});
  hub("iobnc1.fcl_igr0.mode=1");
  passes(1);
  const link_end_addrs* a = board_link_addrs(ADDR_FCL, 1, 0);
  const int txControl = fcl_control_register(1, 0) + 4;
  std::vector<std::string> seen;
  for (const Transfer& t : link.writes()) {
    if (t.link != 2) continue;
    if (t.blk == kLinkControlBlock && t.addr == txControl) seen.push_back("control " + std::to_string(t.words[0]));
    if (t.blk == 10 + static_cast<int>(a->tx.blk) && t.addr == 0) seen.push_back("mode list");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"control 1", "mode list", "control 0"}));
  EXPECT_EQ(engineLists(0).size(), 1u) << "and the frame controller's receiver its mode";
}

TEST_F(Appliers, BoardsWithoutAddressTablesGetNoList) {
  settled(FrameKind::kNS2, {kNsIo});
  for (const char* line : {"iobnc0.fcl_igr0.tx.pma_s5.vod=9", "iobnc0.fcl_igr0.mode=1", "iobnc0.fcl_egr0.rx.pma_s5.eq=3"})
    hub(line);
  passes(1);
  EXPECT_TRUE(engineLists(1).empty());
  for (const Transfer& t : link.writes()) EXPECT_NE(t.link, 1) << t.blk;
  EXPECT_EQ(board_link_addrs(ADDR_UNDI, 1, 18), nullptr) << "no entry past a table";
  EXPECT_EQ(board_link_addrs(ADDR_C2C, 4, 53) != nullptr, true);
  EXPECT_EQ(fc_fcl_link_addrs(3, 9, 4), nullptr);
}

// On Arria 10 boards a mode is the test-mode bit (16) written to the link
// end's control register in block 22, and 0 to end it; the register depends
// on the board type and, for FCL links of type 3, on the link's entry.
TEST_F(Appliers, ArriaLinkModesWriteSixteenThenZeroToEachEndsControlRegister) {
  settled(FrameKind::kFR5, {kIpBoard, kKelpa});
  using Write = std::tuple<int, int, int, uint32_t>;  // lane, device, register, value
  struct Mode {
    const char* name;
    int lane;
    link_addr_family family;
    int type, link, rx;  // rx: the receive register (the transmit one is rx + 4)
    bool tx, rxEnd;      // which ends get the mode
  };
  const int kType3FclEntry[6] = {0, 2, 1, 1, 0, 2};
  const Mode modes[] = {
      {"iobnc0.c2c0.mode", 1, ADDR_C2C, 3, 0, 8 * 23, true, true},
      {"iobnc0.c2c17.mode", 1, ADDR_C2C, 3, 17, 8 * 40, true, true},
      {"iobnc1.c2c0.mode", 2, ADDR_C2C, 4, 0, 8 * 5, true, true},
      {"iobnc1.c2c35.mode", 2, ADDR_C2C, 4, 35, 8 * 40, true, true},
      {"iobnc1.c2c36.mode", 2, ADDR_C2C, 4, 36, 8 * 23, true, true},
      {"iobnc1.c2c53.mode", 2, ADDR_C2C, 4, 53, 8 * 40, true, true},
      {"iobnc0.fcl_igr1.mode", 1, ADDR_FCL, 3, 1, 8 * (20 + kType3FclEntry[1]), true, false},
      {"iobnc0.fcl_egr3.mode", 1, ADDR_FCL, 3, 3, 8 * (20 + kType3FclEntry[3]), false, true},
      {"iobnc1.fcl_igr5.mode", 2, ADDR_FCL, 4, 5, 8 * (2 + 5 / 2), true, false},
  };
  for (const uint32_t value : {16u, 0u}) {
    link.clear();
    std::vector<Write> expected;
    for (const Mode& m : modes) {
      hub(std::string(m.name) + "=" + (value ? "1" : "0"));
      const link_end_addrs* a = board_link_addrs(m.family, m.type, m.link);
      ASSERT_NE(a, nullptr) << m.name;
      if (m.tx) expected.emplace_back(m.lane, int(a->tx.dev), m.rx + 4, value);
      if (m.rxEnd) expected.emplace_back(m.lane, int(a->rx.dev), m.rx, value);
    }
    passes(1);
    std::vector<Write> seen;
    for (const Transfer& t : link.writes())
      if (t.link > 0 && t.blk == kLinkControlBlock)
        for (const uint32_t w : t.words) seen.emplace_back(t.link, t.dev, t.addr, w);
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected) << "modes " << (value ? "on" : "off");
  }
}

}  // namespace
