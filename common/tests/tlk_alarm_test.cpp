// The alarm record's JSON form and the colour helpers beside it.
#include <gtest/gtest.h>

#include "common/alarm/TLKAlarm.h"
#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"

namespace {

// The result code travels with the alarm so that a test can also check which fields a refused load
// had already set.
struct Loaded {
  int result;
  TLKAlarm alarm;
};

// The alarm starts at kOk, with no message and inactive, so a row that expects kOk covers both a
// severity left alone and one never given. The parsed tree is released on return, so the alarm the
// tests look at must not point into it.
Loaded load(const std::string& text) {
  Loaded out{0, TLKAlarm(QLPOID("system", "Locate"), TLKAlarm::kOk, "", false)};
  CJSONPtr json = parseCJSONPtr(text);
  out.result = out.alarm.loadFromJSON(json.get());
  return out;
}

TEST(TlkAlarm, LoadsWhatBusClientsSendAndRefusesWhatIsMissing) {
  zorvix::testkit::LogCapture log;
  struct Case {
    const char* json;
    int result;
    int32_t severity;
  } cases[] = {
      {R"({"severity": "WARNING", "message": "PSU 2 fail", "active": true})", 0, TLKAlarm::kWarning},
      {R"({"severity": "MESSAGE", "message": "m", "active": false})", 0, TLKAlarm::kMessage},
      {R"({"severity": "ERROR", "message": "m", "active": 1})", 0, TLKAlarm::kError},
      {R"({"message": "m", "active": true})", 0, TLKAlarm::kOk},
      {R"({"severity": 4, "message": "m", "active": true})", 0, TLKAlarm::kOk},
      {R"({"severity": "CRITICAL", "message": "m", "active": true})", -1, TLKAlarm::kOk},
      {R"({"severity": "warning", "message": "m", "active": true})", -1, TLKAlarm::kOk},
      {R"({"severity": "ERROR", "active": true})", -1, TLKAlarm::kError},
      {R"({"severity": "ERROR", "message": 5, "active": true})", -1, TLKAlarm::kError},
      {R"({"severity": "ERROR", "message": "m"})", -1, TLKAlarm::kError},
      {R"([1, 2])", -1, TLKAlarm::kOk},
  };
  // A severity that is absent or not a string is passed over and the load goes on, while a string
  // that is not a known name, compared with its case, refuses it. Severity is stored before
  // message and active are checked: the three refused ERROR rows still end at kError.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Loaded l = load(c.json);
    EXPECT_EQ(l.result, c.result);
    EXPECT_EQ(l.alarm.severity(), c.severity);
  }
  const Loaded warning = load(R"({"severity": "WARNING", "message": "PSU 2 fail", "active": true})");
  EXPECT_EQ(warning.alarm.message(), "PSU 2 fail");
  EXPECT_TRUE(warning.alarm.active());
  // Only the two unknown names are logged; the refusals for a missing or wrongly typed field are
  // silent.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"TlkAlarm: unknown severity string: CRITICAL\n",
                                                   "TlkAlarm: unknown severity string: warning\n"}));
  // parseCJSONPtr gives an empty object even for bad text, so a null tree has to be passed
  // directly.
  TLKAlarm none;
  EXPECT_EQ(none.loadFromJSON(nullptr), -1);
}

