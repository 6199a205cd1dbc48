/*
 * Checks the step that completes a parsed layout: mv_cfg_process numbers the PiPs, joins labels to
 * meters, builds the border list and overlay indexes, and turns clocks into labels. The fixture's
 * process method parses JSON text and passes it on with a set of ClockHooks, whose callbacks write
 * into vectors that the tests read back. The width calculation for clocks, the label debug print
 * and the lowercase helper are called directly. The last fixture test runs the simulator's layout
 * files through the same path and checks how the results agree with one another.
 */
#include "multiviewer/tilecaster/render/LayoutProcessor.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <filesystem>
#include <memory>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/LayoutParser.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "multiviewer/tilecaster/render/testing/FontRoot.h"
#include "multiviewer/tilecaster/render/testing/Json.h"
#include "platform/Files.h"
#include "platform/testing/ScratchRoot.h"

namespace mvrender {
namespace {

using zorvix::testkit::LogCapture;

using testing::Json;
using testing::parseJson;

// The hooks capture this and append to the fixture's vectors. gtest builds a new fixture for each
// test, so records do not leak between tests, but a test that processes several layouts gathers
// them all unless it clears the vectors itself.
class LayoutProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 7);
    // A fatal failure here makes gtest skip the test body, so clock tests do not go on to measure
    // text without their fonts.
    ASSERT_TRUE(fonts_.ok()) << "Bitstream Vera fonts missing under " << testing::kHostVeraDir;
    ddr_map_init();
    hooks_.drop_pending = [this](int head) { dropped_.push_back(head); };
    // Of the twelve glyph addresses just the first is kept, which is enough to compare the binding
    // with the first label of its clock.
    hooks_.add = [this](int head, int label, const uint32_t glyphs[12], unsigned clock) {
      bindings_.push_back({head, label, glyphs[0], clock});
    };
    hooks_.upload = [this](int head, clock_alphanum&) { uploads_.push_back(head); };
  }
  // The result is returned unchecked because some layouts are meant to be refused with -1. The
  // head matters to tests that look at what the hooks were given.
  int process(const std::string& text, mv_layout* layout, int head = 0) {
    Json root(cJSON_Parse(text.c_str()));
    EXPECT_TRUE(root) << text;
    return mv_cfg_process(layout, head, root.get(), hooks_);
  }
  // Builds a JSON array of PiPs that have nothing but a size: {{960, 540}} becomes [{"width": 960,
  // "height": 540}].
  static std::string pipsOf(std::initializer_list<std::pair<int, int>> sizes) {
    std::string s;
    for (const auto& [w, h] : sizes)
      s += (s.empty() ? "" : ",") + std::string(R"j({"width": )j") + std::to_string(w) + R"j(, "height": )j" +
           std::to_string(h) + "}";
    return "[" + s + "]";
  }
  struct Binding {
    int head, label;
    uint32_t edgeGlyph;
    unsigned clock;
  };
  testing::FontRoot fonts_;
  LogCapture log_;
  ClockHooks hooks_;
  std::vector<int> dropped_, uploads_;
  std::vector<Binding> bindings_;
};

TEST_F(LayoutProcessor, PipNumbering) {
  struct Case {
    std::string extra;
    std::string pips;
    std::vector<int> numbers;
  };
  // In 1v2 mode the 960x540 PiP takes 65 and the smaller ones count from 1. With a scalerC, PiPs
  // of exactly that size share the number 124, and the remaining one starts at 1. With neither
  // setting the numbers follow file order.
  const Case cases[] = {
      {R"j("use1v2PipNums": true,)j", pipsOf({{960, 540}, {480, 270}, {640, 360}}), {65, 1, 2}},
      {R"j("scalerC": "480x270",)j", pipsOf({{480, 270}, {960, 540}, {480, 270}}), {124, 1, 124}},
      {"", pipsOf({{480, 270}, {960, 540}, {480, 270}}), {1, 2, 3}},
  };
  for (const Case& c : cases) {
    mv_layout l;
    ASSERT_EQ(process("{" + c.extra + R"j("pip": )j" + c.pips + "}", &l), 0);
    std::vector<int> numbers;
    for (const mv_pip& p : l.pips) numbers.push_back(p.display_num);
    EXPECT_EQ(numbers, c.numbers) << c.extra;
  }
  // 65 small PiPs would collide with the large ones' 65.
  std::string many;
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"j({"width": 100, "height": 100})j";
  mv_layout l;
  EXPECT_EQ(process(R"j({"use1v2PipNums": true, "pip": [)j" + many + "]}", &l), -1);
  EXPECT_TRUE(log_.contains("too many PiPs for 1v2 numbering"));
}

