// The tally item: its JSON form, its reading, equality and the text
// conversions v5.0 displays need.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protobridge/tsl/UMDTallyPacket.h"
#include "protobridge/tsl/UtfConvert.h"

namespace {

// The tree and the printed text are freed by different functions, hence the two deleters. The text
// is copied into the returned string before its buffer goes.
std::string print(const UMDTallyPacket& packet) {
  std::unique_ptr<cJSON, void (*)(cJSON*)> json(packet.toJSON(), cJSON_Delete);
  std::unique_ptr<char, void (*)(void*)> text(cJSON_PrintUnformatted(json.get()), cJSON_free);
  return text.get();
}

// Reads into an existing packet, so a test can check what a second load leaves alone. The result
// must be 0 even for odd values. ASSERT_NE needs a void function, which is why read() wraps this
// one.
void load(UMDTallyPacket& packet, const char* text) {
  std::unique_ptr<cJSON, void (*)(cJSON*)> json(cJSON_Parse(text), cJSON_Delete);
  ASSERT_NE(json, nullptr) << text;
  EXPECT_EQ(packet.loadFromJSON(json.get()), 0);
}

UMDTallyPacket read(const char* text) {
  UMDTallyPacket packet;
  load(packet, text);
  return packet;
}

TEST(UMDTallyPacket, DefaultsSerialiseInKeyOrder) {
  EXPECT_EQ(print(UMDTallyPacket()),
            R"({"version":3,"displayID":0,"logicTally":[0,0,0,0],"colorTally":[],"text":"","brightness":0,)"
            R"("encoding":"ASCII"})");
}

TEST(UMDTallyPacket, ReadsWhatItWritesAndToleratesOddValues) {
  // 4294967295 is past the range of a signed int, where cJSON's valueint saturates, so the ID
  // survives only if it is read by way of the double.
  const char* item =
      R"({"version":5,"displayID":4294967295,"logicTally":[1,0,1,1],"colorTally":[1,2,3],"text":"CAM 1",)"
      R"("brightness":3,"encoding":"UTF-16LE"})";
  EXPECT_EQ(print(read(item)), item);

  UMDTallyPacket odd = read(R"({"encoding":"X","colorTally":[1,7,4,-1],"logicTally":[0,1]})");
  // An unknown encoding name reads as kUMDUnicode. Colours 7 and -1 become 0 but keep their places
  // in the list, and logic tallies [0,1] set bit 1 alone, which is 2.
  EXPECT_EQ(odd.encoding, kUMDUnicode);
  EXPECT_EQ(odd.colorTally, (std::vector<int>{1, 0, 4, 0}));
  EXPECT_EQ(odd.logicTally, 2u);
  EXPECT_STREQ(encodingName(7), "ASCII");

  // Missing elements keep their bits; a non-array leaves everything alone.
  UMDTallyPacket kept = read(R"({"logicTally":[1,1,1,1]})");
  load(kept, R"({"logicTally":[0]})");
  // All four bits give 0x0F; the one-element array then clears bit 0 and leaves 0x0E.
  EXPECT_EQ(kept.logicTally, 0x0Eu);
  UMDTallyPacket none = read(R"({"text":7,"colorTally":"x","displayID":"y"})");
  EXPECT_TRUE(none.equals(UMDTallyPacket()));
}

TEST(UMDTallyPacket, ColourNames) {
  EXPECT_EQ(colourIndexFromName("AMBER"), 3);
  EXPECT_EQ(colourIndexFromName("PINK"), 0);
  EXPECT_STREQ(colourName(4), "ON");
  EXPECT_STREQ(colourName(9), "OFF");
}

// Equality is checked both ways round, since an empty list on either side has to be handled.
TEST(UMDTallyPacket, EqualsTreatsNoColoursAsAllOff) {
  UMDTallyPacket none, off, lit;
  off.colorTally = {0, 0, 0};
  lit.colorTally = {0, 1};
  EXPECT_TRUE(none.equals(off));
  EXPECT_TRUE(off.equals(none));
  EXPECT_FALSE(none.equals(lit));
  EXPECT_FALSE(lit.equals(none));
  UMDTallyPacket longer = lit;
  longer.colorTally.push_back(0);
  // Length counts once a colour is lit: {0,1} and {0,1,0} differ, though the extra entry is off.
  EXPECT_FALSE(lit.equals(longer));
  UMDTallyPacket other = none;
  other.text = "A";
  EXPECT_FALSE(none.equals(other));
  other = none;
  other.displayID = 1;
  EXPECT_FALSE(none.equals(other));
}

TEST(UtfConvert, RoundTripsAndSurrogatePairs) {
  std::vector<uint16_t> units;
  EXPECT_EQ(utf8ToUtf16("abc", units, false), kUtfOk);
  EXPECT_EQ(units, (std::vector<uint16_t>{0x61, 0x62, 0x63}));
  std::string back;
  EXPECT_EQ(utf16ToUtf8(units, back, false), kUtfOk);
  EXPECT_EQ(back, "abc");

  const std::string gothic = "\xF0\x90\x8D\x88";  // U+10348
  units.clear();
  EXPECT_EQ(utf8ToUtf16(gothic + "\xC3\xA9", units, false), kUtfOk);
  // U+10348 less 0x10000 is 0x348. Its upper ten bits are 0, giving 0xD800, and the lower ten give
  // 0xDC00 + 0x348 = 0xDF48.
  EXPECT_EQ(units, (std::vector<uint16_t>{0xD800, 0xDF48, 0xE9}));
  back.clear();
  EXPECT_EQ(utf16ToUtf8(units, back, false), kUtfOk);
  EXPECT_EQ(back, gothic + "\xC3\xA9");

  std::vector<uint32_t> points;
  EXPECT_EQ(utf8ToUtf32(gothic, points, false), kUtfOk);
  EXPECT_EQ(points, (std::vector<uint32_t>{0x10348}));
  back.clear();
  // One code point for each UTF-8 length; 0x7FF and 0xFFFF are the largest that fit in two and
  // three bytes.
  EXPECT_EQ(utf32ToUtf8({0x41, 0x7FF, 0xFFFF, 0x10348}, back, false), kUtfOk);
  EXPECT_EQ(back, "A\xDF\xBF\xEF\xBF\xBF" + gothic);
}

TEST(UtfConvert, BrokenInput) {
  // Truncated means that the input ended inside a sequence that was valid so far; illegal means
  // that no further bytes could mend it. E2 82 at the end is the first, E2 82 41 the second.
  struct Utf8Case {
    const char* name;
    std::string text;
    int result;
  };
  // Each illegal sequence stops strict and lenient conversion alike.
  const Utf8Case utf8[] = {
      {"truncated", "a\xE2\x82", kUtfTruncated},
      {"lone continuation", "a\x80", kUtfIllegal},
      {"overlong", "\xC0\xAF", kUtfIllegal},
      {"overlong three", "\xE0\x80\xAF", kUtfIllegal},
      {"encoded surrogate", "\xED\xA0\x80", kUtfIllegal},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kUtfIllegal},
      {"five bytes", "\xF8\x88\x80\x80\x80", kUtfIllegal},
      {"bad third byte", "\xE2\x82\x41", kUtfIllegal},
      {"ASCII after ED", "\xED\x5A\xB3", kUtfIllegal},
      {"ASCII after F4", "\xF4\x0A\x80\x80", kUtfIllegal},
  };
  for (const auto& c : utf8) {
    for (bool lenient : {false, true}) {
      std::vector<uint16_t> units;
      std::vector<uint32_t> points;
      EXPECT_EQ(utf8ToUtf16(c.text, units, lenient), c.result) << c.name;
      EXPECT_EQ(utf8ToUtf32(c.text, points, lenient), c.result) << c.name;
    }
  }

