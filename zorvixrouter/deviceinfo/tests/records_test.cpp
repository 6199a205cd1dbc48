/*
 * Checks the device records as JSON and as packed words: what they write, what they make of
 * damaged input, and which of their updates count as a change. Most cases go through two helpers,
 * one loading a fresh record from text and the other turning a record back into text, so that
 * whole records can be compared as strings. The remaining cases call the records directly for
 * trigger words, sync errors, card directions, change flags, equality and alarm names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/AudioInfo.h"
#include "zorvixrouter/deviceinfo/AuxInfo.h"
#include "zorvixrouter/deviceinfo/FrameStatusRecords.h"
#include "zorvixrouter/deviceinfo/HvkiCardInfo.h"
#include "zorvixrouter/deviceinfo/SFPInfo.h"
#include "zorvixrouter/deviceinfo/Sync.h"
#include "zorvixrouter/deviceinfo/Trigger.h"
#include "zorvixrouter/deviceinfo/VideoFormatInfo.h"

namespace zorvix::deviceinfo {
namespace {

template <typename Record>
std::string written(const Record& record) {
  // The tree made by toJSON() goes straight into a CJSONPtr, which holds it while the text is
  // made.
  return jsonToString(CJSONPtr(record.toJSON()));
}

template <typename Record>
Record readFrom(const std::string& text) {
  // The record starts from its defaults, so a member the text lacks shows its default afterwards.
  Record record;
  CJSONPtr json = parseCJSONPtr(text);
  // EXPECT rather than ASSERT: a googletest ASSERT returns without a value and does not compile in
  // a function that returns a record.
  EXPECT_EQ(record.loadFromJSON(json.get()), 0);
  return record;
}

// Every record writes its members in order and reads back what it writes.
TEST(DeviceRecords, WriteInOrderAndReadBack) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> roundTrip;
    std::string json;
  };
  // The argument serves only to name the record type. The inner lambda captures nothing and builds
  // a new record on each call, so no state passes from one case to the next.
  auto roundTrip = [](auto record) {
    return [](const std::string& text) { return written(readFrom<decltype(record)>(text)); };
  };
  // 4294967295 is the largest 32-bit unsigned value; it would come back as different text if it
  // passed through a signed 32-bit integer.
  const Case cases[] = {
      {"Trigger", roundTrip(Trigger()), R"({"ref":1,"detected":24,"format":0,"custom":4294967295})"},
      {"USB", roundTrip(USB()), R"({"state":1,"type":2})"},
      {"PSU", roundTrip(PSU()), R"({"state":-1})"},
      {"Fan", roundTrip(Fan()), R"({"name":"FAN 2","state":1,"fasterThanMinSpeed":1})"},
      {"Alarm", roundTrip(Alarm()), R"({"type":11,"state":8,"hwnotify":3})"},
      {"AUXInfo", roundTrip(AUXInfo()), R"({"id":"AUXB","type":"io","configSFP":"MADI"})"},
      {"AUXInfoSlot", roundTrip(AUXInfoSlot()),
       R"({"id":"slot2","ports":[{"id":"AUXA","type":"in","configSFP":"HDMI-RX"}]})"},
      {"SFPInfo", roundTrip(SFPInfo()), R"({"id":"slot2.SFP16","configsfp":"SDI Video"})"},
      {"AudioInfo", roundTrip(AudioInfo()), R"({"id":"slot2.AUXB","iosize":1,"configsfp":"None"})"},
      {"VideoFormatInfo", roundTrip(VideoFormatInfo()),
       R"({"name":"1080i 50","pixels":2640,"lines":1125,"interlace":1})"},
      {"HvkiCardInfo", roundTrip(HvkiCardInfo()),
       R"({"slot":1,"state":2,"serial":"A1","ipaddr":"10.0.0.2","device":"hvki","version":"3.1"})"},
  };
  for (const auto& c : cases) {
    // Comparing the text also catches a changed member order or an extra member, which a
    // comparison of fields would miss.
    EXPECT_EQ(c.roundTrip(c.json), c.json) << c.name;
  }
  // Sync stays out of the table because its output differs from its input: "Lines" goes in and
  // "None" comes out.
  Sync sync = readFrom<Sync>(R"({"state":3,"format":25,"error":"Lines"})");
  EXPECT_EQ(written(sync), R"({"state":3,"format":25,"error":"None"})");  // the error text is live
}

TEST(DeviceRecords, DamagedMembersKeepTheirDefaults) {
  // A wrong type costs only the member that has it: the number for name and the string for state
  // are ignored, while fasterThanMinSpeed after them is still read.
  const Fan fan = readFrom<Fan>(R"({"name":7,"state":"on","fasterThanMinSpeed":1})");
  EXPECT_EQ(written(fan), R"({"name":"","state":0,"fasterThanMinSpeed":1})");
  // 1e300 is a valid JSON number but fits no integer, so iosize stays 0 like a member of the wrong
  // type.
  const AudioInfo audio = readFrom<AudioInfo>(R"({"id":["x"],"iosize":1e300})");
  EXPECT_EQ(written(audio), R"({"id":"","iosize":0,"configsfp":""})");
  Alarm alarm;
  // A null tree counts as success and leaves the record as it was.
  EXPECT_EQ(alarm.loadFromJSON(nullptr), 0);
  EXPECT_EQ(written(alarm), R"({"type":0,"state":0,"hwnotify":0})");

  // The number 1 alone means interlaced; neither another number nor a JSON true is taken for it.
  EXPECT_FALSE(readFrom<VideoFormatInfo>(R"({"interlace":2})").interlace);
  EXPECT_FALSE(readFrom<VideoFormatInfo>(R"({"interlace":true})").interlace);
  EXPECT_TRUE(readFrom<VideoFormatInfo>(R"({"interlace":1})").interlace);
}

TEST(Sync, ErrorTextNamesTheCountsThatMoved) {
  Sync sync;
  EXPECT_TRUE(sync.updateErrors(1, 0, 0));
  EXPECT_EQ(sync.error, "Format");
  EXPECT_TRUE(sync.updateErrors(1, 0, 0));  // the text changed although the counts did not
  EXPECT_EQ(sync.error, "None");
  // Now neither the counts nor the text differ from the call before, so nothing is reported.
  EXPECT_FALSE(sync.updateErrors(1, 0, 0));
  EXPECT_EQ(sync.error, "None");

  Sync other;
  EXPECT_TRUE(other.updateErrors(0, 3, 5));
  EXPECT_EQ(other.error, "Lines | Pixels");
  // Lines stays at 3 and is not named; format went from 0 to 2 and pixels from 5 to 6.
  EXPECT_TRUE(other.updateErrors(2, 3, 6));
  EXPECT_EQ(other.error, "Format | Pixels");
  EXPECT_TRUE(other.updateErrors(0, 3, 6));  // a count back to 0 changed, names nothing
  EXPECT_EQ(other.error, "None");
}

TEST(Trigger, PackedWord) {
  struct Case {
    uint32_t ref, format, custom, word;
  };
  // Custom sits from bit 16, 0x1000 marks format 0, and ref sits at bit 8: 0x70000 + 0x1000 +
  // 0x100 = 0x71100. A format other than 0 leaves custom out, and only its low six bits are kept,
  // so 0x7F with ref 1 gives 0x13F.
  const Case cases[] = {
      {1, 0, 7, 0x71100},
      {0, 33, 7, 33},
      {0, 0, 0, 0x1000},
      {1, 0x7F, 9, 0x13F},
      {0, 0, 0xFFFF, 0xFFFF1000},
  };
  for (const auto& c : cases) {
    Trigger trigger;
    trigger.ref = c.ref;
    trigger.format = c.format;
    trigger.custom = c.custom;
    EXPECT_EQ(trigger.toWord(), c.word) << c.ref << "/" << c.format << "/" << c.custom;
  }

  // Decoding keeps the upper half even beside a format: 0x0021 is format 33 and custom is still 5,
  // although toWord() would leave it out.
  Trigger decoded = Trigger::fromWord(0x00050021, true);
  EXPECT_EQ(decoded.ref, 0u);
  EXPECT_EQ(decoded.format, 33u);
  EXPECT_EQ(decoded.custom, 5u);
  decoded = Trigger::fromWord(0x00051100, true);
  EXPECT_EQ(decoded.ref, 1u);
  EXPECT_EQ(decoded.format, 0u);
  EXPECT_EQ(decoded.custom, 5u);
  EXPECT_EQ(Trigger::fromWord(0, false).ref, 1u);  // other frames follow their second reference
  EXPECT_EQ(Trigger::fromWord(0, true).ref, 0u);
}

TEST(Trigger, FileReferenceOutsideZeroAndOneLoadsAsZero) {
  std::vector<std::string> lines;
  setLogSink([&lines](int, const std::string& line) { lines.push_back(line); });
  Trigger trigger = readFrom<Trigger>(R"({"ref":16,"format":0,"custom":7})");
  // The sink refers to the local vector, so it is taken out before the assertion below can leave
  // the test early.
  setLogSink(nullptr);
  EXPECT_EQ(trigger.ref, 0u);
  // Shifted to bit 8, a reference of 16 would land on 0x1000, the mark for format 0.
  EXPECT_EQ(trigger.toWord(), 0x71000u);  // no stray custom flag or custom bits
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("16"), std::string::npos);
  EXPECT_EQ(readFrom<Trigger>(R"({"ref":1})").ref, 1u);
}

TEST(AUXInfo, ConfiguredTypeGivesDirectionAndChange) {
  AUXInfo card("AUXA");
  EXPECT_EQ(card.direction, "");
  EXPECT_TRUE(card.setConfiguredType("CX-RX-U12"));
  EXPECT_EQ(card.direction, "in");
  EXPECT_TRUE(card.changed);
  card.changed = false;
  // Setting the same type again is no change and does not raise the flag that was just cleared.
  EXPECT_FALSE(card.setConfiguredType("CX-RX-U12"));
  EXPECT_FALSE(card.changed);
  // Beside the types with a direction, "None", an empty type and the unknown "VGA" all give
  // "none".
  const std::pair<const char*, const char*> directions[] = {
      {"HDMI-TX", "out"}, {"MHD-TX", "out"}, {"JPX-RX", "in"}, {"AUDIO-AX", "io"},
      {"MADI", "io"},     {"None", "none"},  {"", "none"},     {"VGA", "none"}};
  for (const auto& [type, direction] : directions) {
    card.setConfiguredType(type);
    EXPECT_EQ(card.direction, direction) << type;
  }
}

TEST(AUXInfoSlot, CardsAndChangeFlags) {
  AUXInfoSlot slot("slot4");
  // ASSERT, because the next lines index the second port.
  ASSERT_EQ(slot.ports.size(), 2u);
  EXPECT_EQ(slot.ports[1].id, "AUXB");
  EXPECT_EQ(slot.ports[1].configuredType, "None");
  EXPECT_FALSE(slot.anyChanged());
  slot.card(1)->setConfiguredType("MADI");
  EXPECT_TRUE(slot.anyChanged());
  slot.clearChanged();
  EXPECT_FALSE(slot.anyChanged());
  EXPECT_EQ(slot.card(2), nullptr);
  EXPECT_EQ(slot.card(-1), nullptr);

  const AUXInfoSlot read = readFrom<AUXInfoSlot>(R"({"id":"slot2"})");
  EXPECT_TRUE(read.ports.empty());
  // An empty object still makes a port, but the 7 is no object and is skipped: four elements give
  // three ports.
  const AUXInfoSlot three = readFrom<AUXInfoSlot>(R"({"id":"slot2","ports":[{},{},{"id":"AUXC"},7]})");
  EXPECT_EQ(three.ports.size(), 3u);
}

TEST(HvkiCardInfo, EqualityAndText) {
  HvkiCardInfo a(0, 1);
  HvkiCardInfo b(0, 1);
  EXPECT_EQ(a, b);
  b.version = "2";
  EXPECT_NE(a, b);
  EXPECT_EQ(a.toString(), R"({"slot":0,"state":1,"serial":"","ipaddr":"","device":"","version":""})");
}

TEST(AlarmNames, TableAndFallback) {
  // Number 20 lies just past the last name, FAN 6 at 19, and falls back to the text of 0.
  EXPECT_EQ(getAlarmName(0), "None");
  EXPECT_EQ(getAlarmName(14), "System Error (readonly)");
  EXPECT_EQ(getAlarmName(19), "FAN 6");
  EXPECT_EQ(getAlarmName(20), "None");
}

}  // namespace
}  // namespace zorvix::deviceinfo