TEST_F(LayoutProcessor, UnassignedLabelsMeterLabelsAndColours) {
  mv_layout l;
  ASSERT_EQ(process(R"j({
    "audio_meter_settings": [
      {"type": "mono", "alert_seg": {"lo_color": "rgb(255,0,0)"}},
      {"type": "stereo-wide", "normal_seg": {"number_bars": 20, "hi_color": "rgb(0,0,255)"},
       "warning_seg": {"number_bars": 6}, "alert_seg": {"number_bars": 4, "lo_color": "rgb(255,255,255)"}}],
    "audio_meter": [{"uid": "meter1", "type": "stereo", "x_pos": 10, "y_pos": 20, "bar_width": 8,
                     "channel_space": 3},
                    {"uid": "meter2", "type": "none"}],
    "label": [
      {"group": "pipGroup", "text": "PiP Source Unassigned", "tally": 0, "type": "Static"},
      {"group": "pipGroup", "text": "PiP Source Unassigned (5)", "tally": 1},
      {"group": "pip1", "text": "PiP Source Unassigned", "type": 1},
      {"group": "meter1", "x_pos": 12, "y_pos": 200, "width": 40, "height": 16, "text": ["1", "2"]}]
  })j", &l), 0);
  // An unassigned text in "pipGroup" overrides the given type: 3 with tally 0 and 4 with tally 1,
  // even with "(5)" after the text. The third label has the same text in another group and keeps
  // its type 1.
  EXPECT_EQ(l.labels[0].type, 3);
  EXPECT_EQ(l.labels[1].type, 4);
  EXPECT_EQ(l.labels[2].type, 1);
  // This label's group is the uid of the first meter, so the two are merged. The label moves to
  // the meter's corner and grows down to its own old bottom edge: 200 + 16 - 20 = 196. Its
  // original height stays in file_height.
  const mv_label& ml = l.labels[3];
  EXPECT_EQ(ml.x, 10);
  EXPECT_EQ(ml.y, 20);
  EXPECT_EQ(ml.height, 196);
  EXPECT_EQ(ml.file_height, 16);
  EXPECT_EQ(ml.bar_width, 8);
  EXPECT_EQ(ml.channel_space, 3);
  // The meter in turn takes its width from the label, and its bars end where the label text began:
  // 200 - 20 = 180 rows.
  EXPECT_EQ(l.meters[0].width, 40);
  EXPECT_EQ(l.meters[0].bar_height, 180);

  // The sum of the three segments: 20 normal, 6 warning and 4 alert bars.
  EXPECT_EQ(l.meter_settings[1].total_bars, 30);
  // Each settings record owns six consecutive colours, so record 1 starts at 6. The meter's type
  // "stereo" finds the record named "stereo-wide", so the names need not be equal. A meter whose
  // type has no record keeps zeros.
  const int second[6] = {6, 7, 8, 9, 10, 11};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(l.meters[0].colour_index[i], second[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(l.meters[1].colour_index[i], 0);
  uint32_t w[2];
  pair_to_words(0xFFFF0000, 0xFFFF0000, w);
  // Within a record the order is alert, warning, normal, with lo before hi. Record 1 therefore has
  // its alert lo at 6 and its normal hi at 11, and index 12 stays empty because there is no third
  // record.
  EXPECT_EQ(l.colours[0][0], w[0]);  // record 0, alert lo
  EXPECT_EQ(l.colours[28][0], w[0]);  // fixed red
  pair_to_words(0xFFFFFFFF, 0xFFFFFFFF, w);
  EXPECT_EQ(l.colours[6][1], w[1]);  // record 1, alert lo
  pair_to_words(0xFF0000FF, 0xFF0000FF, w);
  EXPECT_EQ(l.colours[11][0], w[0]);  // record 1, normal hi
  EXPECT_EQ(l.colours[12][0], 0u);
}

TEST_F(LayoutProcessor, BordersAndTallyDotsNeverShareAnIndex) {
  mv_layout l;
  ASSERT_EQ(process(R"j({
    "border": [{"x_pos": 5, "b_width": 1}],
    "pip": [{"x_pos": 1, "width": 10, "height": 10, "border": {"tally": 1, "lineWidth": 2,
             "color": "rgba(1,2,3,1)"}}, {"x_pos": 2}],
    "tally_dot": [{}, {}]
  })j", &l), 0);
  // PiP borders come first, one per PiP even when it has no "border" member, and the layout's own
  // borders follow. That is why the border at x 5, written first in the JSON, ends up last.
  ASSERT_EQ(l.borders.size(), 3u);
  EXPECT_EQ(l.borders[0].x, 1);
  EXPECT_EQ(l.borders[0].line_width, 2);
  EXPECT_EQ(l.borders[0].tally, 1);
  EXPECT_EQ(l.borders[0].color, 0xFF010203u);
  EXPECT_EQ(l.borders[1].x, 2);
  EXPECT_EQ(l.borders[2].x, 5);
  // Overlay indexes count from 1 and run through the borders before the dots: borders take 1 to 3,
  // dots 4 and 5.
  EXPECT_EQ(l.tally_dots[0].overlay_index, 4);
  EXPECT_EQ(l.tally_dots[1].overlay_index, 5);
}

TEST_F(LayoutProcessor, ClockWidths) {
  struct Case {
    int digit, colon, W;
    int result, left, right, T;
  };
  // The text is six digits and two colons: 6 * 20 + 2 * 8 = 136. An odd digit width is rounded up
  // to even, so 21 counts as 22 and gives 148. The rest is split into even side widths, with the
  // larger on the right: 290 - 136 = 154 becomes 76 and 78. A side is at least 2 wide, and text
  // wider than W returns -1.
  const Case cases[] = {
      {20, 8, 300, 0, 82, 82, 136}, {20, 8, 290, 0, 76, 78, 136}, {20, 8, 137, 0, 2, 2, 136},
      {21, 8, 300, 0, 76, 76, 148}, {20, 8, 100, -1, 2, 2, 136},
  };
  for (const Case& c : cases) {
    int widths[10];
    EXPECT_EQ(clock_text_widths(c.digit, c.colon, c.W, widths), c.result) << c.W;
    // The sum covers the eight characters without the two side cells.
    EXPECT_EQ(sum_clock_widths(widths), c.T) << c.W;
    EXPECT_EQ(widths[0], c.left) << c.W;
    EXPECT_EQ(widths[9], c.right) << c.W;
    EXPECT_EQ(widths[3], c.colon);
  }
}

TEST_F(LayoutProcessor, ClocksBecomeTenLabelsBoundToTheirSystemClock) {
  mv_layout l;
  ASSERT_EQ(process(R"j({"label": [{"text": "x", "width": 10}],
    "clock": [{"uid": "c1", "x_pos": 100, "y_pos": 50, "width": 400, "height": 48, "font_size": 30,
               "color": "rgba(255,0,0,0.5)", "sys_clock": 3},
              {"uid": "c2", "x_pos": 0, "y_pos": 0, "width": 60, "height": 40, "font_size": 40,
               "color": "rgb(255,255,255)", "sys_clock": 4}]})j", &l, 7), 0);
  // One plain label plus ten for each of the two clocks. The clock labels are appended, so the
  // first clock starts at index 1 and the second at 11.
  ASSERT_EQ(l.labels.size(), 21u);
  // Pending work for the head is dropped once per layout, while binding and upload happen once per
  // clock.
  EXPECT_EQ(dropped_, std::vector<int>{7});
  ASSERT_EQ(bindings_.size(), 2u);
  EXPECT_EQ(bindings_[0].label, 1);
  EXPECT_EQ(bindings_[0].clock, 3u);
  EXPECT_EQ(bindings_[1].label, 11);
  EXPECT_EQ(uploads_, (std::vector<int>{7, 7}));
  // The ten cells must join without a gap and fill the clock's width exactly, so the walk from 100
  // has to finish at 500.
  int x = 100;
  for (int v = 0; v < 10; ++v) {
    const mv_label& c = l.labels[1 + static_cast<size_t>(v)];
    EXPECT_EQ(c.char_index, v + 1);
    EXPECT_EQ(c.type, 7);
    EXPECT_EQ(c.group, "c1");
    EXPECT_EQ(c.x, x);
    EXPECT_EQ(c.padding, row_padding(c.width));
    // Cells 0 and 9 are the blank margins beside the time. They keep white chroma, while the eight
    // characters take the clock's red and a key of four times its alpha, 0.5 being stored as 127.
    const bool edge = v == 0 || v == 9;
    EXPECT_EQ(c.key_level, edge ? 127 : 4 * 127);
    EXPECT_EQ(c.chroma, edge ? chroma_word(255, 255, 255) : chroma_word(255, 0, 0));
    x += c.width;
  }
  EXPECT_EQ(x, 500);
  EXPECT_EQ(bindings_[0].edgeGlyph, l.labels[1].glyphs->address[0]);
  // The narrow clock is drawn one size smaller, and says so.
  EXPECT_LT(l.labels[11].font_size, 40);
  EXPECT_TRUE(log_.contains("clock text at fontsize=40 too wide")) << "no fitting logged";
}

TEST_F(LayoutProcessor, AClockThatDoesNotFitTheLabelTableIsSkipped) {
  std::string labels;
  for (int i = 0; i < 1000; ++i) labels += std::string(i ? "," : "") + "{}";
  mv_layout l;
  // The label table holds 1007 entries, so 1000 labels leave 7. A clock needs all ten of its cells
  // or is left out whole, without a hook binding, and the layout itself still succeeds.
  ASSERT_EQ(process(R"j({"label": [)j" + labels + R"j(], "clock": [{"uid": "late", "width": 300, "height": 40,
    "font_size": 20}]})j", &l), 0);
  EXPECT_EQ(l.labels.size(), 1000u);
  EXPECT_TRUE(bindings_.empty());
  EXPECT_TRUE(log_.contains("clock late needs 10 labels, 7 of 1007 left"));
}

