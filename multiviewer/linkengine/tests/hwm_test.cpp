// The card's hardware model over a simulated frame's register window and the
// device access's recording bottom: the frame record, start-up, the link
// parameters, their actions and default loading.
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/linkengine/LinkTables.h"
#include "multiviewer/linkengine/XptSpi.h"
#include "multiviewer/linkengine/tests/CardModelFixture.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace {

using namespace linkenginetest;

// Runs one set of checks over six frame kinds and names the kind in each failure. The fixture's
// frame() builds a new model every round, which keeps one kind's record from leaking into the
// next.
TEST_F(CardModel, TheFrameRecordFollowsTheFrameType) {
  const struct {
    FrameKind kind;
    int type, fc_xcvr, xpt_kind, xpt_ports, fc_undi_links, fc_undi_extra, fcl_all, iob_links, total_links;
  } frames[] = {
      {FrameKind::kFR1, 1, 1, 0, 48, 8, 0, 0, 2, 3},   {FrameKind::kFR2, 2, 1, 1, 160, 8, 0, 0, 4, 5},
      {FrameKind::kFR5, 3, 2, 1, 160, 12, 0, 1, 9, 16}, {FrameKind::kNS1, 4, 1, 0, 48, 12, 0, 1, 2, 3},
      {FrameKind::kNS2, 5, 1, 1, 160, 8, 4, 0, 4, 5},  {FrameKind::kFR12, 6, 3, 2, 160, 0, 0, 0, 16, 22},
  };
  for (const auto& f : frames) {
    // The ids land on lanes 1, 2 and 3, and the 0 leaves lane 2 without a board. Lanes count from
    // 1, so the presence mask is 1 << 1 | 1 << 3 = 0xA, while boards[] counts from 0 and boards[2]
    // is lane 3.
    frame(f.kind, {kHdBnc, 0, kIpBoard});
    const hwm_frame& r = model->frame;
    const std::string kind = zorvix::sim::frameKindName(f.kind);
    EXPECT_EQ(r.frame_type, f.type) << kind;
    EXPECT_EQ(r.fc_xcvr, f.fc_xcvr) << kind;
    EXPECT_EQ(r.xpt_kind, f.xpt_kind) << kind;
    EXPECT_EQ(r.xpt_ports, f.xpt_ports) << kind;
    EXPECT_EQ(r.fc_undi_links, f.fc_undi_links) << kind;
    EXPECT_EQ(r.fc_undi_extra, f.fc_undi_extra) << kind;
    EXPECT_EQ(r.fcl_all_links, f.fcl_all) << kind;
    EXPECT_EQ(r.iob_links, f.iob_links) << kind;
    EXPECT_EQ(r.total_links, f.total_links) << kind;
    // Types 1 to 5 have a wiring table and type 6 has none, so code that walks port_map_in must
    // test the pointer first.
    EXPECT_EQ(r.port_map_in != nullptr, f.type <= 5) << kind;
    EXPECT_EQ(r.board_present_mask, 0xAu) << kind;
    EXPECT_EQ(r.boards[0].board_type, 1) << kind;
    EXPECT_EQ(r.boards[0].xcvr, 1) << kind;
    EXPECT_EQ(r.boards[0].fpga_count, 3) << kind;
    EXPECT_EQ(r.boards[1].board_type, 0) << kind << ": no board, no record";
    EXPECT_EQ(r.boards[2].board_type, 3) << kind;
    EXPECT_EQ(r.boards[2].xcvr, 2) << kind;
    EXPECT_EQ(r.boards[2].count(IO_C2C), 18) << kind;
  }
  // The first wiring entries of the 1-RU frame.
  const xpt_port_tables fr1 = xpt_port_tables_of(1);
  ASSERT_EQ(fr1.size, 44);
  EXPECT_EQ(std::vector<uint32_t>(fr1.in, fr1.in + 4), (std::vector<uint32_t>{8, 10, 41, 43}));
  EXPECT_EQ(std::vector<uint32_t>(fr1.out, fr1.out + 4), (std::vector<uint32_t>{39, 4, 7, 31}));

  // A lane that loses its board keeps its record.
  frame(FrameKind::kFR2, {kHdBnc});
  // Works on the model that frame() left behind, because another frame() call would start from a
  // new hwm. The presence bit and the lane's id word both go to 0, and the second hwm_init_frame
  // has to update the mask without erasing boards[0].
  uio_write_reg(56, 0);
  link.regs[{1, 0, 0, 0}] = 0;
  hwm_init_frame(model.get(), 448);
  EXPECT_EQ(model->frame.boards[0].board_type, 1);
  EXPECT_EQ(model->frame.board_present_mask, 0u);
}

