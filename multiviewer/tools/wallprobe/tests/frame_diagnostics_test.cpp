/*
 * Runs the frame diagnostics against a recording link and checks what they print, the status they
 * return and the registers they touch. A test fills the hardware model through the fixture where
 * the function needs one, presets the link's registers or errors, captures standard output or
 * standard error, and calls one function. It then compares the text and looks at the link's record
 * of transfers. That record is cleared between the parts of a test, so that an empty one proves
 * that the last calls sent nothing. The fan test for the other frame types uses the register
 * window under a scratch root instead of the link.
 */
#include "multiviewer/tools/wallprobe/FrameDiagnostics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/linkengine/Hwm.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

namespace {

using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;

// Lanes in `silent` never answer: every transfer to them times out.
class SilentLanes : public RecordingLink {
 public:
  // Looked up on each transfer, so a test can make a lane silent halfway through. A silent lane's
  // transfer returns before it reaches the base class, which therefore neither answers nor records
  // it.
  std::vector<int> silent;
  int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) override {
    for (int lane : silent)
      if (lane == link) return kDevTimedOut;
    return RecordingLink::transfer(link, dev, blk, addr, data, count, write);
  }
};

void skipSleep(unsigned) {}

// The listing without the link's own time-out lines.
std::string withoutTimeouts(const std::string& text) {
  std::string out;
  size_t at = 0;
  // Goes line by line, keeping each newline with its line; text after the last newline is added at
  // the end without being tested for the prefix.
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    if (text.compare(at, 7, "TIMEOUT") != 0) out += text.substr(at, nl + 1 - at);
  return out + text.substr(at);
}

struct DiagnosticsTest : ::testing::Test {
  SilentLanes link;
  std::unique_ptr<hwm> h = std::make_unique<hwm>();
  // The pause is a process-wide hook: it is replaced so that retries on a silent lane cost no
  // time, and the destructor resets it so that the replacement does not outlast the test.
  DiagnosticsTest() { dev_set_sleep(skipSleep); }
  ~DiagnosticsTest() override { dev_set_sleep(nullptr); }

  // Lanes 1-4 expected, lanes 0, 1 and 3 present; an HD-BNC board (three
  // FPGAs) on lane 1 and an IP board on lane 3.
  void frame(int type, int iobLinks, int totalLinks) {
    h->frame.frame_type = type;
    h->frame.iob_links = iobLinks;
    h->frame.total_links = totalLinks;
    // Bit n stands for lane n in both masks: 0x1E is lanes 1 to 4, and 0xB below is lanes 0, 1 and
    // 3. Lanes 2 and 4 are thus expected but down.
    h->frame.option_word = 0x1E;
    h->frame.board_present_mask = 0xB;
    // A board sits at its lane number less one, so lane 1 is entry 0 and lane 3 is entry 2; the
    // third value is its FPGA count.
    h->frame.boards[0] = {1, 1, 3, {}};
    h->frame.boards[2] = {3, 1, 1, {}};
  }

  std::vector<Transfer> transfersTo(int lane, int blk) const {
    std::vector<Transfer> out;
    for (const Transfer& t : link.transfers)
      if (t.link == lane && t.blk == blk) out.push_back(t);
    return out;
  }
};