TEST_F(LayoutProcessor, AClockWithoutWidthIsNotShownAndTheRestIs) {
  // A width of none or less leaves nothing to scale the digits to (a font
  // of "0" measured nothing wide divided by it once made an infinite size).
  for (const char* width : {"0", "-40"}) {
    SCOPED_TRACE(width);
    // Both widths run in the same fixture, so the binding of the previous round has to go before
    // the count below.
    bindings_.clear();
    mv_layout l;
    ASSERT_EQ(process(std::string(R"j({"clock": [{"uid": "bad", "width": )j") + width +
                          R"j(, "height": 40, "font_size": 0, "sys_clock": 1},
               {"uid": "good", "width": 300, "height": 40, "font_size": 20, "sys_clock": 2}]})j",
                      &l),
              0);
    EXPECT_EQ(l.labels.size(), 10u);
    ASSERT_EQ(bindings_.size(), 1u);
    EXPECT_EQ(bindings_[0].clock, 2u);
    EXPECT_TRUE(log_.contains(std::string("clock bad has a width of ") + width + "; not shown"));
  }
}

TEST_F(LayoutProcessor, DebugPrintLabelLogsAClockCharacterFieldByField) {
  mv_label l;
  l.char_index = 3;
  l.group = "clock1";
  l.type = 7;
  l.x = 10;
  l.y = 20;
  l.padding = 66;
  l.width = 30;
  l.height = 40;
  l.font_size = 36;
  l.background = 0x0000007F;
  l.color = 0xFFFFFFFF;
  // Drops whatever was logged earlier, because the number of lines is checked exactly.
  log_.clear();
  debug_print_label(l, 2);
  const std::vector<std::string> lines = log_.lines();
  const std::vector<std::string> want = {"clock ID 3",        "clock group clock1",      "clock type 7",
                                         "clock x = 10",      "clock y = 20",            "clock pad = 66",
                                         "clock width = 30",  "clock height = 40",       "clock font_size = 36",
                                         "clock bkgd_color = 0x0000007F", "clock text_color = 0xFFFFFFFF"};
  // A heading line comes before the eleven fields. The heading carries the number passed as the
  // second argument, while "clock ID" is the label's own char_index, hence 2 and 3.
  ASSERT_EQ(lines.size(), want.size() + 1) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("debug_print_label - line "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("<<<<<>>>>>  clock 2"), std::string::npos) << lines[0];
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NE(lines[i + 1].find(want[i]), std::string::npos) << lines[i + 1];
}