TEST_F(CardModel, AnUnknownFrameHasNoLinksAndConfiguresEveryPortAsUnused) {
  frame(FrameKind::kFR2, {kHdBnc});
  // Register 0 is overwritten after a 2-RU layout, so type 7 can only come from the new value, and
  // hwm_init_frame has to run again to read it. The crosspoint fields still describe 160 ports,
  // which is why the port set-up below has words to send although there are no links.
  uio_write_reg(0, 0x00040000);
  hwm_init_frame(model.get(), 0);
  const hwm_frame& r = model->frame;
  EXPECT_EQ(r.frame_type, 7);
  EXPECT_EQ(r.xpt_kind, 1);
  EXPECT_EQ(r.xpt_ports, 160);
  EXPECT_EQ(r.iob_links, 0);
  EXPECT_EQ(r.fc_undi_links + r.fc_undi_extra, 0);
  uint32_t in[kXptCollectMax], out[kXptCollectMax];
  EXPECT_EQ(xpt_collect_ports(model.get(), in, out), 0);
  link.clear();
  xpt_init_ports(model.get());
  // A request word is register << 12 | data, so port 5 goes out as 0x5010. With no link using a
  // port, all 160 carry the same data, and one command word covers the whole block.
  const std::vector<uint32_t> words = writesTo(150, kXptSpiRequest);
  ASSERT_EQ(words.size(), 160u);
  for (uint32_t p = 0; p < 160; ++p) ASSERT_EQ(words[p], p << 12 | 0x10) << p;
  EXPECT_EQ(writesTo(150, kXptSpiStatus), std::vector<uint32_t>{7u << 12 | 159}) << "page 7, 160 words";
}

TEST_F(CardModel, FiveRuPortsLeaveSlotEightToTheInterChipLinks) {
  frame(FrameKind::kFR5, {kHdBnc, kHdBnc, 0, 0, 0, 0, 0, 0, kHdBnc});
  uint32_t in[kXptCollectMax], out[kXptCollectMax];
  // Boards in slots 0, 1 and 8 give 18 + 18 + 16 = 52 ports. The result is packed without gaps for
  // empty slots, so slot 8 starts at entry 36 of the output, while in the wiring table it starts
  // at 8 x 18 = 144 and stops at 160, the frame's port count.
  ASSERT_EQ(xpt_collect_ports(model.get(), in, out), 2 * 18 + 16);
  const hwm_frame& r = model->frame;
  EXPECT_EQ(std::vector<uint32_t>(in + 36, in + 52), std::vector<uint32_t>(r.port_map_in + 144, r.port_map_in + 160));
  EXPECT_EQ(std::vector<uint32_t>(out, out + 18), std::vector<uint32_t>(r.port_map_out, r.port_map_out + 18));

  // 2-RU NS: the slots, the frame controller's eight plus four, 36 more.
  frame(FrameKind::kNS2, {kHdBnc});
  EXPECT_EQ(xpt_collect_ports(model.get(), in, out), 18 + 12 + 36);
}

