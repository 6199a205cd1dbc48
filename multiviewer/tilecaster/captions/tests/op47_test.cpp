/*
 * Checks OP47 teletext subtitles from single bytes up to reported windows: the Hamming code, the
 * text of one row, whole packets fed to a consumer, and the log text of a window change. The
 * packet test wraps each packet as ancillary data, feeds it, and compares both the callback's
 * reports and the log. Its steps share one consumer, so rows and the last packet number carry over
 * and the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/Op47Decoder.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"

namespace multiview {
namespace {

using namespace testkit;
using Bytes = std::vector<uint8_t>;

TEST(Op47, HammingCodesAreAcceptedOnlyWhenEveryCheckHolds) {
  for (uint8_t v = 0; v < 16; ++v) {
    const uint8_t code = hamming84Encode(v);
    ASSERT_EQ(hamming84(code), std::optional<uint8_t>(v)) << int(v);
    // A single wrong bit is refused, not corrected.
    for (int bit = 0; bit < 8; ++bit) EXPECT_FALSE(hamming84(uint8_t(code ^ (1 << bit)))) << int(v) << "/" << bit;
  }
  // The sixteen valid codes decode to different values, so they are distinct; a total of 16 over
  // all bytes therefore leaves no other byte accepted.
  int accepted = 0;
  for (int b = 0; b < 256; ++b) accepted += hamming84(uint8_t(b)).has_value();
  EXPECT_EQ(accepted, 16);
}

TEST(Op47, RowTextFollowsBoxesAndSpacingCodes) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Padded with blanks to a 40-column row, which must not show up in the text.
  Bytes boxed{0x0D, 0x0B, 0x0B, 'H', 'E', 'L', 'L', 'O', 0x0A, 0x0A};
  boxed.resize(40, ' ');
  // Blanks before a start box don't count as text, so the third case still reads AB, while the A
  // in the second case ends the row there. In the parity case 0xC1 loses its top bit and becomes
  // 0x41, an A.
  for (const Case& c : {Case{boxed, "HELLO"},
                        Case{{'A', 0x0B, 'B', 0x0A}, "A"},             // a start box ends the row before it
                        Case{{' ', ' ', 0x0B, 'A', 'B', 0x0A}, "AB"},
                        Case{{'A', 'B', 0x0D, ' ', 'C', ' '}, "C"},      // double height drops what came before
                        Case{{'A', 0x01, 'B', 0x1F}, "AB"},              // other codes add nothing
                        Case{{0xC1, 0x24, 0x7F, 0x23}, "A\u00A4\u25A0#"},  // parity dropped; the national set's base
                        Case{{' ', ' ', 0x0A, ' ', 0x0B, ' '}, ""},
                        Case{{}, ""}}) {
    // data() of an empty vector may be null, so the last case needs the length respected before
    // any byte is read.
    EXPECT_EQ(op47RowText(c.bytes.data(), c.bytes.size()), c.text);
  }
}

TEST(Op47, SubtitlePacketsBecomeRowsInPacketOrder) {
  RecordingLog log;
  auto consumer = std::make_shared<CaptionConsumer>(7, &log);
  std::vector<std::string> reports;
  // Flattens a report to text such as "UpdateSingleRow 0:FIRST". A failed ASSERT leaves just this
  // callback, so the step's own comparison still runs.
  auto sub = consumer->onOP47([&](const std::vector<CaptionWindow>& w) {
    ASSERT_EQ(w.size(), 1u);
    std::string r = windowChangeEventName(w[0].event);
    for (const CaptionRow& row : w[0].rows) r += " " + std::to_string(row.row) + ":" + row.text;
    reports.push_back(r);
  });
  // Byte 13 belongs to the MRAG address, so one flipped bit there makes the whole packet unusable.
  Bytes flipped = sdp(1, 20, text("X"));
  flipped[13] ^= 0x10;
  Bytes badId = sdp(1, 20, text("X"));
  badId[1] = 0x16;
  const Bytes full = sdp(1, 20, text("X"));
  Bytes corruptHeader = sdp(1, 0, pageHeader(true, true));
  // The page header's bytes start at index 14; its fourth one carries subcode S2 together with the
  // erase bit C4.
  corruptHeader[14 + 3] ^= 0x01;
  struct Step {
    const char* what;
    Bytes packet;
    std::vector<std::string> reports;
    std::string logged;  // an OP47 line, when one matters
  };
  // Rows are numbered by arrival, not by packet: 20 takes row 0 and 22 row 1, then 21 is late and
  // ignored, while a second 22 replaces row 1. The blank packet 23 uses up no row, so 24 gets row
  // 2. It is also accepted after packet 26, which shows that 26 doesn't count as the last packet
  // seen.
  const std::vector<Step> steps = {
      {"57 bytes", Bytes(full.begin(), full.begin() + 57), {},
       "Parse error: SDP length error"},
      {"identifier", badId, {}, "Parse error: SDP id error"},
      {"one flipped MRAG bit", flipped, {}, "Parse error: Hamming code error"},
      {"format 3", sdp(1, 20, text("X"), 3), {}, "formatCode is not WST_TELETEXT_SUBTITLES, discarding"},
      {"corrupt header byte", corruptHeader, {}, "Parse error: Corrupt SubcodeS2_C4"},
      {"erase page", sdp(1, 0, pageHeader(true, true)), {"Clear"},
       "Page Header recvd: pageNumber:1, subcode:[0,0,0,0], c4ErasePage:true, c5Newsflash:false, c6Subtitle:true, "
       "c7SuppressHeader:false, c8UpdateIndicator:false, c9InterruptedSequence:false, c10InhibitDisplay:false, "
       "c11MagazineSerial:false, nationalOptionSubset:0"},
      {"packet 20", sdp(1, 20, text("FIRST")), {"UpdateSingleRow 0:FIRST"}, "MRAG:magazine:1, packetNumber:20"},
      {"packet 22", sdp(1, 22, text("SECOND")), {"UpdateSingleRow 1:SECOND"}, ""},
      {"packet 21 out of order", sdp(1, 21, text("LATE")), {},
       "warning: OP47 out of order packetNumber:21. Ignoring."},
      {"packet 22 again", sdp(1, 22, text("AGAIN")), {"UpdateSingleRow 1:AGAIN"},
       "UpdateRow[1](existing row found):\"AGAIN\""},
      {"blanks and codes only", sdp(1, 23, {' ', 0x0B, ' ', 0x0A}), {}, ""},
      {"packet 26 and above", sdp(1, 26, text("EXT")), {}, ""},
      {"magazine 0 is 8", sdp(0, 24, text("M8")), {"UpdateSingleRow 2:M8"}, "MRAG:magazine:8, packetNumber:24"},
      {"header without C6 does not erase", sdp(1, 0, pageHeader(true, false)), {},
       "warning - OP47 packet C6 subtitle control bit is FALSE"},
      {"a header with text shows it", sdp(1, 0, pageHeader(true, true, "  TOP")), {"Clear", "UpdateSingleRow 0:TOP"},
       ""},
  };
  for (const Step& s : steps) {
    // Emptied before each step, so a report or log line left by an earlier packet can't satisfy
    // this one.
    reports.clear();
    log.clear();
    const Bytes anc = ancBytes(0x43, 0x02, s.packet);
    // Refused packets return 0 as well; the log is where the refusal shows.
    EXPECT_EQ(consumer->feed(anc.data(), anc.size()), 0) << s.what;
    EXPECT_EQ(reports, s.reports) << s.what;
    if (!s.logged.empty()) {
      EXPECT_TRUE(log.has(kLogOp47, s.logged, 7)) << s.what;
    }
  }
  // Each report is logged under the consumer's channel.
  EXPECT_TRUE(log.has(kLogOp47, "WindowUpdate(handleOP47SDP):{0: UpdateSingleRow [0:Replace \"TOP\"]}", 7));
  // The last header's erase dropped the rows gathered before it, so just the one for TOP is left.
  EXPECT_EQ(consumer->op47Rows(), (std::vector<int>{0}));
}

TEST(Op47, WindowTextsForTheLog) {
  CaptionWindow a;
  a.id = 1;
  a.event = WindowChangeEvent::UpdateBottomRow;
  a.rows = {{15, 0, "HI"}, {3, 2, "x"}};
  a.rollUp = true;
  a.rollUpRows = 3;
  CaptionWindow b;
  b.event = static_cast<WindowChangeEvent>(9);
  EXPECT_EQ(windowUpdateText("flush", {a}), "WindowUpdate(flush):{1: UpdateBottomRow [15:Replace \"HI\",3:?? \"x\"] rollup:3}");
  EXPECT_EQ(windowUpdateText("flush708Rows", {a, b}),
            "WindowUpdate(flush708Rows):[{1: UpdateBottomRow [15:Replace \"HI\",3:?? \"x\"] rollup:3},"
            "{0: Unknown WindowChangeEvent []}]");
}

}  // namespace
}  // namespace multiview
