/*
 * Checks two command paths of the link engine against a recorded link: register access through the
 * XPT's SPI bridge, and the word lists that the xcvr builders send to a transceiver block. A test
 * first sets what register reads will return, then makes the call and compares the recorded
 * transfers, the return value and the log text. link.clear() between steps makes counts and
 * indexes refer to the calls after it.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/linkengine/XcvrCommands.h"
#include "multiviewer/linkengine/XptSpi.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;
using zorvix::testkit::LogCapture;

class LinkEngine : public ::testing::Test {
 protected:
  // Many checks read log text, so the log is opened at 7, the number of syslog's debug level,
  // before each test body runs.
  void SetUp() override { log_open("linktest", 0, LOG_LOCAL6, 7); }

  // Keeps the order of sending, so index 0 is the first write to that register. The tests rely on
  // this to tell the read's request from the write's.
  std::vector<Transfer> writesTo(int addr) const {
    std::vector<Transfer> out;
    for (const Transfer& t : link.writes())
      if (t.addr == addr) out.push_back(t);
    return out;
  }

  LogCapture log;
  RecordingLink link;
  // The bridge scripts name the same 0, 0, 150; they have to agree with this address for the calls
  // to see the scripted words.
  const qsli_dev xpt{0, 0, 150};
};

// A request word packs the register number from bit 12 and the data below it: register 16 with
// data 15 is 0x1000F. The command word carries the page from bit 12 as well, plus 0x1000000 for a
// read, so reading page 33 is 0x1021000.
TEST_F(LinkEngine, TheBridgeCarriesPagedRegistersAndTemperatures) {
  // Bands: page 33 register 1 holds 0x5A, register 2 0x0F.
  link.script(0, 0, 150, kXptSpiReply, {0x5A, 0x0F});
  int bands[4] = {};
  EXPECT_EQ(xpt_read_temp_bands(&xpt, bands), 0);
  EXPECT_EQ(std::vector<int>(bands, bands + 4), (std::vector<int>{95, 20, 135, -45}));
  const std::vector<Transfer> commands = writesTo(kXptSpiStatus);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].words[0], 0u) << "page 0 write";
  EXPECT_EQ(commands[2].words[0], 33u << 12 | 0x1000000) << "page 33 read";
  EXPECT_EQ(writesTo(kXptSpiRequest)[0].words[0], 16u << 12 | 15);

  // Temperatures: all four ready at once; codes 100, 50, 0, 200.
  link.clear();
  // Results are signed and rise with the code: 0 gives -48, 50 gives -5, 100 gives 38 and 200
  // gives 125.
  link.script(0, 0, 150, kXptSpiReply, {0x40, 0x40, 0x40, 0x40, 100, 50, 0, 200});
  int degrees[4] = {};
  EXPECT_EQ(xpt_read_temperature(&xpt, degrees), 0);
  EXPECT_EQ(std::vector<int>(degrees, degrees + 4), (std::vector<int>{38, -5, -48, 125}));
  // One word of the four lacks 0x40, which is enough to make the whole call return 1 and log a
  // failure.
  link.script(0, 0, 150, kXptSpiReply, {0x40, 0x40, 0x40, 0});
  EXPECT_EQ(xpt_read_temperature(&xpt, degrees), 1);
  EXPECT_TRUE(log.contains("XPT Temperature FAIL"));

  // A busy bridge is waited for and the wait counted.
  link.script(0, 0, 150, kXptSpiStatus, {0x40000000, 0x40000000, 0});
  xpt_spi_write(&xpt, 3, 0x12, 0xABC);
  EXPECT_TRUE(log.contains("XPT SPI wait: 2"));
  EXPECT_EQ(link.reg(0, 0, 150, kXptSpiRequest), 0x12u << 12 | 0xABC);
  log.clear();
  // No idle word follows here. The wait is bounded and ends at a count of 100, so a bridge that
  // stays busy does not hang the caller.
  link.script(0, 0, 150, kXptSpiStatus, {0x40000000});
  xpt_spi_write(&xpt, 3, 0x12, 0xABC);
  EXPECT_TRUE(log.contains("XPT SPI wait: 100"));
}

// A verified write first reads the same registers, which is why two requests are recorded. The log
// index counts the words of the call, not registers: word 01 is register 6, read as 0x6000 and
// written as 0x6002, so it gets the star.
TEST_F(LinkEngine, AVerifiedWriteMarksOnlyTheWordsThatChanged) {
  link.script(0, 0, 150, kXptSpiStatus, {0});
  // The chip answers the read of two registers with their current words.
  link.regs[{0, 0, 150, kXptSpiReply}] = 0x5001;
  link.regs[{0, 0, 150, kXptSpiReply + 1}] = 0x6000;
  const uint32_t words[2] = {0x5001, 0x6002};
  EXPECT_EQ(xpt_spi_write_verified(&xpt, 2, words, 2), 0);
  EXPECT_TRUE(log.contains("XPT page 02, 00: r=5001  w=5001\n")) << "equal: no mark";
  EXPECT_TRUE(log.contains("XPT page 02, 01: r=6000  w=6002*\n"));
  const std::vector<Transfer> requests = writesTo(kXptSpiRequest);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].words, (std::vector<uint32_t>{0x5000, 0x6000})) << "the read asks with the data cleared";
  EXPECT_EQ(requests[1].words, (std::vector<uint32_t>{0x5001, 0x6002}));
  // The second command is the write: page 2 from bit 12, without the 0x1000000 that marks a read.
  EXPECT_EQ(writesTo(kXptSpiStatus)[1].words[0], 2u << 12 | 1);

  link.clear();
  // One word past the limit refuses the call as a whole; the list is neither cut short nor split.
  std::vector<uint32_t> many(513, 0);
  EXPECT_EQ(xpt_spi_write_verified(&xpt, 2, many.data(), 513), -1);
  EXPECT_TRUE(link.transfers.empty()) << "more than 512 words: nothing sent";
}

// Each builder's list as written to register 0 of block base + blk, and what
// the engine's answer makes of it.
TEST_F(LinkEngine, BuildersWriteTheirListsAndReadTheirReplies) {
  const xcvr_addr a{2, 3, 5};  // device 2, block 10 + 3, channel 5
  // The channel fills the top byte of an address word, 0x05000000 here. Masks and values do not
  // carry it.
  const uint32_t c = 5u << 24;
  // replyWords is the expected length of the answer read. It is given per case because it need not
  // equal the list's length: "A10 eye enable" writes 10 words and reads 11.
  struct Case {
    const char* name;
    std::function<int()> build;
    std::vector<uint32_t> list;
    int replyWords;
  };
  // Above the 16-bit address, one hex digit picks the space and the next the entry's form: 2 is
  // followed by a value, 3 by a mask and a value, 0 ends the list. So 0x730137, 0x6, 4 sets the
  // bits 0x6 of address 0x137 in space 7 to 4. The S5 tx arguments -1, 3 and -16 go out as 15, 3
  // and 0, their low four bits.
  const Case cases[] = {
      {"S5 tx", [&] { return xcvr_s5_set_tx("t", 4, 10, &a, 20, -1, 3, -16); },
       {c | 0x120000, 20, c | 0x120001, 15, c | 0x120002, 3, c | 0x120003, 0, c | 0x100000}, 9},
      {"S5 rx", [&] { return xcvr_s5_set_rx("t", 4, 10, &a, 2, 7); },
       {c | 0x120010, 2, c | 0x120011, 7, c | 0x100000}, 5},
      {"A10 tx, post1 limited by a vod above 24", [&] { return xcvr_a10_set_tx("t", 4, 10, &a, 30, 0, 0, 30, 0); },
       {c | 0x030105, 0x5F, 25, c | 0x030106, 0x2F, 0, c | 0x030107, 0x3F, 0, c | 0x030108, 0x17, 0, c | 0x030109,
        0x1F, 30, c},
       16},
      {"A10 rx, dc 5 has no code", [&] { return xcvr_a10_set_rx("t", 4, 10, &a, 5, 3, 2); },
       {c | 0x03011A, 0xFF, 0, c | 0x03011C, 0x0F, 0, c | 0x030167, 0x3E, 6, c | 0x030160, 0x0E, 4, c}, 13},
      {"A10 rx, dc 2", [&] { return xcvr_a10_set_rx("t", 4, 10, &a, 2, 0, 0); },
       {c | 0x03011A, 0xFF, 0xC0, c | 0x03011C, 0x0F, 0xF, c | 0x030167, 0x3E, 0, c | 0x030160, 0x0E, 0, c}, 13},
      {"S5 tx mode 1", [&] { return xcvr_s5_set_tx_mode("t", 4, 10, &a, 1); },
       {c | 0x730135, 0xF55B, 0x408, c | 0x730137, 0x6, 4, c | 0x700000}, 7},
      {"S5 rx mode 2", [&] { return xcvr_s5_set_rx_mode("t", 4, 10, &a, 2); },
       {c | 0x73015E, 0x7C00, 0x2400, c | 0x730164, 0x400, 0x400, c | 0x700000}, 7},
      {"S5 eye enable", [&] { return xcvr_s5_eye_enable("t", 4, 10, &a, 1); },
       {c | 0x220000, 1, c | 0x220001, 0, c | 0x220002, 0, c | 0x230003, 0x2000, 0x2000, c | 0x200000}, 10},
      {"S5 eye position", [&] { return xcvr_s5_eye_position("t", 4, 10, &a, 7, 3, 1); },
       {c | 0x220001, 7, c | 0x220002, 6, c | 0x230003, 4, 4, c | 0x200000}, 8},
      {"A10 eye enable", [&] { return xcvr_a10_eye_enable("t", 4, 10, &a, 0x230); },
       {c | 0x020143, 3, c | 0x020144, 139, c | 0x020145, 128, c | 0x030168, 0xE3, 0xC2, c}, 11},
      {"A10 eye position h 0, v 3, sign", [&] { return xcvr_a10_eye_position("t", 4, 10, &a, 0, 3, 1); },
       {c | 0x030143, 0xFC, 0x8C, c | 0x030145, 0x7F, 76, c | 0x020169, 4, c | 0x020169, 6, c | 0x020169, 7, c}, 13},
  };
  for (const Case& k : cases) {
    link.clear();
    EXPECT_EQ(k.build(), 0) << k.name;
    const std::vector<Transfer> writes = link.writes();
    // Stops the test on a wrong count, because writes[0] below needs an element to exist.
    ASSERT_EQ(writes.size(), 1u) << k.name;
    EXPECT_EQ(writes[0].link, 4);
    EXPECT_EQ(writes[0].dev, 2);
    EXPECT_EQ(writes[0].blk, 13);
    EXPECT_EQ(writes[0].addr, 0);
    EXPECT_EQ(writes[0].words, k.list) << k.name;
    ASSERT_FALSE(link.transfers.empty());
    // The last access has to be the read of the answer, which starts at register 32, so a builder
    // cannot return without having looked at the result.
    EXPECT_EQ(link.transfers.back().addr, 32) << k.name;
    EXPECT_EQ(link.transfers.back().words.size(), static_cast<size_t>(k.replyWords)) << k.name;
  }
}

TEST_F(LinkEngine, TheEnginesAnswerGivesOldValuesErrorsAndCounts) {
  const xcvr_addr a{2, 3, 5};
  // Busy twice, then idle; the previous vod was 0x11.
  link.script(4, 2, 13, 32, {1, 1, 0});
  // Register 32 is the status word and the old values follow from 33. The log is in hex, so the
  // new vod 20 shows as 14, and the line ends there because the other fields stay 0.
  link.regs[{4, 2, 13, 33}] = 0x11;
  EXPECT_EQ(xcvr_s5_set_tx("left", 4, 10, &a, 20, 0, 0, 0), 0);
  EXPECT_TRUE(log.contains("waiting(2)... "));
  EXPECT_TRUE(log.contains("lane  4 dev  2 blk 13 chn  5 left: tx_vod 11 -> 14\n"));

  // 0x1800 has two bits set, and the log names two errors while the call returns 1.
  link.script(4, 2, 13, 32, {0x1800});
  EXPECT_EQ(xcvr_s5_set_rx("left", 4, 10, &a, 1, 1), 1);
  EXPECT_TRUE(log.contains("bad_fsm      bad_reconfig ... too bad\n"));

  // Error count: the fourth read after 44 is word 9, after 43 word 19.
  link.script(4, 2, 13, 32, {0});
  link.regs[{4, 2, 13, 32 + 9}] = 0x12;
  link.regs[{4, 2, 13, 32 + 19}] = 0x34;
  // Word 9 supplies the high byte and word 19 the low one: 0x12 << 8 | 0x34.
  EXPECT_EQ(xcvr_a10_error_count("e", 4, 10, &a), 0x1234);

  // A position without a phase code sends nothing.
  link.clear();
  log.clear();
  // Positions out of range are refused, not clamped. -21 is the first value below the range, and
  // 43, tried afterwards, is the last one inside it.
  EXPECT_EQ(xcvr_a10_eye_position("e", 4, 10, &a, 50, 0, 0), 1);
  EXPECT_EQ(xcvr_a10_eye_position("e", 4, 10, &a, -21, 0, 0), 1);
  EXPECT_TRUE(link.transfers.empty());
  EXPECT_TRUE(log.contains("eye position h 50 outside -20..43 refused"));
  EXPECT_EQ(xcvr_a10_eye_position("e", 4, 10, &a, 43, 0, 0), 0);
  // Word 5 is the value for 0x145, the phase code. Position 43 takes entry 126, which fits 2 x (43
  // + 20); by the same rule position 0 takes entry 40.
  EXPECT_EQ(link.writes()[0].words[5], kXcvrPhaseCode[126]);
}

TEST_F(LinkEngine, MaintenanceBuildersReadSpacesAndLoadPresets) {
  link.script(1, 0, 10, 32, {0});
  link.regs[{1, 0, 10, 33}] = 0xAA;
  link.regs[{1, 0, 10, 35}] = 0xBB;
  // There is room for 8 values, so the request for 12 relies on the cap to stay inside the array.
  uint32_t values[8] = {};
  EXPECT_EQ(xcvr_read_space(1, 0, 10, 2, 0x100, 12, 7, values), 0);
  ASSERT_EQ(link.writes().size(), 1u);
  EXPECT_EQ(link.writes()[0].words.size(), 9u) << "more than 8 registers read as 8";
  // Form 1 is a read entry: an address word with nothing after it. Eight of them and the end word
  // make the 9 words.
  EXPECT_EQ(link.writes()[0].words[0], 2u << 24 | 0x710100);
  EXPECT_EQ(link.writes()[0].words[8], 2u << 24 | 0x700000);
  // The values read stand two registers apart in the answer, at 33 and 35.
  EXPECT_EQ(values[0], 0xAAu);
  EXPECT_EQ(values[1], 0xBBu);

  link.clear();
  EXPECT_EQ(xcvr_a10_rx_preset("p", 1, 0, 10, 2, 4), 0) << "preset 4 is preset 0";
  const std::vector<Transfer> lists = link.writes();
  ASSERT_EQ(lists.size(), 3u);
  // Entries are address, mask and value, so the value of entry n, counted from 0, is word 3n + 2:
  // word 8 belongs to the third register and word 11 to the fourth.
  EXPECT_EQ(lists[0].words[2], 0u);
  EXPECT_EQ(lists[0].words[8], 5u) << "0x15B takes the third byte";
  EXPECT_EQ(lists[1].words[2], 224u);
  EXPECT_EQ(lists[1].words[11], 32u);
  EXPECT_TRUE(log.contains("lane  1 dev  0 blk 10 chn  2 p 0x15b: 00 -> 05"));

  link.clear();
  const uint32_t c = 2u << 24;
  // The raw form takes the phase table's index itself: 40 yields 76, the same code as position 0
  // above. There is no sign argument, so v 3 gives 12 where the signed case gave 0x8C.
  EXPECT_EQ(xcvr_a10_eye_position_raw(1, 0, 10, 2, 40, 3), 0);
  ASSERT_EQ(link.writes().size(), 1u);
  const std::vector<uint32_t> raw = link.writes()[0].words;
  ASSERT_EQ(raw.size(), 22u);
  EXPECT_EQ(std::vector<uint32_t>(raw.begin(), raw.begin() + 6), (std::vector<uint32_t>{c | 0x030143, 0xFC, 12, c | 0x030145, 0x7F, 76}));
  EXPECT_EQ(raw[19], 7u) << "the counter restarts last";
  link.clear();
  EXPECT_EQ(xcvr_a10_eye_position_raw(1, 0, 10, 2, 128, 3), 1);
  EXPECT_TRUE(link.transfers.empty()) << "no phase code past entry 127";

  link.clear();
  log.clear();
  // This is the old value of the first register in the answer, which is why the log line for 0x123
  // starts from 0e.
  link.regs[{1, 0, 10, 33}] = 0x0E;
  EXPECT_EQ(xcvr_a10_rx_calibrate(1, 0, 10, 2), 0);
  EXPECT_EQ(link.writes().size(), 3u);
  EXPECT_EQ(link.writes()[2].words.back(), c) << "each list ends with the Arria 10 end word";
  EXPECT_TRUE(log.contains("lane  1 dev  0 blk 10 chn  2 0x123: 0e -> 00"));
  EXPECT_TRUE(log.contains("0x171: 00 -> 01")) << "every change logged";
}

}  // namespace