TEST_F(CardModel, StartUpProgramsTheCrosspointsOfTheFiveRuFrame) {
  for (const bool overlay : {false, true}) {
    SCOPED_TRACE(overlay ? "with the overlay" : "without the overlay");
    frame(FrameKind::kFR5, {kHdBnc});
    if (overlay) {
      // frame() has already run hwm_init_frame without these registers set, so pelorn_overlay can
      // only become 1 through the calls that follow.
      link.regs[{10, 0, 0, 0}] = kOverlay << 16;
      link.regs[{14, 0, 0, 3}] = 0x200;  // option bit 0x400
    }
    registered();
    link.clear();
    hwm_init_hardware(model.get());
    const uint32_t v = overlay ? 1 : 15;
    EXPECT_EQ(model->frame.pelorn_overlay, overlay ? 1 : 0);
    for (int blk : {150, 151, 152}) EXPECT_EQ(writesTo(blk, 0x201), std::vector<uint32_t>{v}) << blk;
    // The chip's two settings through the bridge: request word, then command.
    std::vector<std::pair<uint32_t, uint32_t>> spi;
    const std::vector<Transfer> writes = link.writes();
    // Pairs a one-word request with the command word written right after it. The size test leaves
    // out block transfers, which use the same two registers. The bound is i + 1 < size() because
    // size() - 1 would wrap to a huge number if nothing had been recorded.
    for (size_t i = 0; i + 1 < writes.size(); ++i)
      if (writes[i].blk == 150 && writes[i].addr == kXptSpiRequest && writes[i].words.size() == 1 &&
          writes[i + 1].addr == kXptSpiStatus)
        spi.emplace_back(writes[i].words[0], writes[i + 1].words[0]);
    // The first pair writes 24 to register 8 of page 0, the second 32 to register 159 of page 10.
    EXPECT_EQ(spi, (std::vector<std::pair<uint32_t, uint32_t>>{{8u << 12 | 24, 0}, {159u << 12 | 32, 10u << 12}}));
    // The 48-port table, then the video trigger.
    const std::vector<uint32_t> table = writesTo(151, 0);
    ASSERT_EQ(table.size(), 48u);
    EXPECT_EQ(table[4], 12u);
    EXPECT_EQ(table[6], 24u);
    EXPECT_EQ(std::count(table.begin(), table.end(), 63u), 16);
    // Gives the position of the first write to a register in sending order, or -1 if there was
    // none. A missing trigger therefore fails the comparison below, and a missing table has
    // already stopped the test at its size check.
    auto at = [&](int blk, int addr) {
      for (size_t i = 0; i < writes.size(); ++i)
        if (writes[i].blk == blk && writes[i].addr == addr) return static_cast<int>(i);
      return -1;
    };
    EXPECT_GT(at(9, 0), at(151, 0)) << "the trigger follows the table";
    EXPECT_EQ(writesTo(9, 0), std::vector<uint32_t>{1});
    EXPECT_EQ(writesTo(152, 0x203), std::vector<uint32_t>{1});
    EXPECT_TRUE(writesTo(1, 14).empty()) << "no NS board enable on a 5-RU frame";
    // The next round registers the same names for a new model, so the store has to be emptied
    // here; TearDown runs only once, after both rounds.
    param_store_reset();
  }
  EXPECT_TRUE(log.contains("Init XPT"));
  EXPECT_TRUE(log.contains("Init C2C"));
  EXPECT_TRUE(log.contains("Init Done"));
}

TEST_F(CardModel, NsFramesEnableTheirBoardsAndTheBistStartsTheTests) {
  for (const FrameKind kind : {FrameKind::kNS1, FrameKind::kNS2}) {
    SCOPED_TRACE(zorvix::sim::frameKindName(kind));
    frame(kind, {kHdBnc});
    registered();
    // Set on the new model after frame() and before hwm_init_hardware, which reads it to decide
    // whether to start the tests. The call also adds 0x1100 to it, hence 0x1101 below.
    model->bist = 1;
    link.clear();
    hwm_init_hardware(model.get());
    for (int dev = 0; dev < 3; ++dev) EXPECT_EQ(link.reg(1, dev, 0, 14), 1u) << dev;
    EXPECT_EQ(model->bist, 0x1101u);
    for (const char* mode : {"undi_test.mode", "fcl_test.mode", "c2c_test.mode"}) EXPECT_EQ(value(mode), 2) << mode;
    std::vector<std::pair<int, uint32_t>> pulse;
    // Collects the writes to block 161 in order. On the 2-RU NS frame registers 12 to 15 all go to
    // 1 before the first of them returns to 0, so the order of the pairs matters as much as their
    // values; the 1-RU NS frame must not touch the block.
    for (const Transfer& t : link.writes())
      if (t.blk == 161) pulse.emplace_back(t.addr, t.words[0]);
    if (kind == FrameKind::kNS2)
      EXPECT_EQ(pulse, (std::vector<std::pair<int, uint32_t>>{{12, 1}, {13, 1}, {14, 1}, {15, 1},
                                                                {12, 0}, {13, 0}, {14, 0}, {15, 0}}));
    else
      EXPECT_TRUE(pulse.empty());
    param_store_reset();
  }
  frame(FrameKind::kFR2, {kHdBnc});
  registered();
  hwm_init_hardware(model.get());
  EXPECT_EQ(model->bist, 0u);
  EXPECT_EQ(value("undi_test.mode"), 0) << "no BIST: the tests stay off";
}