// The down lists follow from the masks: 0x1E without the bits of 0xB leaves 0x14, lanes 2 and 4.
// Lane 3 is present yet must not appear in the application list, and the full list runs to
// total_links less one.
TEST_F(DiagnosticsTest, SlotListsByKind) {
  frame(2, 10, 11);
  const struct {
    SlotKind kind;
    const char* line;
  } cases[] = {
      {SlotKind::kExpected, "1 2 3 4 \n"},
      {SlotKind::kPresent, "0 1 3 \n"},
      {SlotKind::kExpectedDown, "2 4 \n"},
      {SlotKind::kAll, "0 1 2 3 4 5 6 7 8 9 10 \n"},
      {SlotKind::kApplication, "0 1 \n"},
      {SlotKind::kIoDown, "2 4 \n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_slots(h.get(), c.kind), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << int(c.kind);
  }
  // The lists must come from the hardware model alone, without asking the boards.
  EXPECT_TRUE(link.transfers.empty());
}

TEST_F(DiagnosticsTest, VersionListingNamesDownAndSilentLanes) {
  frame(2, 4, 6);
  link.silent = {3};
  for (int i = 0; i < 8; ++i) {
    // A different value in each register shows which ones the listing picks: 0, 2, 6 and 7 with
    // detail, only 0 and 2 without.
    link.regs[{0, 0, 0, i}] = 0x100 + i;
    link.regs[{1, 2, 0, i}] = 0xFFFFFFFF;  // garbage is listed as it is
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_versions(h.get(), true), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("TIMEOUT, retries remaining: 0, link_id:3"), std::string::npos) << out;
  // Three kinds of missing answer must stay apart: a lane that is expected but not present is
  // "qsli down", a present lane that times out is "-", and lane 5, neither expected nor present,
  // keeps an empty entry.
  EXPECT_EQ(withoutTimeouts(out),
            "Zynq:0x00000000 (FT_2RU)\n"
            "00.0:0x00000100 0x00000102\t0x00000106 0x00000107\n"
            "01.0:0x00000000 0x00000000\t0x00000000 0x00000000\n"
            "01.1:0x00000000 0x00000000\t0x00000000 0x00000000\n"
            "01.2:0xffffffff 0xffffffff\t0xffffffff 0xffffffff\n"
            "02.0:qsli down\n"
            "03.0:-\n"
            "04.0:qsli down\n"
            "05.0:\n");

  link.transfers.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_versions(h.get(), false), 0);
  out = testing::internal::GetCapturedStdout();
  // Without detail the rows carry no lane numbers, so their order is all that identifies them:
  // lane 0, the three FPGAs of lane 1, then lanes 2, 3 and 4. A down lane gives two dashes, the
  // silent one a single dash.
  EXPECT_EQ(withoutTimeouts(out),
            "0x00000100 0x00000102\n0x00000000 0x00000000\n0x00000000 0x00000000\n0xffffffff 0xffffffff\n"
            "-\t-\n-\n-\t-\n");
  EXPECT_TRUE(transfersTo(5, 0).empty()) << "lanes past the I/O slots only with detail";
}

TEST_F(DiagnosticsTest, SvnRegistersOfEveryFpga) {
  frame(2, 4, 5);
  link.silent = {3};
  link.regs[{1, 1, 0, 0}] = 0x1234;
  // The second column comes from another block: register 15 of block 2, beside register 0 of block
  // 0.
  link.regs[{1, 1, 2, 15}] = 0xABCD;
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_svn_regs(h.get()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"lane1 dev1: 0x00001234 0x0000abcd\n", "lane3 dev0: -\t-\n", "-\t-\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  EXPECT_EQ(out.find("lane2"), std::string::npos) << out;
}

TEST_F(DiagnosticsTest, ColourTablesOfAHead) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_text_lut(7), 0);
  EXPECT_EQ(read_graph_lut(4), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(link.transfers.size(), 3u);
  // Both heads fit a count from 0 with six heads to a lane and two to an FPGA, lanes starting at
  // 1. Head 7 is 7 / 6 = 1, so lane 2, with remainder 1, so device 0; head 4 is lane 1 with
  // remainder 4, so device 2. The text table takes two reads, blocks 97 and 98, the graphics table
  // one.
  EXPECT_EQ((std::vector<int>{link.transfers[0].link, link.transfers[0].dev, link.transfers[0].blk}),
            (std::vector<int>{2, 0, 97}));
  EXPECT_EQ(link.transfers[1].blk, 98);
  EXPECT_EQ(link.transfers[0].words.size(), 32u);
  EXPECT_EQ((std::vector<int>{link.transfers[2].link, link.transfers[2].dev, link.transfers[2].blk}),
            (std::vector<int>{1, 2, 0x5C0000}));
  EXPECT_EQ(link.transfers[2].words.size(), 64u);
  EXPECT_NE(err.find("data_rd[31] = 0x00000000\n"), std::string::npos);
  EXPECT_NE(err.find("data_rd[63] = 0x00000000\n"), std::string::npos);

  link.transfers.clear();
  link.failures = {-5};
  testing::internal::CaptureStderr();
  // A failed read is reported on standard error and no table lines follow, yet the status stays 0;
  // only a head out of range gives 1.
  EXPECT_EQ(read_graph_lut(1), 0);
  const std::string failed = testing::internal::GetCapturedStderr();
  EXPECT_NE(failed.find("read failure (-5)"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("data_rd"), std::string::npos) << failed;

  link.transfers.clear();
  // 54 is the first number past nine lanes of six heads.
  for (int head : {54, -1}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_text_lut(head), 1);
    EXPECT_EQ(read_graph_lut(head), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("out of range"), std::string::npos);
  }
  EXPECT_TRUE(link.transfers.empty());
}

