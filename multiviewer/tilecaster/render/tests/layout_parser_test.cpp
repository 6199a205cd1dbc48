/*
 * Runs small JSON layouts through parse_layout_json and checks the fields of the mv_layout that
 * comes out, along with the log lines written on the way. The parse helper turns text into a cJSON
 * tree, calls the parser and hands the layout back by value. The colour, scaler size and system
 * PiP helpers are also called directly with odd texts. Unusable members do not fail a parse here:
 * they end up as a default, a clamped value or a log line, and the return value stays 0. The
 * fixture opens the log before the test body so that log_ can be searched afterwards.
 */
#include "multiviewer/tilecaster/render/LayoutParser.h"
#include "multiviewer/tilecaster/render/testing/Json.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>

#include "multiviewer/cardlib/Log.h"
#include "platform/testing/ScratchRoot.h"

namespace mvrender {
namespace {

using zorvix::testkit::LogCapture;

using testing::Json;

// EXPECT is used because gtest's ASSERT macros need a function that returns void. A JSON syntax
// error therefore marks the test as failed but does not stop it, and the parser is still called
// with root.get().
mv_layout parse(const std::string& text) {
  Json root(cJSON_Parse(text.c_str()));
  EXPECT_TRUE(root) << text;
  mv_layout layout;
  EXPECT_EQ(parse_layout_json(root.get(), &layout), 0);
  return layout;
}

class LayoutParser : public ::testing::Test {
 protected:
  void SetUp() override { log_open("tctest", 0, LOG_LOCAL6, 7); }
  LogCapture log_;
};

TEST_F(LayoutParser, Colours) {
  // Results are RGBA, and the alpha fraction is scaled to 255 and truncated: 0.5 gives 127.5,
  // stored as 0x7F. A form without alpha is opaque. A missing component or closing bracket gives 0
  // for the whole colour, whereas a negative alpha is clamped to 0 and the other three components
  // survive.
  const std::pair<const char*, uint32_t> cases[] = {
      {"rgba(255,255,255,1)", 0xFFFFFFFF}, {"rgba(50,20,255,0.5)", 0x3214FF7F}, {"rgb(22, 22, 22)", 0x161616FF},
      {"none", 0},                         {"rgb(1,2)", 0},                     {"rgba(1,2,3,1", 0},
      {"rgba(1,2,3,-4)", 0x01020300},      {"", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_rgba_color(text), value) << text;

  // A tally dot keeps ARGB, a label RGBA.
  const mv_layout l = parse(R"j({"tally_dot": [{"color": "rgb(255,0,0)"}], "label": [{"color": "rgb(255,0,0)"}]})j");
  ASSERT_EQ(l.tally_dots.size(), 1u);
  ASSERT_EQ(l.labels.size(), 1u);
  EXPECT_EQ(l.tally_dots[0].color, 0xFFFF0000u);
  EXPECT_EQ(l.labels[0].color, 0xFF0000FFu);
}

TEST_F(LayoutParser, ScalerCAndSystemPipTexts) {
  // Both numbers must be present or both come back as 0, while text after the second one is
  // ignored, as in "960x540p". "0x10" is read as 0 by 10 and not as hexadecimal 16.
  const std::tuple<const char*, int, int> sizes[] = {
      {"1920x1080", 1920, 1080}, {"960x540p", 960, 540}, {"960x", 0, 0}, {"x540", 0, 0}, {"", 0, 0},
      {"0x10", 0, 10},     {"-1x5", 0, 0}};
  for (const auto& [text, w, h] : sizes) {
    // Starting from -1 proves that the parser writes both outputs for unusable text too, instead
    // of leaving them as they were.
    int width = -1, height = -1;
    parse_scaler_size(text, &width, &height);
    EXPECT_EQ(width, w) << text;
    EXPECT_EQ(height, h) << text;
  }
  // Leading digits count and the rest is dropped. Text that starts with a letter gives 0, and so
  // does a number too large for the type, which is not clamped to the maximum.
  EXPECT_EQ(parse_system_pip("12"), 12);
  EXPECT_EQ(parse_system_pip("12a"), 12);
  EXPECT_EQ(parse_system_pip("a12"), 0);
  EXPECT_EQ(parse_system_pip("99999999999999999999"), 0);
}

TEST_F(LayoutParser, LabelTypes) {
  // The inner quotes belong to the JSON, so "7" is tested as a string and 4 as a number. Names
  // need an exact match: "PiP Source" is 3, but one more letter makes it an unknown name, which
  // gives 0. A null ends as type 1, the same as true.
  const std::pair<const char*, int> cases[] = {
      {R"j("PiP Sources")j", 0}, {R"j("PiP Source")j", 3}, {R"j("Tally light")j", 3}, {R"j("7")j", 7},
      {"true", 1},             {"4", 4},               {R"j("Static")j", 1},      {R"j("ClockLabel")j", 7},
      {R"j("Multiviewer Head Name")j", 5}, {R"j("other")j", 0}, {"null", 1}};
  for (const auto& [json, type] : cases) {
    const mv_layout l = parse(std::string(R"j({"label": [{"type": )j") + json + "}]}");
    ASSERT_EQ(l.labels.size(), 1u);
    EXPECT_EQ(l.labels[0].type, type) << json;
  }
}

TEST_F(LayoutParser, ALabelWithoutAUsableFontSizeTakesTheDefault) {
  // The first element is spliced in after the "text" member, which is why it brings its own
  // leading comma. Missing, zero, negative and non-numeric sizes all fall back to the default.
  const std::pair<const char*, int> cases[] = {
      {"", kDefaultFontSize}, {R"j(, "font_size": 0)j", kDefaultFontSize}, {R"j(, "font_size": -3)j", kDefaultFontSize},
      {R"j(, "font_size": "big")j", kDefaultFontSize}, {R"j(, "font_size": 18)j", 18}};
  for (const auto& [member, size] : cases) {
    const mv_layout l = parse(std::string(R"j({"label": [{"text": "x")j") + member + "}]}");
    ASSERT_EQ(l.labels.size(), 1u);
    EXPECT_EQ(l.labels[0].font_size, size) << member;
  }
}

// Without a log the lines go to standard error (as in the demo's output):
// each ends with its newline, not run into the next one.
TEST_F(LayoutParser, ALineOnStandardErrorEndsWithItsNewline) {
  log_close();
  ::testing::internal::CaptureStderr();
  parse(R"j({"uuid": 7})j");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "field not handled: uuid\n");
}

TEST_F(LayoutParser, MembersInFileOrderByKeyPrefix) {
  // Keys match by their beginning, so "widthPixels" sets the width. The two PiPs hold "group" and
  // "systemPip" in opposite orders, because members take effect in the order they are written.
  const mv_layout l = parse(R"j({
    "version": 200, "name": "x", "uuid": 7,
    "widthPixels": 1920, "height": 1080, "layout_uid": "lay",
    "scalerA": "480x270", "scalerB": "960x540plus-a-long-tail", "scalerC": "480x270",
    "use1v2PipNums": 1, "scalerAUsed": true, "scalerBUsed": false,
    "background": {"color": "rgba(1,2,3,1)"},
    "pip": [{"systemPip": "12", "group": "g", "x_pos": -20, "width": 100, "border": {"tally": 2, "lineWidth": 3,
             "color": "rgb(1,2,3)"}},
            {"group": "g", "systemPip": "12a", "scalerOffset": 5}],
    "label": [{"text": ["1", "2"], "font": 9, "width": 100, "x_pos": -1}, {"text": 5}],
    "border": [{"b_low": 4294967295, "b_width": 3, "x_pos": -3}, {"b_low": -7}]
  })j");
  EXPECT_EQ(l.width, 1920);
  EXPECT_EQ(l.height, 1080);
  EXPECT_EQ(l.layout_uid, "lay");
  // The text is cut to 15 characters.
  EXPECT_EQ(l.scalerB, "960x540plus-a-l");
  EXPECT_EQ(l.scalerC_width, 480);
  EXPECT_FALSE(l.use1v2PipNums);  // only JSON true
  EXPECT_TRUE(l.scalerAUsed);
  EXPECT_EQ(l.background, 0x010203FFu);
  EXPECT_EQ(l.bg_blue, 3);
  EXPECT_TRUE(log_.contains("field not handled: uuid"));
  ASSERT_EQ(l.pips.size(), 2u);
  EXPECT_EQ(l.pips[0].system_pip, -1);  // "group" after it resets it
  // Negative positions are clamped to 0, here from -20, and likewise for labels and borders below.
  EXPECT_EQ(l.pips[0].x, 0);
  EXPECT_EQ(l.pips[0].tally_id, -1);
  // The width of 100 and this padding add up to 192.
  EXPECT_EQ(l.pips[0].padding, 92);
  EXPECT_EQ(l.pips[0].border.line_width, 3);
  // Parsing leaves a PiP border's colour as RGBA; mv_cfg_process later turns it into ARGB.
  EXPECT_EQ(l.pips[0].border.color, 0x010203FFu);
  EXPECT_EQ(l.pips[1].system_pip, 12);
  EXPECT_EQ(l.pips[1].scaler_offset, 5);
  ASSERT_EQ(l.labels.size(), 2u);
  EXPECT_EQ(l.labels[0].lines, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(l.labels[0].font, "Vera/");
  EXPECT_EQ(l.labels[0].x, 0);
  EXPECT_EQ(l.labels[1].text, "");
  ASSERT_EQ(l.borders.size(), 2u);
  // The largest 32-bit value must survive without being squeezed through a signed int, while a
  // negative number becomes 0.
  EXPECT_EQ(l.borders[0].color, 0xFFFFFFFFu);
  EXPECT_EQ(l.borders[0].x, 0);
  EXPECT_EQ(l.borders[1].color, 0u);
}

TEST_F(LayoutParser, ANinthClockIsDropped) {
  std::string clocks;
  for (int i = 0; i < 9; ++i) clocks += std::string(i ? "," : "") + R"j({"uid": "c)j" + std::to_string(i) + R"j(", "sys_clock": 2.7})j";
  // The members after the clocks show that a full table does not end the parse: the width is still
  // taken, and a "clock2" that is no array leaves the eight clocks alone.
  const mv_layout l = parse(R"j({"clock": [)j" + clocks + R"j(], "width": 1280, "clock2": 5})j");
  ASSERT_EQ(l.clocks.size(), 8u);
  EXPECT_EQ(l.clocks[7].uid, "c7");
  // The fraction is dropped, so 2.7 selects clock 2.
  EXPECT_EQ(l.clocks[0].sys_clock, 2u);
  EXPECT_EQ(l.width, 1280);
  EXPECT_TRUE(log_.contains("Layout contains 8 clock items. Only 8 supported. "));
  EXPECT_TRUE(log_.contains("sys_clock = 2"));
  // A single object in place of the array yields no clock at all.
  EXPECT_TRUE(parse(R"j({"clock": {"uid": "x"}})j").clocks.empty());
}

TEST_F(LayoutParser, CaptionAndReplayBoxes) {
  // The first three captions each break one rule: no group, a uid that is a number, a group that
  // is a number. Each is left out with its own message, and the fourth must still be stored.
  const mv_layout l = parse(R"j({
    "caption": [{"uid": "a"}, {"uid": 5, "group": "p"}, {"uid": "b", "group": 1},
                {"uid": "c", "group": "p1", "numRows": 2, "captionFormat": "op47", "font_size": 30}],
    "vexlor": [{"group": "p"}, {"uid": "r", "group": "p2"}]
  })j");
  EXPECT_TRUE(log_.contains("Error parsing caption: group not found"));
  EXPECT_TRUE(log_.contains("Error parsing caption: uid is not string"));
  EXPECT_TRUE(log_.contains("Error parsing caption: group is not string"));
  EXPECT_TRUE(log_.contains("Error parsing vexlor: uid not found"));
  ASSERT_EQ(l.captions.size(), 1u);
  EXPECT_EQ(l.captions[0].uid, "c");
  EXPECT_EQ(l.captions[0].rows.size(), 2u);
  EXPECT_EQ(l.captions[0].caption_format, 3);
  EXPECT_EQ(l.captions[0].font_size, 30);
  ASSERT_EQ(l.vexlors.size(), 1u);
  // This box gives neither a row count nor a font size, so 5 rows and size 24 are the defaults.
  EXPECT_EQ(l.vexlors[0].rows.size(), 5u);
  EXPECT_EQ(l.vexlors[0].font_size, 24);
}

TEST_F(LayoutParser, TablesStopAtTheirCapacities) {
  std::string pips, dots;
  for (int i = 0; i < 130; ++i) pips += std::string(i ? "," : "") + R"j({"num": 1})j";
  for (int i = 0; i < 250; ++i) dots += std::string(i ? "," : "") + "{}";
  // "pip2" also matches the "pip" prefix and adds to the same table. That is already full with 100
  // entries, so all 130 of its PiPs are refused, after 30 from the first array.
  const mv_layout l = parse(R"j({"pip": [)j" + pips + R"j(], "tally_dot": [)j" + dots + R"j(], "pip2": [)j" + pips + "]}");
  EXPECT_EQ(l.pips.size(), 100u);
  EXPECT_EQ(l.tally_dots.size(), 200u);
  EXPECT_TRUE(log_.contains("layout holds 30 more PiPs than the 100 supported"));
  EXPECT_TRUE(log_.contains("layout holds 130 more PiPs"));
  EXPECT_TRUE(log_.contains("layout holds 50 more tally dots"));
}

}  // namespace
}  // namespace mvrender