TEST_F(CardModel, ParametersExistForThePresentLinksAndTheFrameType) {
  frame(FrameKind::kFR5, {kHdBnc, kIpBoard});
  registered();
  // Many names sit on either side of a limit: sdi_rx17 exists and sdi_rx18 does not, c2c5 is the
  // last on the first board while the IP board reaches c2c17, and fc.undi_igr11 is the last of the
  // 12 links that a 5-RU frame controller has. An index limit that is off by one fails here.
  const struct {
    const char* name;
    bool exists;
  } names[] = {
      {"iobnc0.fpga2.svn", true},
      {"iobnc1.fpga2.svn", false},  // two FPGAs on the IP board
      {"iobnc2.fpga0.svn", false},  // no board
      {"iobnc0.sdi_rx17.apcrc7", true},
      {"iobnc0.sdi_rx17.fcl_prebuf1.chunk_oflow", true},
      {"iobnc0.sdi_rx18.crcerr", false},
      {"iobnc0.undi_igr17.rx.pma_xpt160.eq0", true},
      {"iobnc0.undi_egr17.rx.undi_crcerr", true},
      {"iobnc0.fcl_igr5.rx.odi_err", true},
      {"iobnc0.fcl_egr5.rx.odi_err", false},
      {"iobnc0.fcl_igr0.rx.pma_s5.dc", false},  // 5-RU: the frame controller is an Arria 10
      {"iobnc0.fcl_igr0.rx.pma_s5.eq", false},
      {"iobnc0.fcl_igr0.rx.pma_a10.vga", true},
      {"iobnc0.fcl_egr0.tx.pma_s5.vod", false},
      {"iobnc0.fcl_egr0.tx.pma_s5.pe1", false},
      {"iobnc0.fcl_egr0.tx.pma_a10.post2", true},
      {"iobnc0.c2c5.rx.pma_a10.vga", true},
      {"iobnc0.c2c6.mode", false},
      {"iobnc1.c2c17.load_default", true},
      {"fc.undi_igr11.tx.pma_a10.vod", true},
      {"fc.undi_igr11.rx.pma_xpt48.eq", true},
      {"fc.undi_igr12.tx.mode", false},
      {"fc.undi_egr0.rx.odi_err", true},
      {"undi_xpt48_to_xpt16015.rx.pma_xpt160.eq1", true},
      {"undi_xpt160_to_xpt4815.rx.pma_xpt48.eq", true},
      {"b2b_test.xpt_orientation", true},
      {"c2c_test.xpt_offset", false},
  };
  for (const auto& n : names) EXPECT_EQ(exists(n.name), n.exists) << n.name;
  EXPECT_EQ(value("enable_mon"), 1);
  EXPECT_EQ(value("frame_type"), 3);
  EXPECT_EQ(value("undi_test.eyeq_h_hi"), 52);
  EXPECT_STREQ(param_get_str(param_find("iobnc0.sdi_rx3.fmt")), "watdat");
  int nonVolatile = 0;
  // The lambda captures nothing and gets the counter through its second argument. The comparison
  // binds tighter than +=, so a parameter whose level is not 0 adds 1.
  param_for_each([](core_param* p, void* n) { *static_cast<int*>(n) += p->level != 0; }, &nonVolatile);
  EXPECT_EQ(nonVolatile, 0);

  // A board seen after registration gets a record, not parameters.
  link.regs[{3, 0, 0, 0}] = kHdBnc << 16;
  // 0xE sets bits 1 to 3, which keeps the two earlier boards and adds lane 3, whose parameters
  // would be named iobnc2.
  uio_write_reg(56, 0xE);
  hwm_init_frame(model.get(), 448);
  EXPECT_EQ(model->frame.boards[2].board_type, 1);
  EXPECT_FALSE(exists("iobnc2.fpga0.svn"));
  param_store_reset();

  // Elsewhere the FCL links tune Stratix V ends, and FCL link 3 of the
  // 2-RU NS frame a 160-port crosspoint port.
  frame(FrameKind::kNS2, {kHdBnc});
  registered();
  EXPECT_TRUE(exists("iobnc0.fcl_igr0.rx.pma_s5.dc"));
  EXPECT_TRUE(exists("iobnc0.fcl_egr0.tx.pma_s5.pe1"));
  EXPECT_TRUE(exists("iobnc0.fcl_igr3.rx_xpt.pma_xpt160.eq0"));
  EXPECT_TRUE(exists("iobnc0.fcl_egr3.tx_xpt.pma_xpt160.sw_drv"));
  EXPECT_FALSE(exists("iobnc0.fcl_igr3.rx.pma_s5.dc"));
  // This frame has 8 + 4 frame controller links, so index 11 is the last and belongs to the extra
  // four.
  EXPECT_TRUE(exists("fc.undi_egr11.tx.pma_xpt160.td2x_drv"));
  EXPECT_FALSE(exists("undi_xpt48_to_xpt1600.load_default"));
}