TEST_F(DiagnosticsTest, HeadOutputRouting) {
  const head_record odd{{1, 0, 0}, 3, 5};
  EXPECT_EQ(head_output_enable(&odd, 1), 0);
  // The record's last value selects the register in block 49. An odd head writes 2 there and sets
  // register 14 to 1; an even head writes 1 and sets register 14 to 0.
  EXPECT_EQ(link.reg(1, 0, 49, 5), 2u);
  EXPECT_EQ(link.reg(1, 0, 49, 14), 1u);
  const head_record even{{1, 0, 0}, 2, 0};
  EXPECT_EQ(head_output_enable(&even, 1), 0);
  EXPECT_EQ(link.reg(1, 0, 49, 0), 1u);
  // Register 14 still held 1 from the odd head, so a 0 here shows that it was written and not
  // merely left alone.
  EXPECT_EQ(link.reg(1, 0, 49, 14), 0u);
  EXPECT_EQ(head_output_enable(&odd, 0), 0);
  EXPECT_EQ(link.reg(1, 0, 49, 5), 0u);

  link.transfers.clear();
  for (const head_record& bad : {head_record{{1, 0, 0}, 3, 7}, head_record{{1, 0, 0}, 3, -1},
                                 head_record{{1, 0, 0}, 54, 2}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(head_output_enable(&bad, 1), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("out of range: "), std::string::npos);
  }
  EXPECT_TRUE(link.transfers.empty());
}

TEST_F(DiagnosticsTest, AudioLinksOfALane) {
  // The state of the audio links is read from lane 0, with lane n at bit n - 1: 0x2 is bit 1, so
  // lane 2 passes and lane 1 fails.
  link.regs[{0, 0, 0, 5}] = 0x2;
  testing::internal::CaptureStderr();
  audio_links_check(2);
  audio_links_check(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lane 2 dev 0 AUDIO LINKS: PASS\nlane 1 dev 0 AUDIO LINKS: FAIL\n");
}

TEST_F(DiagnosticsTest, BackplaneFansOfTheTwelveRuFrame) {
  frame(6, 10, 22);
  // Each of the five registers packs three 10-bit tach counts, fifteen fans in all, and a count is
  // worth 30: 1, 2 and 3 print as 30, 60 and 90.
  for (int k = 0; k < 5; ++k) link.regs[{15, 0, 0, 5 + k}] = 1 | 2u << 10 | 3u << 20;
  // One byte per p value, lowest first: 0x11, 0x22 and 0x33 print as 17, 34 and 51.
  link.regs[{15, 0, 0, 17}] = 0x00332211;
  link.regs[{15, 0, 0, 0}] = 36174;
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_fan_tach(h.get()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n f01:   30 f02:   60 f03:   90 \n"), std::string::npos) << out;
  EXPECT_NE(out.find(" f13:   30 f14:   60 f15:   90 \n\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" p01:   17 p02:   34 p03:   51 \n"), std::string::npos) << out;
  EXPECT_NE(out.find(" p13:    0 p14:    0 p15:    0 \n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("svn < 36175 FPGAs not up to date"), std::string::npos) << out;

  link.silent = {15};
  testing::internal::CaptureStdout();
  EXPECT_EQ(print_fan_tach(h.get()), 0);
  const std::string failed = testing::internal::GetCapturedStdout();
  EXPECT_NE(failed.find("fan read failure (-110)"), std::string::npos) << failed;
  EXPECT_EQ(failed.find(" f01:"), std::string::npos) << failed;
}

TEST_F(DiagnosticsTest, RegisterWindowFans) {
  zorvix::testkit::ScratchRoot root;
  zorvix::sim::layOutFrame(root.dir());
  ASSERT_EQ(uio_open(), 0);
  uio_write_reg(0, 3400);
  // The frame type decides how this word is read. Types 1 and 2 take 16-bit tach counts, so type 2
  // prints 100 * 30 = 3000 and 200 * 30 = 6000; types 4 and 5 take bytes as p values, giving 100,
  // 0 and 200.
  uio_write_reg(0x800, 100 | 200u << 16);
  uio_write_reg(0x804, 1 | 2u << 16);
  uio_write_reg(0x808, 0x1F80);
  // Three 10-bit counts for types 4 and 5, the first worth 15 and the others 30: 10, 20 and 30
  // print as 150, 600 and 900.
  uio_write_reg(0x880, 10 | 20u << 10 | 30u << 20);
  uio_write_reg(0x884, 1 | 1u << 10 | 1u << 20);
  const struct {
    int type;
    std::string text;
  } cases[] = {
      {1, "\n1RU f1:   30 f2:   60 \n\n1RU p1:128 p2:128 \n\nsvn < 3401 FPGAs not up to date, tach readings are "
          "1/2 real rate\n "},
      {2, "\n2RU f1: 3000 f2: 6000 f3:   30 f4:   60 \n\n2RU p1:128 p2:128 p3:128 p4:128 \n\nsvn < 3401"},
      {4, "\nf1:  150 f2:  600 f3:  900 \n\np1:100 p2:  0 p3:200 \n"},
      {5, "\nf1:  150 f2:  600 f3:  900 \nf4:   15 f5:   30 f6:   30 \n\np1:100 p2:  0 p3:200 \np4:  1 p5:  0 "
          "p6:  2 \n\n"},
  };
  for (const auto& c : cases) {
    h->frame.frame_type = c.type;
    testing::internal::CaptureStdout();
    EXPECT_EQ(print_fan_tach(h.get()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the start of the output is compared, so a case may end its text early, as type 2 does
    // within the svn line.
    EXPECT_EQ(out.rfind(c.text, 0), 0u) << c.type << ":\n" << out;
  }
  EXPECT_TRUE(link.transfers.empty());
  uio_close();
}

TEST_F(DiagnosticsTest, EyeMapRowsAndRefusedSteps) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(eye_map(2, 0, 40, 1, 64, 10), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Vertical codes of the eye positions (register 0x143, mask 0xFC): each
  // row measures phase steps 0 and 64.
  std::vector<uint32_t> codes;
  // Mask 0xFC puts the code in bits 2 to 7, hence the division by 4. Offset -10 is sent as 10 and
  // offset +10 as 42, which is 10 + 32; each code appears twice because a row has two phase steps.
  for (const Transfer& t : link.writes())
    if (t.words.size() > 3 && (t.words[0] & 0xFFFF) == 0x143 && t.words[1] == 0xFC) codes.push_back(t.words[2] / 4);
  EXPECT_EQ(codes, (std::vector<uint32_t>{0, 0, 10, 10, 42, 42}));
  std::vector<std::string> rows;
  size_t at = 0;
  for (size_t nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = err.substr(at, nl - at);
    // Lines with "->" are other output mixed into standard error; what remains are the map's rows,
    // the vertical offset first and then one result per phase step.
    if (line.find("->") == std::string::npos) rows.push_back(line);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"0,0,0,", "-10,0,0,", "10,0,0,"}));

  link.transfers.clear();
  // A step of zero or less in either direction must be refused before anything is sent.
  for (const auto& [hstep, vstep] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 2}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(eye_map(2, 0, 40, 1, hstep, vstep), 1);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_TRUE(link.transfers.empty());
}

TEST_F(DiagnosticsTest, LaneBringUpPassesAndSetsUpTheDdr) {
  frame(2, 10, 11);
  link.script(0, 0, 5, 1, {0x100, 0x700});  // the PLL locks, calibration passes
  testing::internal::CaptureStderr();
  EXPECT_EQ(hardware_init_lane(h.get(), 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* line : {"lane 0 dev 0 QSLI: PASS \n", "lane 0 dev 0 FPGA Version: 0 \n",
                           "lane 0 dev 0 DDR calibration passed", "lane 0 dev 0 DDR Audio Delay init\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
  EXPECT_EQ(link.reg(0, 0, 300, 5), 0xE00000u);
}

TEST_F(DiagnosticsTest, LaneBringUpStopsAtAFailedLoopback) {
  frame(2, 10, 11);
  // Lane 1 has three FPGAs, so a bring-up that carried on after device 0 would also name device 1.
  link.silent = {1};
  testing::internal::CaptureStderr();
  // The link's time-out lines go to standard output; they are captured only to keep them out of
  // the test's own output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(hardware_init_lane(h.get(), 1), 1);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lane 1 dev 0 QSLI: FAIL \n"), std::string::npos) << err;
  EXPECT_EQ(err.find("lane 1 dev 1"), std::string::npos) << "stops at the first failure: " << err;
}

}  // namespace