TEST(LowercaseInPlace, LowersTheTextAndGivesItsLength) {
  // An array and not a pointer to a literal, since the function writes into the text.
  char mixed[] = "MiXeD Case 12:AB";
  EXPECT_EQ(lowercase_in_place(mixed), 16u);
  EXPECT_STREQ(mixed, "mixed case 12:ab");
  char empty[] = "";
  EXPECT_EQ(lowercase_in_place(empty), 0u);
  EXPECT_EQ(lowercase_in_place(nullptr), 0u);
}

TEST_F(LayoutProcessor, TheSimulatorsLayoutsParseAndProcess) {
  const std::string dir = std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts";
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".lay") continue;
    ++count;
    const auto text = zorvix::readWholeFile(entry.path().string());
    ASSERT_TRUE(text) << entry.path();
    mv_layout l;
    ASSERT_EQ(process(*text, &l), 0) << entry.path();
    EXPECT_EQ(l.width, 1920) << entry.path();
    EXPECT_FALSE(l.pips.empty()) << entry.path();
    // Every PiP must have exactly the size of scalerA or scalerB, compared as text such as
    // "960x540".
    for (const mv_pip& p : l.pips) {
      const bool a = l.scalerA == std::to_string(p.width) + "x" + std::to_string(p.height);
      const bool b = l.scalerB == std::to_string(p.width) + "x" + std::to_string(p.height);
      EXPECT_TRUE(a || b) << entry.path() << " PiP " << p.uid << " fits no scaler";
    }
    const std::string name = entry.path().filename().string();
    if (name == "sixteen.lay") {
      EXPECT_EQ(l.pips.size(), 16u);
      // Sixteen PiP borders and one of the layout's own make 17, so the first tally dot gets index
      // 18.
      EXPECT_EQ(l.borders.size(), 17u);
      EXPECT_EQ(l.tally_dots.front().overlay_index, 18);
      EXPECT_EQ(l.clocks.size(), 1u);
      EXPECT_EQ(l.meters.front().colour_index[5], 5);
      // Clock cells are appended after the other labels, so the last label is the tenth cell of
      // the clock.
      EXPECT_EQ(l.labels.back().char_index, 10);
    }
    if (name == "captions.lay") {
      EXPECT_EQ(l.captions.size(), 3u);
      EXPECT_EQ(l.vexlors.size(), 1u);
    }
    if (name == "onetwo.lay") {
      EXPECT_EQ(l.pips[0].display_num, 65);
    }
  }
  // Keeps the test from passing without having checked anything if the directory holds no layout
  // files.
  EXPECT_GE(count, 5u);
}

}  // namespace
}  // namespace mvrender