// A 2-RU frame with boards in slots 0, 1 and 2.
class LinkActions : public CardModel {
 protected:
  // The order matters: the base opens the log and picks the parameter slot, frame() creates the
  // model, and registered() passes that model to the registration.
  void SetUp() override {
    CardModel::SetUp();
    frame(FrameKind::kFR2, {kHdBnc, kHdBnc, kHdBnc});
    registered();
  }
};

TEST_F(LinkActions, HubLinesRunTheirActionsOnTheirLinks) {
  using Values = std::vector<std::pair<std::string, int>>;
  // A reset line carries four bytes. The low nibble enables a byte and the high nibble is the
  // value it sets: in 0x31000000 only the top byte is enabled, so the egress rx reset becomes 3
  // and the ingress tx reset keeps its 5. In 0x01010101 all four are enabled with value 0. The 99s
  // are markers that differ from the defaults expected here, so a link that was not reloaded can
  // be told from one that was.
  const struct {
    const char* line;
    Values before, after;
  } cases[] = {
      // Resets: enabled bytes only, each its high nibble; boards and frame controller.
      {"undi_global_set_reset=0x01010101",
       {{"iobnc0.undi_igr0.tx.reset", 5}, {"iobnc2.undi_igr17.tx.reset", 5}, {"iobnc1.undi_egr9.rx.reset", 5},
        {"fc.undi_igr7.tx.reset", 5}, {"fc.undi_egr0.rx.reset", 5}},
       {{"undi_global_set_reset", 0x01010101}, {"iobnc0.undi_igr0.tx.reset", 0}, {"iobnc2.undi_igr17.tx.reset", 0},
        {"iobnc1.undi_egr9.rx.reset", 0}, {"fc.undi_igr7.tx.reset", 0}, {"fc.undi_egr0.rx.reset", 0}}},
      {"undi_global_set_reset=0x31000000",
       {{"iobnc0.undi_igr0.tx.reset", 5}},
       {{"iobnc0.undi_igr0.tx.reset", 5}, {"iobnc0.undi_egr0.rx.reset", 3}}},
      {"c2c_global_set_reset=0x00007100", {}, {{"iobnc2.c2c5.rx.reset", 7}, {"iobnc2.c2c5.tx.reset", 0}}},
      {"fcl_global_set_reset=0x11113131",
       {},
       {{"iobnc1.fcl_igr2.tx.reset", 3}, {"iobnc1.fcl_igr2.rx.reset", 3}, {"iobnc1.fcl_egr2.tx.reset", 1},
        {"iobnc1.fcl_egr2.rx.reset", 1}}},
      // One link's load_default reloads that link and side only ...
      {"iobnc2.undi_igr5.load_default=1",
       {{"iobnc2.undi_igr5.tx.pma_s5.vod", 99}, {"iobnc2.undi_igr4.tx.pma_s5.vod", 99},
        {"iobnc1.undi_igr5.tx.pma_s5.vod", 99}, {"iobnc2.undi_egr5.rx.pma_s5.dc", 99}},
       {{"iobnc2.undi_igr5.tx.pma_s5.vod", 26}, {"iobnc2.undi_igr4.tx.pma_s5.vod", 99},
        {"iobnc1.undi_igr5.tx.pma_s5.vod", 99}, {"iobnc2.undi_egr5.rx.pma_s5.dc", 99}}},
      // ... a C2C link's every C2C link of its board.
      {"iobnc2.c2c5.load_default=1",
       {{"iobnc2.c2c0.tx.pma_s5.vod", 99}, {"iobnc2.c2c5.tx.pma_s5.vod", 99}, {"iobnc1.c2c0.tx.pma_s5.vod", 99}},
       {{"iobnc2.c2c0.tx.pma_s5.vod", 20}, {"iobnc2.c2c5.tx.pma_s5.vod", 20}, {"iobnc1.c2c0.tx.pma_s5.vod", 99}}},
      {"undi_global_set_mode=0x13", {}, {{"iobnc1.undi_igr3.tx.mode", 0x13}, {"fc.undi_egr3.rx.mode", 0x13}}},
      {"fcl_global_set_mode=2", {}, {{"iobnc0.fcl_egr5.mode", 2}, {"iobnc0.fcl_igr0.mode", 2}}},
      // A value that does not parse counts as 0.
      {"undi_global_set_mode=abc", {}, {{"iobnc1.undi_igr3.tx.mode", 0}}},
  };
  // The cases share one store and run in order, so each starts from what the earlier ones left.
  // The last relies on this: the mode is still 0x13 from a previous case, and reading 0 shows that
  // the unparsable value was applied.
  for (const auto& c : cases) {
    for (const auto& [name, v] : c.before) param_set_int(param_find(name.c_str()), v);
    hub(c.line);
    for (const auto& [name, v] : c.after) EXPECT_EQ(value(name), v) << c.line << ": " << name;
  }

  // An absent board is skipped.
  uio_write_reg(56, 0x6);  // slot 2 gone
  // 0x6 keeps lanes 1 and 2, and slot 2 is lane 3. The model's mask changes only when
  // hwm_init_frame runs, so the call must come before the hub line. The parameters of slot 2 stay
  // registered, which is why its mode can still be read as 0.
  hwm_init_frame(model.get(), 448);
  hub("c2c_global_set_mode=4");
  EXPECT_EQ(value("iobnc1.c2c0.mode"), 4);
  EXPECT_EQ(value("iobnc2.c2c0.mode"), 0);
}

