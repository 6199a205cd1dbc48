/*
 * Drives the CEA-608 decoder with byte pairs and checks its rows, its log lines and the window
 * updates that reach a listener. Most tests put pairs straight into the decoder; a few go through
 * the consumer as caption distribution or ancillary packets. Row contents change as pairs arrive,
 * while listeners hear of them at certain points: a flush or carriage return in roll-up, end of
 * caption or an erase in pop-on. A control code also depends on the one before it, since an
 * immediate repeat is ignored, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/qsli/AncRing.h"
#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/CaptionRuntimeEngine.h"
#include "multiviewer/tilecaster/captions/Cea608.h"
#include "multiviewer/tilecaster/captions/StandardCaptionDecoders.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "multiviewer/tilecaster/captions/testing/MccTestKit.h"

namespace multiview {
namespace {

using namespace testkit;

constexpr uint8_t kMisc = 0x14;  // miscellaneous control codes of data channel 1
constexpr uint8_t kRcl = 0x20, kBs = 0x21, kRu2 = 0x25, kRu3 = 0x26, kRu4 = 0x27, kEdm = 0x2C, kCr = 0x2D, kEnm = 0x2E, kEoc = 0x2F;

// A consumer with the standard decoders, a CEA-608 listener keeping every
// window as the caption log writes it, and a recording log.
class Cea608Test : public ::testing::Test {
 public:
  void SetUp() override {
    consumer = std::make_shared<CaptionConsumer>(3, &log);
    installStandardDecoders(*consumer);
    // The consumer owns the decoder; this pointer is valid as long as the consumer keeps it
    // installed.
    decoder = dynamic_cast<Cea608*>(consumer->cea608());
    ASSERT_NE(decoder, nullptr);
    listen();
  }
  void listen() {
    // The subscription lives in box: resetting or replacing box ends this listener.
    box = consumer->onCEA608([this](const std::vector<CaptionWindow>& ws) {
      for (const CaptionWindow& w : ws) windows.push_back(windowText(w));
    });
  }
  bool pair(uint8_t b1, uint8_t b2) { return decoder->decodePair(0, b1, b2); }
  void code(uint8_t b1, uint8_t b2) { pair(b1, b2); }
  bool text(const std::string& s) {
    bool wrote = false;
    // pair() stands on the left of || so that each pair is fed even after an earlier one has
    // written; the other way round the rest of the string would be skipped.
    for (const Pair& p : textPairs(s)) wrote = pair(p.first, p.second) || wrote;
    return wrote;
  }
  bool logged(const std::string& line) const { return log.has(kLogCea608, line, 3); }

  // Declared before the consumer, which holds its address, so it is destroyed after it.
  RecordingLog log;
  std::shared_ptr<CaptionConsumer> consumer;
  Cea608* decoder = nullptr;
  CaptionSubscription box;
  std::vector<std::string> windows;
};

TEST(Cea608, TheEngineGivesEveryConsumerTheDecoder) {
  // The process id keeps the shared memory names of test processes running at once apart.
  const std::string name = "/anctest.cea608." + std::to_string(getpid());
  qsliq::AncRing writer;
  writer.open(name);
  {
    CaptionRuntimeEngine engine(name, nullptr);
    const std::shared_ptr<CaptionConsumer> consumer = engine.getConsumer(7);
    EXPECT_NE(dynamic_cast<Cea608*>(consumer->cea608()), nullptr);
  }
  shm_unlink(name.c_str());
}

TEST_F(Cea608Test, PaddingChangesNothingAndParityBitsAreDropped) {
  EXPECT_FALSE(pair(0x80, 0x80));
  EXPECT_EQ(decoder->rowLength(0), 0);
  // Bit 7 is parity: 0xC1 and 0xC2 become 0x41 and 0x42, the letters A and B, and the 0x80 pair
  // above becomes two zeros, which is padding.
  EXPECT_TRUE(pair(0xC1, 0xC2));
  EXPECT_EQ(decoder->rowText(0), "AB");
  EXPECT_TRUE(logged("Text:AB"));
}

TEST_F(Cea608Test, CharactersComeFromTheCaptionSet) {
  struct Case {
    std::vector<Pair> pairs;
    std::string text;
  };
  // A single byte is mostly ASCII with some places taken by other characters, such as 0x2A for á.
  // After 0x11 a second byte from 0x30 picks a special character, and 0x12 and 0x13 pick the
  // extended ones. The codes of the last case draw nothing.
  for (const Case& c : std::vector<Case>{
           {{{0x2A, 0x5C}, {0x5E, 0x5F}, {0x60, 0x7B}, {0x7C, 0x7D}, {0x7E, 0x7F}}, "áéíóúç÷Ññ█"},
           {{{0x27, 0x7A}}, "'z"},
           {{{0x11, 0x30}, {0x11, 0x37}, {0x11, 0x39}, {0x11, 0x3F}}, "®♪ û"},  // transparent space is a blank
           {{{0x12, 0x20}, {0x12, 0x26}, {0x12, 0x2A}, {0x12, 0x2D}, {0x12, 0x3F}}, "Á´─·»"},
           {{{0x13, 0x20}, {0x13, 0x2B}, {0x13, 0x37}, {0x13, 0x3F}}, "Ã\\¦┘"},
           {{{0x11, 0x25}, {0x17, 0x21}, {0x10, 0x25}, {0x14, 0x35}, {0x01, 0x41}}, ""},  // mid-row, tabs, others
       }) {
    decoder->reset();
    for (const Pair& p : c.pairs) pair(p.first, p.second);
    EXPECT_EQ(decoder->rowText(0), c.text) << c.text;
  }
  // The index one past the last character gives an empty string, not a null pointer.
  EXPECT_STREQ(Cea608::character(Cea608::kCharacters), "");
}

TEST_F(Cea608Test, APairThatDoesNotFitIsDroppedWhole) {
  text(std::string(31, 'x'));
  // A row has 32 columns. With 31 taken, two characters would need 33, so neither is stored; one
  // character with a zero byte still fits and fills the row.
  EXPECT_FALSE(pair('a', 'b'));
  EXPECT_EQ(decoder->rowLength(0), 31);
  EXPECT_TRUE(pair('a', 0x00));
  EXPECT_EQ(decoder->rowText(0), std::string(31, 'x') + "a");
  EXPECT_FALSE(pair(0x11, 0x37));
  EXPECT_EQ(decoder->rowLength(0), 32);
}

TEST_F(Cea608Test, ExtendedBackspaceReplacesTheCharacterBefore) {
  for (bool on : {true, false}) {
    decoder->reset();
    consumer->setExtendedBackspace(on);
    pair('e', 0x00);
    EXPECT_TRUE(pair(0x12, 0x26));
    EXPECT_EQ(decoder->rowText(0), on ? "´" : "e´");
  }
  EXPECT_TRUE(logged("Extended Text:´"));
  // On an empty row there is nothing to replace.
  decoder->reset();
  consumer->setExtendedBackspace(true);
  pair(0x13, 0x34);
  EXPECT_EQ(decoder->rowText(0), "ß");
}

TEST_F(Cea608Test, RollUpWritesTheBottomRowAndScrollsOnCarriageReturn) {
  code(kMisc, kRu3);
  // Roll-up text stays on row 15 whatever row the preamble names; the row 3 shows up in the log
  // line alone.
  code(0x12, 0x40);  // a preamble for row 3
  EXPECT_EQ(decoder->currentRow(), 15);
  EXPECT_TRUE(text("HI"));
  EXPECT_EQ(decoder->rowText(15), "HI");
  consumer->flush();  // the end of the read pass
  consumer->flush();  // nothing new since
  // The flush has already reported HI, so the carriage return adds just the scroll and empties the
  // row.
  code(kMisc, kCr);
  EXPECT_EQ(windows, (std::vector<std::string>{"1: UpdateBottomRow [15:Replace \"HI\"] rollup:3",
                                               "1: RollUpCarriageReturn []"}));
  EXPECT_EQ(decoder->rowLength(15), 0);
  EXPECT_TRUE(log.has(kLogCea608, "WindowUpdate(handleCDP):{1: RollUpCarriageReturn []}", 3));
  EXPECT_TRUE(logged("Preamble:row:3 TAI:WHITE SCT:0 ULI:0"));
  EXPECT_TRUE(logged("ControlCode:CARRIAGE_RETURN"));
}

TEST_F(Cea608Test, CarriageReturnReportsTheBottomRowNotYetShown) {
  // windowText() prints no depth for a scroll, so the depths are collected separately to show that
  // the scroll carries it too.
  std::vector<int> depths;
  box = consumer->onCEA608([&](const std::vector<CaptionWindow>& ws) {
    for (const CaptionWindow& w : ws) {
      windows.push_back(windowText(w));
      depths.push_back(w.rollUpRows);
    }
  });
  code(kMisc, kRu2);
  code(0x14, 0x60);
  text("ONE");
  // ONE has not been flushed, so the carriage return first reports the row and then the scroll;
  // otherwise the listener would scroll without having seen the text.
  code(kMisc, kCr);
  EXPECT_EQ(windows, (std::vector<std::string>{"1: UpdateBottomRow [15:Replace \"ONE\"] rollup:2",
                                               "1: RollUpCarriageReturn []"}));
  EXPECT_EQ(depths, (std::vector<int>{2, 2}));
}

TEST_F(Cea608Test, PopOnShowsTheBottomFourRowsAtEndOfCaption) {
  code(kMisc, kRcl);
  code(0x13, 0x40);  // row 12
  text("TOP");
  code(0x14, 0x60);  // row 15
  text("BOTTOM");
  consumer->flush();  // no bottom-row report in pop-on
  EXPECT_TRUE(windows.empty());
  code(kMisc, kEoc);
  // Rows 12 to 15 become window rows 0 to 3: TOP from row 12 lands at 0 and BOTTOM from row 15 at
  // 3. The two untouched rows are sent as empty so that older text there is replaced.
  EXPECT_EQ(windows, (std::vector<std::string>{
                         "1: UpdateAll [0:Replace \"TOP\",1:Replace \"\",2:Replace \"\",3:Replace \"BOTTOM\"]"}));
  EXPECT_TRUE(log.has(kLogCea608, "WindowUpdate(flush608Rows):{" + windows[0] + "}", 3));

  code(kMisc, kEnm);  // empties the rows, shows nothing
  EXPECT_EQ(windows.size(), 1u);
  EXPECT_EQ(decoder->rowLength(12), 0);
  code(0x14, 0x60);
  text("X");
  code(kMisc, kEdm);  // empties and shows the empty rows
  EXPECT_EQ(windows.back(), "1: UpdateAll [0:Replace \"\",1:Replace \"\",2:Replace \"\",3:Replace \"\"]");
}

TEST_F(Cea608Test, PreambleAttributes) {
  // In the second byte 0x10 marks an indent, the three bits below it count steps of four columns,
  // and the lowest bit is underline. 0x54 gives 2 * 4 = 8 columns; 0x7F further down gives 7 * 4 =
  // 28, underlined.
  code(0x14, 0x54);  // row 14, INDENT8
  EXPECT_EQ(decoder->rowText(14), std::string(8, ' '));
  text("A");
  EXPECT_EQ(decoder->rowText(14), "        A");
  code(0x10, 0x40);  // row 11, white: no indent
  text("B");
  EXPECT_EQ(decoder->rowText(11), "B");
  code(0x17, 0x7F);  // row 10, INDENT28, underlined
  EXPECT_EQ(decoder->rowLength(10), 28);
  EXPECT_TRUE(logged("Preamble:row:14 TAI:INDENT8 SCT:0 ULI:0"));
  EXPECT_TRUE(logged("Preamble:row:10 TAI:INDENT28 SCT:0 ULI:1"));
  // In roll-up the indent is kept but not written.
  code(kMisc, kRu2);
  // Row 15 with an indent of 8, yet no blanks are written into the row.
  code(0x14, 0x74);
  EXPECT_EQ(decoder->rowLength(15), 0);
}

TEST_F(Cea608Test, UnhandledCommandsOnlyLog) {
  code(0x14, 0x60);
  text("AB");
  code(kMisc, kBs);
  EXPECT_EQ(decoder->rowText(15), "AB");
  EXPECT_TRUE(logged("ControlCode:BACKSPACE"));
  EXPECT_TRUE(logged("Command not handled: BACKSPACE"));
  EXPECT_TRUE(windows.empty());
}

TEST_F(Cea608Test, ARepeatedControlCodeActsOnce) {
  // Captions send control codes twice against transmission errors, so the second of two equal
  // codes in a row is ignored.
  code(kMisc, kRu2);
  code(kMisc, kRu2);
  code(0x14, 0x60);
  code(0x14, 0x60);
  text("A");
  code(kMisc, kCr);
  code(kMisc, kCr);
  code(0x14, 0x60);
  text("B");
  code(kMisc, kCr);
  code(0x80, 0x80);  // padding between does not part them
  code(kMisc, kCr);
  int scrolls = 0;
  // The list also holds bottom-row updates, so just the scrolls are counted: one for the doubled
  // return after A, one for the pair after B that padding separates.
  for (const std::string& w : windows) scrolls += w == "1: RollUpCarriageReturn []";
  EXPECT_EQ(scrolls, 2);
  // A third copy is a new code; so are special characters sent four times.
  code(kMisc, kCr);
  code(0x14, 0x60);
  // The first and third copies draw a note; the second and fourth count as repeats.
  for (int i = 0; i < 4; ++i) code(0x11, 0x37);
  EXPECT_EQ(decoder->rowText(15), "♪♪");
}

TEST_F(Cea608Test, OnlyCaptionChannelOneIsDecoded) {
  // Field 2 (CC3, CC4, XDS) never reaches the rows.
  consumer->handleCDP(cdp(1, {{true, 1, 0x94, 0x2C}, {true, 1, 0xC1, 0xC2}, {true, 0, 0xC3, 0xC4}}));
  EXPECT_EQ(decoder->rowText(0), "CD");
  // Codes of data channel 2 switch the text that follows away until a
  // channel-1 code comes back.
  code(0x1C, 0x25);  // CC2 roll-up
  code(0x1C, 0x60);
  EXPECT_FALSE(text("XY"));
  code(0x1C, 0x2C);  // CC2 erase
  EXPECT_EQ(decoder->mode(), Cea608::Mode::PopOn);
  EXPECT_EQ(decoder->rowText(0), "CD");
  code(0x14, 0x60);
  EXPECT_TRUE(text("Z"));
  EXPECT_EQ(decoder->rowText(15), "Z");
  EXPECT_TRUE(windows.empty());
  EXPECT_FALSE(logged("Text:XY"));
}

TEST_F(Cea608Test, ResetReturnsToTheStartStateSilently) {
  code(kMisc, kRu4);
  EXPECT_EQ(decoder->rollUpDepth(), 4);
  code(0x14, 0x60);
  text("TEXT");
  code(0x1C, 0x20);  // data channel 2 from here
  consumer->reset();
  EXPECT_EQ(decoder->mode(), Cea608::Mode::PopOn);
  EXPECT_EQ(decoder->rollUpDepth(), 0);
  EXPECT_EQ(decoder->currentRow(), 0);
  EXPECT_EQ(decoder->rowLength(15), 0);
  EXPECT_TRUE(windows.empty());
  // Channel 1 again, and no code waiting for its repeat.
  EXPECT_TRUE(text("Q"));
  // If reset() kept the last code, the second roll-up code would be dropped as a repeat and the
  // mode would stay pop-on.
  code(kMisc, kRu2);
  consumer->reset();
  code(kMisc, kRu2);
  EXPECT_EQ(decoder->mode(), Cea608::Mode::RollUp);
}

TEST_F(Cea608Test, NothingIsReportedWithoutListeners) {
  box.reset();
  code(kMisc, kRu2);
  code(0x14, 0x60);
  text("A");
  // A flush without listeners does not mark the row as reported, so the first flush after listen()
  // still delivers it.
  consumer->flush();
  listen();
  consumer->flush();  // still unreported
  EXPECT_EQ(windows, (std::vector<std::string>{"1: UpdateBottomRow [15:Replace \"A\"] rollup:2"}));
}

TEST_F(Cea608Test, FedThroughTheConsumerAPassEndsWithTheBottomRow) {
  // Without parity these pairs are 0x14 0x25, roll-up of two rows, and 0x14 0x70, row 15 with no
  // indent. The next packet holds H and I. feed() gives 0 for the packet of codes and 1 for the
  // one with text.
  const std::vector<uint8_t> ru2 = ancBytes(0x61, 0x01, cdp(1, {{true, 0, 0x94, 0x25}, {true, 0, 0x94, 0x70}}));
  const std::vector<uint8_t> hi = ancBytes(0x61, 0x01, cdp(2, {{true, 0, 0xC8, 0x49}}));
  EXPECT_EQ(consumer->feed(ru2.data(), ru2.size()), 0);
  EXPECT_EQ(consumer->feed(hi.data(), hi.size()), 1);
  consumer->flush();
  EXPECT_EQ(windows, (std::vector<std::string>{"1: UpdateBottomRow [15:Replace \"HI\"] rollup:2"}));
}

}  // namespace
}  // namespace multiview