  std::string text;
  // A high surrogate at the very end counts as truncated even when lenient, and the "A" before it
  // stays in the output.
  EXPECT_EQ(utf16ToUtf8({0x41, 0xD800}, text, true), kUtfTruncated);
  EXPECT_EQ(text, "A");
  text.clear();
  EXPECT_EQ(utf16ToUtf8({0xDC00, 0x41}, text, false), kUtfIllegal);
  EXPECT_EQ(text, "");
  EXPECT_EQ(utf16ToUtf8({0xDC00, 0x41}, text, true), kUtfOk);
  // The literal is split because "\x80A" would be read as one long hex escape.
  EXPECT_EQ(text, "\xED\xB0\x80" "A");
  text.clear();
  EXPECT_EQ(utf16ToUtf8({0xD800, 0x41}, text, false), kUtfIllegal);
  // Lenient mode writes the unpaired surrogate as ED A0 80, the very bytes the table above has as
  // illegal, so utf8ToUtf16 cannot read this output back.
  EXPECT_EQ(utf16ToUtf8({0xD800, 0x41}, text, true), kUtfOk);
  EXPECT_EQ(text, "\xED\xA0\x80" "A");

  text.clear();
  EXPECT_EQ(utf32ToUtf8({0xD800}, text, false), kUtfIllegal);
  // An out-of-range code point does not stop the conversion: it is replaced by U+FFFD and "B"
  // still follows, yet the result is kUtfIllegal. That result therefore does not mean the output
  // is empty.
  EXPECT_EQ(utf32ToUtf8({0x110000, 0x42}, text, false), kUtfIllegal);
  EXPECT_EQ(text, "\xEF\xBF\xBD" "B");
}

}  // namespace