TEST_F(LinkActions, ErrorResetsClearOnEverySetAfterTheEcho) {
  // Fills one accumulator of every audio tracker on every link, so that the checks below can
  // sample any board and channel and still know it was not 0 beforehand.
  auto dirty = [&] {
    for (auto& link : model->links)
      for (auto& sdi : link.sdi)
        for (counter_tracker& t : sdi.audio) t.acc[2] = 7;
  };
  static hwm* seen;
  static std::vector<uint32_t> atEcho;
  // The callback captures nothing, so it reaches the model and the result list through these
  // statics. They outlive the test body and are set afresh here, because a repeated run would
  // otherwise start with a stale pointer and old entries.
  seen = model.get();
  atEcho.clear();
  param_add_notify(param_find("sdi_global_err_reset"),
                   [](core_param*, const char*) { atEcho.push_back(seen->links[1].sdi[4].audio[3].acc[2]); });
  // The second round sends the value that is already stored. It causes no second echo, yet the
  // counters must clear again. The single 7 in atEcho proves both that and the order, since the
  // callback still saw the count from before the clearing.
  for (int round = 0; round < 2; ++round) {
    dirty();
    hub("sdi_global_err_reset=1");
    EXPECT_EQ(model->links[1].sdi[4].audio[3].acc[2], 0u) << round;
    EXPECT_EQ(model->links[2].sdi[17].audio[7].acc[2], 0u) << round;
  }
  EXPECT_EQ(atEcho, std::vector<uint32_t>{7}) << "echoed once, as it changed, before the clearing";

  // UNDI: egress links only (an ingress link's own reset does nothing).
  undi_counters& egr = model->links[0].undi_egr_counters[3];
  // Two different counters are filled because one reset has to clear the whole egress record, not
  // just the pattern errors.
  egr.prbs.acc[0] = 9;
  egr.eye_errors = 9;
  hub("iobnc0.undi_igr3.err_reset=1");
  EXPECT_EQ(egr.prbs.acc[0], 9u);
  hub("iobnc0.undi_egr3.err_reset=1");
  EXPECT_EQ(egr.prbs.acc[0], 0u);
  EXPECT_EQ(egr.eye_errors, 0u);
  // FCL: the named side only.
  model->links[0].fcl_igr_counters[1].rx1.acc[3] = 4;
  // Both sides start at 4, so a reset that clears the wrong side, or both, is caught.
  model->links[0].fcl_egr_counters[1].rx1.acc[3] = 4;
  hub("iobnc0.fcl_egr1.err_reset=1");
  EXPECT_EQ(model->links[0].fcl_igr_counters[1].rx1.acc[3], 4u);
  EXPECT_EQ(model->links[0].fcl_egr_counters[1].rx1.acc[3], 0u);
}

