/*
 * Feeds hand-built DTVCC packets to the CEA-708 window decoder and compares the reports its
 * listener gets, its log lines and the stored windows. Small builders nest the data: command bytes
 * go into a service block, blocks into a packet, and a helper struct joins consumer, decoder,
 * listener and log. Text is stored at once but is reported later, by ETX, a carriage return or a
 * command that affects the window, which is why many inputs end in ETX. Windows and pen persist
 * between packets, so multi-step tests depend on their order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/Cea708.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"

namespace multiview {
namespace {

using namespace testkit;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t ETX = 0x03, BS = 0x08, FF = 0x0C, CR = 0x0D, HCR = 0x0E;
// Adding n to CW0 selects window n. CLW, DSW, HDW, TGW and DLW take a bitmap in which bit n stands
// for window n, so 0x05 means windows 0 and 2.
constexpr uint8_t CW0 = 0x80, CLW = 0x88, DSW = 0x89, HDW = 0x8A, TGW = 0x8B, DLW = 0x8C, RST = 0x8F, SPL = 0x92;

// DefineWindow: `rows` and `columns` as the command counts them (one less).
Bytes defineWindow(int id, bool visible, uint8_t rows, uint8_t columns) {
  // A visible window 0 with rows 0 and columns 9 becomes 98 20 00 00 00 09 00: one row of ten
  // cells.
  return {uint8_t(0x98 + id), uint8_t(visible ? 0x20 : 0), 0, 0, rows, columns, 0};
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A service block; services 7 and up take the extended header.
Bytes block(int service, const Bytes& codes) {
  // The header holds the service in its top three bits and the size in the low five: seven bytes
  // for service 1 give 0x27. More than 31 bytes would spill into the service bits. In the extended
  // form the top bits are 7 and the service follows in its own byte.
  if (service < 7) return Bytes{uint8_t(service << 5 | codes.size())} + codes;
  return Bytes{uint8_t(0xE0 | codes.size()), uint8_t(service)} + codes;
}

DtvccPacket packet(const Bytes& data) {
  DtvccPacket p;
  p.data = data;
  // Matches the data, so a packet counts as complete unless a test changes it.
  p.expectedLength = uint32_t(data.size());
  return p;
}

DtvccPacket service1(const Bytes& codes) { return packet(block(1, codes)); }

// One listener call becomes one string, so windows reported together can be told from windows
// reported one after another.
std::string reportText(const std::vector<CaptionWindow>& windows) {
  std::string out;
  for (const CaptionWindow& w : windows) out += (out.empty() ? "" : " | ") + windowText(w);
  return out;
}

struct Decoder708 {
  RecordingLog log;
  std::shared_ptr<CaptionConsumer> consumer = std::make_shared<CaptionConsumer>(5, &log);
  std::vector<std::string> reports;
  CaptionSubscription sub;

  Decoder708() {
    // No CEA-608 decoder is installed; the cast in decoder() relies on this being the CEA-708 one.
    consumer->setDecoders(nullptr, makeCea708Decoder(*consumer));
    sub = consumer->onCEA708([this](const std::vector<CaptionWindow>& w) { reports.push_back(reportText(w)); });
  }
  Cea708WindowDecoder& decoder() { return *static_cast<Cea708WindowDecoder*>(consumer->cea708()); }
  void feed(const DtvccPacket& p) { decoder().processPacket(p); }
  // Each call makes one packet with one service 1 block, so the codes may be 31 bytes at most.
  void feed(const Bytes& codes) { feed(service1(codes)); }
  bool logged(const std::string& text) const { return log.has(kLogCea708, text, 5); }
};

std::string row(const std::string& text) { return "0: UpdateAll [0:Replace \"" + text + "\"]"; }
std::string rows2(const std::string& a, const std::string& b) {
  return "0: UpdateAll [0:Replace \"" + a + "\",1:Replace \"" + b + "\"]";
}

TEST(Cea708, PacketsReportWhatChangedInTheWindows) {
  std::string eightClears;
  for (int i = 0; i < 8; ++i) eightClears += (i ? " | " : "") + std::to_string(i) + ": Clear []";
  const Bytes tenWide = defineWindow(0, true, 0, 9);
  const Bytes twoRows = defineWindow(0, true, 1, 9);
  struct Case {
    const char* what;
    std::vector<DtvccPacket> packets;
    std::vector<std::string> reports;
    std::string logged = {};  // a CEA708 line, when one matters
  };
  // Defining a window reports it at once, as Clear when it is hidden. Hiding a hidden window again
  // reports nothing, so that case has four packets and three reports. In the two-cell window C
  // finds no column and is dropped. Both CR on the last row and SPL to a row that does not exist
  // leave the pen where it was, which is why B lands right after A.
  const std::vector<Case> cases = {
      {"define, text, CR",
       {service1(defineWindow(0, true, 1, 31)), service1({'H', 'I', CR})},
       {rows2("", ""), rows2("HI", "")}},
      {"hidden text shown, then hidden",
       {service1(defineWindow(0, false, 0, 9) + Bytes{'A', 'B'}), service1({DSW, 0x01}), service1({HDW, 0x01}),
        service1({HDW, 0x01})},
       {"0: Clear []", row("AB"), "0: Clear []"}},
      {"the last column stores, the next is dropped",
       {service1(defineWindow(0, true, 0, 1) + Bytes{'A', 'B', 'C', ETX})},
       {row(""), row("AB")},
       "G0:'C' column position error"},
      {"CR on the last row keeps the pen", {service1(tenWide + Bytes{'A', CR, 'B', ETX})}, {row(""), row("A"), row("AB")}},
      {"SPL past the rows marks without moving",
       {service1(twoRows + Bytes{'A', SPL, 5, 0, 'B', ETX})},
       {rows2("", ""), rows2("A", ""), rows2("AB", "")}},
      {"SPL within the row moves without a report",
       {service1(tenWide + Bytes{SPL, 0, 2, 'A', ETX})},
       {row(""), row("  A")}},
      {"RST clears all eight", {service1(tenWide + defineWindow(3, true, 0, 0)), service1({RST})},
       {row(""), "3: UpdateAll [0:Replace \"\"]", eightClears}},
      {"extra bytes past the announced length are decoded",
       {[&] {
         DtvccPacket p = service1(tenWide);
         // The packet has eight bytes but announces five; the whole definition still runs.
         p.expectedLength -= 3;
         return p;
       }()},
       {row("")}},
      {"header byte 0 holds no blocks",
       {packet(Bytes{0x00} + block(1, tenWide))},
       {},
       "Process packet, num serviceBlocks: 0"},
      {"a short packet is discarded",
       {[&] {
         DtvccPacket p = service1(tenWide);
         // Twenty bytes announced and eight received: nothing of the packet is decoded, not even
         // the complete block in it.
         p.expectedLength = 20;
         return p;
       }()},
       {},
       "Packet size mismatch: expected size:20, recvd bytes:8"},
      {"a code running past its block is not executed",
       {packet(block(1, {'A', 0x98, 0x20, 0, 0}) + block(1, tenWide))},
       {row("")},
       "Process packet, num serviceBlocks: 2"},
      {"service 0, size 0 and overlong blocks are skipped header by header",
       // 0x1F announces 31 bytes of service 0; 0x20 is service 1 of size 0;
       // 0x3F runs past the end: each scan goes on at the next byte.
       {packet(Bytes{0x1F, 0x20, 0x3F} + block(1, tenWide))},
       {row("")},
       "Process packet, num serviceBlocks: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new decoder for each case, so no window or pen position carries over.
    Decoder708 d;
    for (const DtvccPacket& p : c.packets) d.feed(p);
    EXPECT_EQ(d.reports, c.reports);
    if (!c.logged.empty()) {
      EXPECT_TRUE(d.logged(c.logged)) << c.logged;
    }
  }
}

TEST(Cea708, OnlyThePrimaryServiceReachesTheWindows) {
  Decoder708 d;
  const Bytes secondLanguage = defineWindow(0, true, 0, 9) + Bytes{'X', ETX};
  // Service 9 takes the extended header, so both header forms are passed over. Had either block
  // been decoded, window 0 would exist.
  d.feed(packet(block(2, secondLanguage) + block(9, secondLanguage)));
  EXPECT_TRUE(d.reports.empty());
  EXPECT_EQ(d.decoder().window(0), nullptr);
  EXPECT_TRUE(d.logged("Process packet, num serviceBlocks: 2"));

  // Service 1 between two others in one packet: only its text shows.
  d.feed(packet(block(2, secondLanguage) + block(1, defineWindow(1, true, 0, 9) + Bytes{'Y', ETX}) +
                block(3, {'Z', ETX})));
  EXPECT_EQ(d.reports, (std::vector<std::string>{"1: UpdateAll [0:Replace \"\"]", "1: UpdateAll [0:Replace \"Y\"]"}));
  EXPECT_EQ(d.decoder().window(0), nullptr);
}

TEST(Cea708, IllegalExtendedServiceRaisesAndHandleCdpDeletesTheWindows) {
  Decoder708 d;
  d.feed(defineWindow(0, true, 0, 9));
  try {
    // 0xE2 is an extended header for two bytes, and the service number after it is 5, which
    // belongs in the short form.
    d.feed(packet({0xE2, 0x05, 'A', 'B'}));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Extended blocks with service number < 7 are illegal");
  }
  ASSERT_NE(d.decoder().window(0), nullptr);  // raised before anything ran

  // Through a caption distribution packet: a start entry announcing
  // 2 * 3 - 1 bytes, a data entry, and an invalid entry that ends the packet.
  d.consumer->handleCDP(cdp(1, {{true, 3, 3, 0xE2}, {true, 2, 0x05, 'A'}, {true, 2, 'B', 'C'}, {false, 2, 0, 0}}));
  EXPECT_EQ(d.decoder().window(0), nullptr);
  EXPECT_EQ(d.decoder().currentWindow(), -1);
  EXPECT_TRUE(d.log.has(kLogError, "CEA-708 parsing error: Extended blocks with service number < 7 are illegal"));

  // The installed decoder gets the next packet as usual.
  d.reports.clear();
  // One header byte, seven of definition and three of text make 11; two zeros bring it to 13. The
  // start entry carries b[0] and six data entries carry two bytes each.
  const Bytes b = block(1, defineWindow(2, true, 0, 3) + Bytes{'O', 'K', ETX}) + Bytes{0, 0};  // padded to 2 * 7 - 1
  d.consumer->handleCDP(cdp(2, {{true, 3, 7, b[0]}, {true, 2, b[1], b[2]}, {true, 2, b[3], b[4]}, {true, 2, b[5], b[6]},
                                {true, 2, b[7], b[8]}, {true, 2, b[9], b[10]}, {true, 2, b[11], b[12]}, {false, 2, 0, 0}}));
  EXPECT_EQ(d.reports, (std::vector<std::string>{"2: UpdateAll [0:Replace \"\"]", "2: UpdateAll [0:Replace \"OK\"]"}));
}

TEST(Cea708, CharacterSetsAndCodeLengths) {
  struct Case {
    Bytes codes;
    std::string text;
  };
  // The x and small number bytes are parameters and must not show. A length taken too short would
  // let them through as text or codes, and one too long would swallow the letter that follows, so
  // that letter alone in the row proves the length.
  const std::vector<Case> cases = {
      {{'a', '~', 0x7F}, "a~\u266A"},
      {{0xA0, 0xAD, 0xE9, 0xFF}, " -\u00E9\u00FF"},
      {{0xA2, 0xA3, 0xA5, 0xAC, 0xAF}, "\uFFE0\uFFE1\uFFE5\uFFE2\uFFE3"},
      {{0x10, 0x25, 0x10, 0x39, 0x10, 0x7F, 0x10, 0x76}, "\u2026\u2122\u250C\u215B"},
      {{0x10, 0x40, 'A', 0x10, 0xA0, 'B'}, "AB"},       // an unknown G2 code and G3: stored, shown as nothing
      {{0x10, 0x08, 'x', 'C'}, "C"},                     // C2 of three bytes
      {{0x10, 0x18, 'x', 'x', 'x', 'D'}, "D"},           // C2 of five
      {{0x10, 0x85, 1, 2, 3, 4, 'E'}, "E"},              // C3 of six
      {{0x10, 0x90, 1, 2, 3, 4, 5, 'F'}, "F"},           // C3 of seven
      {{0x11, 'x', 0x18, 'x', 'x', 'G'}, "G"},           // C0 of two and three
      {{0x90, 'x', 'x', 0x91, 'x', 'x', 'x', 'H'}, "H"}, // SPA, SPC
      {{'A', 'B', BS, 'C'}, "AC"},
  };
  for (const Case& c : cases) {
    Decoder708 d;
    d.feed(defineWindow(0, true, 0, 31) + c.codes + Bytes{ETX});
    ASSERT_FALSE(d.reports.empty());
    EXPECT_EQ(d.reports.back(), row(c.text)) << int(c.codes[0]);
  }
}

TEST(Cea708, WindowCommandsAndTheCurrentWindow) {
  Decoder708 d;
  // One decoder runs all steps. AB and CD are stored in the first step but not reported, because
  // defining window 1 makes it current before any ETX. CW0 then reports AB. In the fourth step the
  // toggle has already shown window 0, so DSW adds just window 1. CLW with 0x05 also names window
  // 2, which does not exist and is passed over. After DLW the Z has no window to go to. Window 1
  // still has its text and pen, so W follows CD.
  const std::vector<std::pair<Bytes, std::vector<std::string>>> steps = {
      {defineWindow(0, true, 0, 9) + Bytes{'A', 'B'} + defineWindow(1, true, 0, 9) + Bytes{'C', 'D'},
       {row(""), "1: UpdateAll [0:Replace \"\"]"}},
      {{CW0, 'E', ETX}, {row("AB"), row("ABE")}},
      {{TGW, 0x03}, {"0: Clear [] | 1: Clear []"}},
      {{TGW, 0x01, DSW, 0x03}, {row("ABE"), "1: UpdateAll [0:Replace \"CD\"]"}},
      {{CLW, 0x05}, {row("")}},
      {{FF, SPL, 0, 3, 'X', ETX}, {row(""), row("   X")}},  // erased text does not come back
      {{HCR, 'Y', ETX}, {row(""), row("Y")}},
      {{DLW, 0x01, 'Z', ETX, CW0, DSW, 0x80}, {"0: Clear []"}},  // no current window, and nothing at 7
      {{0x81, 'W', ETX}, {"1: UpdateAll [0:Replace \"CD\"]", "1: UpdateAll [0:Replace \"CDW\"]"}},
  };
  for (const auto& [codes, reports] : steps) {
    d.reports.clear();
    d.feed(codes);
    EXPECT_EQ(d.reports, reports) << int(codes[0]);
  }
  EXPECT_EQ(d.decoder().window(0), nullptr);
  EXPECT_EQ(d.decoder().currentWindow(), 1);
}

TEST(Cea708, RedefinitionKeepsTextAndNothingIsWrittenOutsideTheRows) {
  Decoder708 d;
  // Three rows of five cells, filled with ABCDE, and then the pen moved to row 2, column 3.
  d.feed(defineWindow(0, true, 2, 4) + Bytes{'A', 'B', 'C', 'D', 'E', SPL, 2, 3});
  // Smaller: one row of three cells, the pen left at row 2, column 3.
  d.reports.clear();
  // The first three cells survive the cut. The pen row is now outside the window, so CR, HCR and
  // BS report but change nothing, and X is refused with a log line.
  d.feed(defineWindow(0, true, 0, 2) + Bytes{CR, HCR, 'X', BS});
  EXPECT_EQ(d.reports, std::vector<std::string>(4, row("ABC")));  // DF0, CR, HCR, BS
  EXPECT_TRUE(d.logged("G0:'X' row position error"));
  const Cea708Window* w = d.decoder().window(0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->rows.size(), 1u);
  // The pen may lie outside the rows after a window shrinks, so code that uses it as an index has
  // to check it against the rows first.
  EXPECT_EQ(w->penRow, 2u);

  d.reports.clear();
  // Z goes over the B at column 1, and the reports after it show AZ without the C. Growing the
  // window to two rows of six keeps that text and the pen, so Q lands at column 2.
  d.feed(Bytes{SPL, 0, 1, 'Z'} + defineWindow(0, true, 1, 5) + Bytes{'Q', ETX});
  EXPECT_EQ(d.reports, (std::vector<std::string>{row("ABC"), rows2("AZ", ""), rows2("AZQ", "")}));
}

// Wide-screen windows reach 42 columns: the column count takes six bits.
TEST(Cea708, AWindowWiderThanThirtyTwoColumnsKeepsEveryColumn) {
  Decoder708 d;
  std::string text;
  for (int i = 0; i < 42; ++i) text += char('A' + i % 26);
  // A service block carries 31 bytes at most: the text spans two.
  const Bytes first = defineWindow(0, true, 0, 41) + Bytes(text.begin(), text.begin() + 24);
  const Bytes second = Bytes(text.begin() + 24, text.end()) + Bytes{ETX};
  d.feed(packet(block(1, first) + block(1, second)));
  const Cea708Window* w = d.decoder().window(0);
  ASSERT_NE(w, nullptr);
  // The count is one less than the cells. Cut to five bits, 41 would read as 9 and leave a window
  // of ten columns.
  EXPECT_EQ(int(w->definition.columnCount), 41);
  ASSERT_EQ(w->rows.size(), 1u);
  EXPECT_EQ(w->rows[0].cells.size(), 42u);
  ASSERT_FALSE(d.reports.empty());
  EXPECT_EQ(d.reports.back(), row(text));
  EXPECT_FALSE(d.logged("column")) << "all 42 characters fit";
}

TEST(Cea708, DescriptionsInTheLog) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0x9A, 0x3D, 0x85, 0x10, 0x52, 0x1F, 0x2B},
       "C1:DF2 defs:{id:2 p:5 ap:5 rp:true av:5 ah:16 rc:2 cc:31 rl:true cl:true v:true ws:5 ps:3}"},
      {{0x90, 0x5E, 0xE9}, "C1:SPA penAttributes:{s:2 fs:1 tt:5 o:3 i:true u:true et:RIGHT_DROP_SHADOW}"},
      {{0x91, 0x6C, 0xA1, 0x3F}, "C1:SPC penColor:{f:230 fo:FLASH b:201 bo:TRANSLUCENT e:333}"},
      {{0x97, 0xC7, 0x05, 0xDB, 0xA6},
       "C1:SWA windowAttributes:{fc:013 fo:TRANSPARENT bc:011 bt:SHADOW_LEFT j:FULL sd:TOP_TO_BOTTOM pd:RIGHT_TO_LEFT "
       "ww:true de:WIPE ed:RIGHT_TO_LEFT es:10}"},
      {{0x97, 0, 0xC0, 0x80, 0x03}, "C1:SWA windowAttributes:{fc:000 fo:SOLID bc:000 bt:??? j:LEFT sd:LEFT_TO_RIGHT "
                                    "pd:LEFT_TO_RIGHT ww:false de:??? ed:LEFT_TO_RIGHT es:0}"},
      {{CLW, 0x05}, "C1:CLW map:[00000101] bitmap: 5"},
      {{0x83}, "C1:CW3 window:{3}"},
      {{SPL, 0x1A, 0xFF}, "C1:SPL pos:{r:10,c:63}"},
      {{0x8D, 3}, "C1:DLY**NOT HANDLED**"},
      {{0x95}, "C1:???**NOT HANDLED**"},
      {{0x10, 0x09, 1, 2}, "C2:09 size:3"},
      {{0x10, 0x85, 1, 2, 3, 4}, "C3:"},
      {{CR}, "C0:CR"},
      {{0x01}, "C0:???"},
      {{0xE9}, "G1:'\u00E9'"},
      {{0x10, 0x33}, "G2:'\u201C'"},
  };
  Decoder708 d;
  // C0 codes are described in full while a window is current, so one is defined before the cases
  // run.
  d.feed(defineWindow(0, true, 0, 9));
  for (const auto& [codes, text] : cases) {
    d.feed(codes);
    EXPECT_TRUE(d.logged(text)) << text;
  }
  // Without a current window a C0 code is only its group.
  Decoder708 bare;
  bare.feed(Bytes{CR});
  EXPECT_TRUE(bare.logged("C0:"));
}

TEST(Cea708, NoListenerNoReportButTheWindowsStillChange) {
  Decoder708 d;
  d.sub.reset();
  d.feed(defineWindow(0, true, 0, 9) + Bytes{'A', ETX});
  // Without a listener the update is not logged either; the text is still stored, as the row below
  // shows.
  for (const RecordingLog::Line& l : d.log.lines()) EXPECT_EQ(l.text.find("WindowUpdate"), std::string::npos) << l.text;
  ASSERT_NE(d.decoder().window(0), nullptr);
  EXPECT_EQ(d.decoder().window(0)->rowText(0), "A");
}

}  // namespace
}  // namespace multiview