TEST(TlkAlarm, BlinkStepsTakeTheirFirstMemberAsColourAndSecondAsDuration) {
  const Loaded l = load(R"({"message": "m", "active": true, "blink": [
      {"color": "0,0,255", "duration": 300},
      {"duration": 100, "color": "255,0,0"},
      {"color": "300,-5"},
      {"color": "1,2,3,4", "duration": "x", "extra": 1},
      7,
      {"colour": " 9 , 8 ,x", "time": 20}]})");
  ASSERT_EQ(l.result, 0);
  // Position decides, not the member name. In the second step the number 100 stands where the
  // colour text belongs and the text where the duration belongs, so both become 0. A step with
  // fewer than two members, or one that is no object, turns into black for 500 as a whole, so
  // "300,-5" is dropped and not clamped.
  EXPECT_EQ(l.alarm.blink(), (std::vector<BlinkStep>{{{0, 0, 255}, 300},
                                                     {{0, 0, 0}, 0},
                                                     {{0, 0, 0}, 500},
                                                     {{1, 2, 3}, 0},
                                                     {{0, 0, 0}, 500},
                                                     {{9, 8, 0}, 20}}));
  // A load without "blink" empties the list.
  TLKAlarm alarm = l.alarm;
  CJSONPtr json = parseCJSONPtr(R"({"message": "m", "active": true})");
  ASSERT_EQ(alarm.loadFromJSON(json.get()), 0);
  EXPECT_TRUE(alarm.blink().empty());
}

TEST(TlkAlarm, WritesColourBeforeDurationAndUnknownSeveritiesAsOk) {
  TLKAlarm alarm(QLPOID("system", "Locate"), TLKAlarm::kMessage, "Locate", true, {{{255, 255, 255}, 250}, {{0, 0, 0}, 250}});
  // The order of the members matters here, because loading takes the first member of a step as its
  // colour.
  EXPECT_EQ(jsonToString(CJSONPtr(alarm.toJSON())),
            R"({"severity":"MESSAGE","message":"Locate","active":true,"blink":[{"color":"255,255,255","duration":250},)"
            R"({"color":"0,0,0","duration":250}]})");
  // Severity is a plain int32_t, so such numbers can reach the writer. With no blink steps the
  // member is left out altogether.
  for (int32_t severity : {0, 1, 5, -3}) {
    TLKAlarm plain(QLPOID(), severity, "x", false);
    EXPECT_EQ(jsonToString(CJSONPtr(plain.toJSON())), R"({"severity":"OK","message":"x","active":false})");
  }
  // What is written reads back the same.
  CJSONPtr written(alarm.toJSON());
  TLKAlarm again;
  ASSERT_EQ(again.loadFromJSON(written.get()), 0);
  EXPECT_EQ(again.severity(), TLKAlarm::kMessage);
  EXPECT_EQ(again.blink(), alarm.blink());
}

// Text parts are limited to 0..255, so "300,-5,7" gives 255, 0, 7, and a number too long for an
// integer still ends at 255.
TEST(RgbColourText, PartsAreClampedAndMissingOnesAreZero) {
  struct Case {
    const char* text;
    RgbColour colour;
  } cases[] = {{"255,128,0", {255, 128, 0}}, {"300,-5,7", {255, 0, 7}}, {"1", {1, 0, 0}},
               {"", {0, 0, 0}},               {",,9", {0, 0, 9}},       {"99999999999999999999,2,3", {255, 2, 3}},
               {"a,b,c,d", {0, 0, 0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(parseColourText(c.text), c.colour) << c.text;
  }
  EXPECT_EQ(formatColour({255, 128, 0}), "255,128,0");
  // Unlike the text form, the array form does not clamp: 300 and -4 are kept, 2.7 loses its
  // fraction and the fourth element is ignored. An array of fewer than three elements is refused
  // and leaves the output as it was.
  RgbColour out{1, 1, 1};
  CJSONPtr shortArray = parseCJSONPtr("[1, 2]");
  EXPECT_FALSE(colourFromJSON(shortArray.get(), out));
  EXPECT_EQ(out, (RgbColour{1, 1, 1}));
  CJSONPtr longArray = parseCJSONPtr("[300, 2.7, -4, 9]");
  EXPECT_TRUE(colourFromJSON(longArray.get(), out));
  EXPECT_EQ(out, (RgbColour{300, 2, -4}));
  EXPECT_EQ(jsonToString(CJSONPtr(colourToJSON(out))), "[300,2,-4]");
}

}  // namespace