TEST_F(CardModel, DefaultsComeFromTheRowsOfTheirTables) {
  frame(FrameKind::kFR1, {kHdBnc, kIpBoard});
  registered();
  // The count is static because the callback captures nothing, and it is set to 0 separately since
  // a static initializer runs only once. The callback must be added before hwm_init_hardware loads
  // the defaults; pe2 then changes once, to 3.
  static int notified;
  notified = 0;
  param_add_notify(param_find("iobnc0.undi_igr1.tx.pma_s5.pe2"), [](core_param*, const char*) { ++notified; });
  hwm_init_hardware(model.get());
  // Slot 0 takes its settings from the pma_s5 columns and the IP board in slot 1 from the pma_a10
  // ones. The row expecting 0 for the IP board's pma_s5.vod shows that a parameter of the other
  // transceiver kind is left alone. Neighbouring links can differ too: sdi_rx14 gets eq 1 and
  // sdi_rx15 gets 9.
  const struct {
    const char* name;
    int value;
  } rows[] = {
      {"iobnc0.undi_igr0.tx.pma_s5.vod", 24},  {"iobnc0.undi_igr0.tx.pma_s5.pe0", -1},
      {"iobnc0.undi_igr0.tx.pma_s5.pe1", 0},   {"iobnc0.undi_igr0.tx.pma_s5.pe2", 1},
      {"iobnc0.undi_igr0.rx.pma_xpt48.eq", 1}, {"iobnc0.undi_igr1.tx.pma_s5.pe2", 3},
      {"iobnc0.undi_igr1.rx.pma_xpt48.eq", 1}, {"iobnc1.undi_igr0.tx.pma_a10.vod", 28},
      {"iobnc1.undi_igr0.tx.pma_a10.pre1", -6}, {"iobnc1.undi_igr0.tx.pma_a10.pre2", 0},
      {"iobnc1.undi_igr0.tx.pma_a10.post1", 6}, {"iobnc1.undi_igr0.tx.pma_a10.post2", 2},
      {"iobnc1.undi_igr0.rx.pma_xpt48.eq", 1}, {"iobnc1.undi_igr0.tx.pma_s5.vod", 0},
      {"iobnc0.sdi_tx0.pma_s5.vod", 40},       {"iobnc0.sdi_tx0.pma_s5.pe2", -2},
      {"iobnc0.sdi_rx14.pma_s5.eq", 1},        {"iobnc0.sdi_rx15.pma_s5.eq", 9},
      {"iobnc0.undi_egr2.tx.pma_xpt48.lvl", 2}, {"iobnc1.undi_egr2.rx.pma_a10.ac", 12},
      {"fc.undi_igr7.tx.pma_s5.vod", 24},      {"fc.undi_egr7.rx.pma_s5.eq", 4},
  };
  for (const auto& r : rows) EXPECT_EQ(value(r.name), r.value) << r.name;
  EXPECT_EQ(notified, 1) << "hub clients see the default";
  EXPECT_EQ(value("iobnc0.c2c0.tx.pma_s5.vod"), 0) << "no C2C defaults on a 1-RU frame";
}

TEST_F(CardModel, LinksWithoutATableRowKeepTheirValues) {
  frame(FrameKind::kNS2, {kNsIo, kOverlay});
  registered();
  // load_default is registered even for a link that has no row in the defaults table, so the
  // action has to cope with finding none: it logs the link's name and leaves the values as they
  // are, here eq0 at 0.
  EXPECT_TRUE(exists("iobnc0.fcl_igr3.load_default"));
  EXPECT_TRUE(exists("iobnc1.fpga0.svn"));
  EXPECT_FALSE(exists("iobnc1.fcl_igr0.mode")) << "the overlay board has no links";
  hub("iobnc0.fcl_igr3.load_default=1");
  EXPECT_TRUE(log.contains("iobnc0.fcl_igr3.: no default settings for this link"));
  EXPECT_EQ(value("iobnc0.fcl_igr3.rx_xpt.pma_xpt160.eq0"), 0);
  // Selecting everything also covers the link without a row and the overlay board, which has no
  // FCL links.
  fcl_load_defaults(model.get(), kSelAll, kSelAll);  // every link of every board, no crash
}

}  // namespace
