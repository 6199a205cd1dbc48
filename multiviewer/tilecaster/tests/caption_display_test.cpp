// Captions and replay status drawn on head 0 through the link daemon: the
// captions fixture is shown on a simulated frame, the listeners get caption
// windows and replay-status events, and the head's picture is decoded back
// from the board store and DDR the daemon wrote (headshot's decoder).
#include "multiviewer/tilecaster/CaptionDisplay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/HeadPlanes.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/OverlayPlanes.h"
#include "multiviewer/tilecaster/render/TextRender.h"
#include "multiviewer/tilecaster/render/testing/FontRoot.h"
#include "multiviewer/tilecaster/testing/ControllerRig.h"
#include "multiviewer/tilecaster/testing/SimulatedHead.h"
#include "sim/headshot/HeadDecoder.h"

namespace {

using namespace tilecaster;
using multiview::CaptionRow;
using multiview::CaptionWindow;
using multiview::VexlorChangeEvent;
using multiview::VexlorEventKind;
using multiview::VexlorRecord;
using multiview::WindowChangeEvent;
using zorvix::sim::headshot::HeadPicture;

using tilecaster::testing::pixelsOf;
using tilecaster::testing::Rect;

// The fixture's boxes: caption box 0 (three rows of 40) and the replay box
// (five rows of 40).
constexpr Rect kCaptionBox{40, 380, 880, 120};
constexpr Rect kReplayBox{1000, 600, 400, 200};

// Multiplies before dividing, so a box height that does not divide evenly loses less than a pixel
// per row start. Row 2 of 3 in the caption box starts at 380 + 2 * 120 / 3 = 460 and is 40 high.
Rect rowOf(const Rect& box, int row, int rows) { return {box.x, box.y + row * box.h / rows, box.w, box.h / rows}; }

// How far right the text of a row reaches: 0 when nothing is lit.
int litReach(const HeadPicture& p, const Rect& r) {
  // Keeps the rightmost pixel with luma above 160 on any line of the row. The + 1 turns an offset
  // into a width, so a pixel lit in the first column gives 1 and 0 stays free to mean an empty
  // row.
  int reach = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x)
      if (zorvix::sim::headshot::lumaOf(p.at(x, y)) > 160) reach = std::max(reach, x - r.x + 1);
  return reach;
}

// Numbers the rows 0, 1, 2 in the order of the texts; an empty list gives a window without rows,
// as the clear and roll-up events use. The depth matters to the tests only for roll-ups.
CaptionWindow window(WindowChangeEvent event, const std::vector<std::string>& texts, int rollUpRows = 0) {
  CaptionWindow w;
  w.id = 1;
  w.event = event;
  for (size_t i = 0; i < texts.size(); ++i) w.rows.push_back(CaptionRow{static_cast<int32_t>(i), 0, texts[i]});
  w.rollUpRows = rollUpRows;
  return w;
}

// The title must fit in the record's title array, because the copy takes its length from the
// string alone. Timecodes are stored frames first and hours last, so {4, 0, 3, 2, 1} puts hour 1
// in the last element; the second element is not one of the displayed pairs.
VexlorRecord record(const std::string& title, uint16_t b, uint16_t c) {
  VexlorRecord r;
  std::copy(title.begin(), title.end(), r.title.begin());
  r.timecode1 = {4, 0, 3, 2, 1};  // 01:02:03:04
  r.timecode3 = {99, 0, 59, 59, 59};
  r.timecode4 = {0, 0, 0, 0, 0};
  r.numberB = b;
  r.numberC = c;
  return r;
}

// The tests call show() first, then feed events to a listener and compare three things: the box
// rows kept in the layout, the object words in the board store and the decoded picture.
class CaptionDisplayOnAHead : public tilecaster::testing::SimulatedHeadTest {
 protected:
  // Writes the fixture with its replay box given `rows` rows, as `name`.
  void writeCaptionsWithReplayRows(const std::string& name, int rows) {
    std::string text = root.read(std::string(kLayoutDir) + "/captions.lay");
    const std::string from = "\"numRows\": 5";
    const size_t at = text.find(from);
    // An ASSERT in a helper only returns from the helper. If the row count is not found, the test
    // is marked as failed but its body goes on without the new file.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), "\"numRows\": " + std::to_string(rows));
    ASSERT_GT(layout_write_file(nullptr, name, text), 0);
  }
  // Looks up the active layout on each call, so it follows a later show(). It can be used only
  // once a layout is active.
  mvrender::mv_layout& layout() { return *mvc().mvl[0].active; }
  mvrender::mv_caption_box& captionBox() { return layout().captions[0]; }
  mvrender::mv_vexlor_box& replayBox() { return layout().vexlors[0]; }

  // The lit reach of each caption row.
  std::vector<int> captionReaches() {
    // One picture serves all three rows, so their reaches describe the same moment.
    const HeadPicture p = picture();
    std::vector<int> out;
    for (int r = 0; r < 3; ++r) out.push_back(litReach(p, rowOf(kCaptionBox, r, 3)));
    return out;
  }
  // Head 0's object word at `address` (lane 1, device 0).
  uint32_t objectWord(uint32_t address) { return word(1, 0, kBlockObjectWords, address); }
  // The width `text` takes in caption box 0's font.
  int textWidth(const std::string& text) {
    // Renders with the box's own font and size, so the expected width follows the fixture if its
    // font changes.
    return mvrender::image_width(mvrender::render_text(captionBox().font, captionBox().font_size, text));
  }

  // Whether each row's reach matches its expected text ("" for nothing lit).
  void expectRows(const std::vector<std::string>& texts) {
    // Texts are told apart by their width alone, and two texts of equal width would both pass.
    // That is why the tests use strings of different lengths, from "1" to "55555".
    const std::vector<int> reaches = captionReaches();
    ASSERT_EQ(reaches.size(), texts.size());
    for (size_t r = 0; r < texts.size(); ++r) {
      if (texts[r].empty()) {
        EXPECT_EQ(reaches[r], 0) << "row " << r;
      } else {
        // The 6 pixels of tolerance are needed because the reach counts only bright pixels, while
        // the rendered width is that of the whole image.
        EXPECT_NEAR(reaches[r], textWidth(texts[r]), 6) << "row " << r << " should show " << texts[r];
      }
    }
  }
};

TEST_F(CaptionDisplayOnAHead, UpdateAllFillsTheRowsFromTheBottom) {
  show("captions.lay");
  auto listener = captionWindowListener(0, 0);
  // Starts from hidden rows, so the first case cannot pass on what the layout itself put in the
  // box.
  listener({window(WindowChangeEvent::Clear, {})});
  struct Case {
    std::vector<CaptionWindow> windows;
    std::vector<std::string> shown;
  };
  // The three box rows take the last three texts of all windows joined in order. One text leaves
  // two empty rows above it, and five texts drop "1" and "22".
  const Case cases[] = {
      {{window(WindowChangeEvent::UpdateAll, {"1"})}, {"", "", "1"}},
      {{window(WindowChangeEvent::UpdateAll, {"1", "22", "333", "4444", "55555"})}, {"333", "4444", "55555"}},
      // A second window tops up a first that has fewer rows than the box.
      {{window(WindowChangeEvent::UpdateAll, {"22"}), window(WindowChangeEvent::UpdateAll, {"4444", "1"})},
       {"22", "4444", "1"}},
      // An empty row hides its object.
      {{window(WindowChangeEvent::UpdateAll, {"333", "", "1"})}, {"333", "", "1"}},
  };
  for (const Case& c : cases) {
    // The cases run on the same box without a clear between them, so each one must also remove
    // what the one before it left.
    listener(c.windows);
    expectRows(c.shown);
  }
  // Hiding a row does not give up its bitmap: the row keeps its display word, and only its object
  // is pointed at the layout's blank address.
  for (size_t r = 0; r < 3; ++r) {
    const mvrender::mv_box_row& row = captionBox().rows[r];
    EXPECT_EQ(objectWord(row.address), row.hidden ? layout().blank_address : row.display) << "row " << r;
  }
  // Rests on the last case, whose middle text is empty. A case added after it would change which
  // row is hidden.
  EXPECT_EQ(captionBox().rows[1].hidden, 1);

  // A clear hides every row.
  listener({window(WindowChangeEvent::Clear, {})});
  expectRows({"", "", ""});
  // Checks the object words as well as the picture, since a bitmap without bright pixels would
  // look the same as a hidden row.
  for (const mvrender::mv_box_row& row : captionBox().rows) EXPECT_EQ(objectWord(row.address), layout().blank_address);
}

TEST_F(CaptionDisplayOnAHead, RollUpMovesDisplayWordsAndDrawsNothing) {
  show("captions.lay");
  auto listener = captionWindowListener(0, 0);
  listener({window(WindowChangeEvent::UpdateAll, {"1", "22", "333"})});
  // A copy, because the roll-up changes the box rows in place and the old display words are needed
  // for comparison.
  const std::vector<mvrender::mv_box_row> before = captionBox().rows;

  // With depth 2 of 3 rows the visible part begins at row 3 - 2 = 1. Row 0 is hidden, row 1 takes
  // over the bitmap of row 2, and row 2 gets the old bitmap of row 1 and stays hidden until new
  // text arrives.
  listener({window(WindowChangeEvent::RollUpCarriageReturn, {}, 2)});
  // A reference this time, so the checks after the bottom-row update see the current rows.
  const std::vector<mvrender::mv_box_row>& after = captionBox().rows;
  EXPECT_EQ(after[0].hidden, 1);
  EXPECT_EQ(after[1].display, before[2].display);
  EXPECT_EQ(after[1].hidden, 0);
  // The display words are exchanged and not copied. If both rows held the same word, drawing the
  // next bottom row would overwrite the text that has just moved up.
  EXPECT_EQ(after[2].display, before[1].display);
  EXPECT_EQ(after[2].hidden, 1);
  EXPECT_EQ(objectWord(after[0].address), layout().blank_address);
  EXPECT_EQ(objectWord(after[1].address), before[2].display);
  EXPECT_EQ(objectWord(after[2].address), layout().blank_address);
  expectRows({"", "333", ""});

  // The new bottom row draws into the bitmap that scrolled off.
  listener({window(WindowChangeEvent::UpdateBottomRow, {"4444"})});
  // The object of row 2 now points at the bitmap that held "22", and "333" one row up is
  // untouched.
  EXPECT_EQ(objectWord(after[2].address), before[1].display);
  expectRows({"", "333", "4444"});

  // A roll-up without a depth is refused with the error lines.
  zorvix::testkit::LogCapture log;
  // Depth 0 gives a visible begin of 3 - 0 = 3, which is past the last row, 2. The event is
  // dropped before any row moves, so the rows keep their texts.
  listener({window(WindowChangeEvent::RollUpCarriageReturn, {}, 0)});
  EXPECT_TRUE(log.contains("row calculation error: visibleBegin:3"));
  EXPECT_TRUE(log.contains("caption.rows.size():3"));
  expectRows({"", "333", "4444"});
}

TEST_F(CaptionDisplayOnAHead, EmptyBottomRowChangesNothingAndSingleRowsStayInTheBox) {
  show("captions.lay");
  auto listener = captionWindowListener(0, 0);
  listener({window(WindowChangeEvent::UpdateAll, {"1", "22", "333"})});
  // Compares whole pixels here, since a redraw with a text of the same width would not show in the
  // row reaches.
  const std::vector<uint32_t> shown = pixelsOf(picture(), kCaptionBox);
  listener({window(WindowChangeEvent::UpdateBottomRow, {""})});
  listener({window(WindowChangeEvent::NoChange, {"55555"})});
  // A call with no windows at all must be accepted too.
  listener({});
  CaptionWindow outside = window(WindowChangeEvent::UpdateSingleRow, {"55555"});
  // Tries the first index past the box, a negative one and one far outside. None of them may be
  // clamped to a valid row, which would draw "55555" there.
  for (const int row : {3, -1, 1000}) {
    outside.rows[0].row = row;
    listener({outside});
  }
  EXPECT_EQ(pixelsOf(picture(), kCaptionBox), shown);

  CaptionWindow single = window(WindowChangeEvent::UpdateSingleRow, {"4444"});
  single.rows[0].row = 0;
  listener({single});
  // Only the addressed row changes; its neighbours keep the texts of the earlier full update.
  expectRows({"4444", "22", "333"});
}

TEST_F(CaptionDisplayOnAHead, AReplayUpdateRewritesOnlyWhatChanged) {
  show("captions.lay");
  const mvrender::mv_vexlor_box& box = replayBox();
  const std::vector<uint16_t>& cells = layout().vexlor_cells[0];
  const std::vector<uint32_t>& glyphs = layout().vexlor_glyphs[0];
  const uint32_t blank = layout().blank_address;
  auto listener = vexlorListener(0, 0);
  // A default-constructed event acts as a clear, which brings the box to a known state before the
  // first update.
  listener(VexlorChangeEvent{});

  const VexlorRecord none;
  const VexlorRecord first = record("REPLAY", 1, 5);
  // The event carries the new record and the one before it. What gets written follows from the
  // difference between the two, so the first update is compared with an empty record.
  listener(VexlorChangeEvent{VexlorEventKind::Update, &first, &none});
  HeadPicture p = picture();
  const int counterReach = litReach(p, rowOf(kReplayBox, 2, 5));
  EXPECT_GT(litReach(p, rowOf(kReplayBox, 0, 5)), 0) << "the title";
  EXPECT_GT(counterReach, 0);
  EXPECT_GT(litReach(p, rowOf(kReplayBox, 1, 5)), 0) << "timecode 1";
  // Glyphs 0 to 59 serve hours, minutes and seconds, and the frame glyphs start at 60. 01:02:03:04
  // therefore needs glyphs 1, 2, 3 and 64.
  const std::vector<uint32_t> timecode1{glyphs[1], glyphs[2], glyphs[3], glyphs[60 + 4]};
  for (size_t c = 0; c < 4; ++c) EXPECT_EQ(objectWord(cells[c]), timecode1[c]) << "cell " << c;
  // Cells come in groups of four, so cell 11 holds the frames of the third group. Its value 99
  // uses glyph 159, the highest frame glyph.
  EXPECT_EQ(objectWord(cells[11]), glyphs[60 + 99]);
  for (const size_t row : {0u, 1u, 2u, 3u, 4u}) EXPECT_EQ(box.rows[row].hidden, 0) << "row " << row;

  // Take the title and timecode 1 off behind the listener's back: only the
  // counter may be written again.
  ASSERT_TRUE(store.write({1, 0, kBlockObjectWords, box.rows[0].address}, blank));
  ASSERT_TRUE(store.write({1, 0, kBlockObjectWords, cells[0]}, blank));
  // Differs from the first record only in number C, 5 against 125.
  const VexlorRecord second = record("REPLAY", 1, 125);
  listener(VexlorChangeEvent{VexlorEventKind::Update, &second, &first});
  p = picture();
  // Still blank, so the unchanged title was not written again, although the event carries it in
  // full.
  EXPECT_EQ(objectWord(box.rows[0].address), blank);
  EXPECT_EQ(objectWord(cells[0]), blank);
  EXPECT_EQ(litReach(p, rowOf(kReplayBox, 0, 5)), 0);
  EXPECT_GT(litReach(p, rowOf(kReplayBox, 2, 5)), counterReach) << "1of125 is wider than 1of5";
}

TEST_F(CaptionDisplayOnAHead, TimecodesPastTheGlyphTablesShowTheBlankObject) {
  show("captions.lay");
  const std::vector<uint16_t>& cells = layout().vexlor_cells[0];
  const std::vector<uint32_t>& glyphs = layout().vexlor_glyphs[0];
  const uint32_t blank = layout().blank_address;
  auto listener = vexlorListener(0, 0);
  const VexlorRecord none;
  VexlorRecord r = record("X", 1, 1);
  // 60 is the first value past the 0 to 59 glyphs and 100 the first past the 100 frame glyphs.
  // Seconds 0 stays valid, which shows that each cell is judged by itself.
  r.timecode1 = {100, 1, 0, 60, 60};  // hours 60, minutes 60, seconds 0, frames 100
  r.timecode4 = {127, 1, 59, 255, 255};
  listener(VexlorChangeEvent{VexlorEventKind::Update, &r, &none});
  // The order is hours, minutes, seconds, frames for each timecode. The second group comes from
  // timecode 4, where only the seconds, 59, have a glyph.
  const std::vector<uint32_t> expected{blank, blank, glyphs[0], blank, blank, blank, glyphs[59], blank};
  for (size_t c = 0; c < expected.size(); ++c) EXPECT_EQ(objectWord(cells[c]), expected[c]) << "cell " << c;
}

TEST_F(CaptionDisplayOnAHead, AReplayClearNeedsFiveRows) {
  writeCaptionsWithReplayRows("replay4.lay", 4);
  struct Case {
    const char* layout;
    bool cleared;
  };
  for (const Case c : {Case{"captions.lay", true}, Case{"replay4.lay", false}}) {
    SCOPED_TRACE(c.layout);
    show(c.layout);
    const std::vector<uint16_t>& cells = layout().vexlor_cells[0];
    const std::vector<uint32_t>& glyphs = layout().vexlor_glyphs[0];
    const uint32_t blank = layout().blank_address;
    // Shows all rows first, so that a clear that ran (1) and one that was skipped (0) leave
    // different flags.
    for (mvrender::mv_box_row& row : replayBox().rows) row.hidden = 0;
    vexlorListener(0, 0)(VexlorChangeEvent{});
    ASSERT_GE(cells.size(), 8u);
    for (size_t k = 0; k < 8; ++k)
      EXPECT_EQ(objectWord(cells[k]), c.cleared ? glyphs[k % 4 == 3 ? 60 : 0] : blank) << "cell " << k;
    for (const mvrender::mv_box_row& row : replayBox().rows) EXPECT_EQ(row.hidden, c.cleared ? 1 : 0);
    // Divides by the actual number of rows: the timecode row is 40 pixels high with five rows and
    // 50 with four.
    const int zeros = litReach(picture(), rowOf(kReplayBox, 1, static_cast<int>(replayBox().rows.size())));
    if (c.cleared) {
      EXPECT_GT(zeros, 0) << "00:00:00:00";
    } else {
      EXPECT_EQ(zeros, 0);
    }
  }
}

TEST_F(CaptionDisplayOnAHead, SubscriptionsFollowTheFormatAndEndWithTheirLayout) {
  show("captions.lay");
  auto consumer = std::make_shared<multiview::CaptionConsumer>(1, nullptr);
  // Box 0 is CEA-608, box 1 CEA-708.
  multiview::CaptionSubscription box0 = subscribeCaptionBox(*consumer, 0, 0);
  multiview::CaptionSubscription box1 = subscribeCaptionBox(*consumer, 0, 1);
  multiview::CaptionSubscription replay = subscribeReplayBox(*consumer, 0, 0);
  // An index that cannot be served is reported by an exception and not by an empty subscription.
  EXPECT_THROW(subscribeCaptionBox(*consumer, 0, 3), std::runtime_error);
  EXPECT_THROW(subscribeReplayBox(*consumer, 5, 0), std::runtime_error);
  EXPECT_TRUE(consumer->hasListeners(multiview::CaptionList::Cea608));
  EXPECT_TRUE(consumer->hasListeners(multiview::CaptionList::Cea708));
  EXPECT_FALSE(consumer->hasListeners(multiview::CaptionList::Op47));

  const Rect cea708Box{1000, 380, 880, 120};
  // Taken before the report, to prove that CEA-608 text does not leak into the neighbouring box.
  const std::vector<uint32_t> empty708 = pixelsOf(picture(), cea708Box);
  consumer->report(multiview::CaptionList::Cea608, {window(WindowChangeEvent::UpdateAll, {"55555"})}, "test");
  expectRows({"", "", "55555"});
  EXPECT_EQ(pixelsOf(picture(), cea708Box), empty708) << "the CEA-708 box stays empty";
  clearCaptionBox(0, 0);
  expectRows({"", "", ""});

  // The same layout shown again: the old subscription draws nothing.
  show("captions.lay", 1);
  // The reference picture is taken after the layout is shown again, so only the report that
  // follows could make a difference.
  const std::vector<uint32_t> shown = pixelsOf(picture(), kCaptionBox);
  consumer->report(multiview::CaptionList::Cea608, {window(WindowChangeEvent::UpdateAll, {"55555"})}, "test");
  EXPECT_EQ(pixelsOf(picture(), kCaptionBox), shown);
  // Subscribing again ties box 0 to the layout now shown, and captions appear again.
  box0 = subscribeCaptionBox(*consumer, 0, 0);
  consumer->report(multiview::CaptionList::Cea608, {window(WindowChangeEvent::UpdateAll, {"1"})}, "test");
  expectRows({"", "", "1"});

  // A replay-status packet reaches the replay box through its subscription.
  replay = subscribeReplayBox(*consumer, 0, 0);
  clearReplayBox(0, 0);
  std::vector<uint8_t> packet(VexlorRecord::kPacketBytes, 0);
  const std::string title = "CAM 2 REPLAY";
  std::copy(title.begin(), title.end(), packet.begin());
  // In the packet the order is hours, minutes, seconds, frames, the reverse of the record's array.
  // The checks below expect hour 10 in cell 0 and frame 12, glyph 72, in cell 3.
  const uint8_t timecode1[4] = {10, 20, 30, 12};
  std::copy(timecode1, timecode1 + 4, packet.begin() + 36);
  packet[51] = 3;  // number B
  packet[89] = 7;  // number C
  ASSERT_EQ(consumer->handleVexlor(packet), 1);
  // Has to come before the object words are read, so that the reported status has been handed on.
  consumer->flush();
  const std::vector<uint16_t>& cells = layout().vexlor_cells[0];
  const std::vector<uint32_t>& glyphs = layout().vexlor_glyphs[0];
  EXPECT_EQ(objectWord(cells[0]), glyphs[10]);
  EXPECT_EQ(objectWord(cells[3]), glyphs[60 + 12]);
  const HeadPicture p = picture();
  for (const int row : {0, 1, 2}) EXPECT_GT(litReach(p, rowOf(kReplayBox, row, 5)), 0) << "replay row " << row;

  // The picture with the caption and the replay status for a person to look at.
  std::string error;
  const std::string kept = std::string(ZORVIX_BINARY_DIR) + "/multiviewer/tilecaster/captions-head0.png";
  EXPECT_TRUE(zorvix::sim::headshot::writePng(p, kept, &error)) << error;
}

// The same listeners over a recording link, for what a picture cannot
// show: how many writes scrolling and clearing take.
class CaptionDisplayWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 4);
    ASSERT_TRUE(fonts_.ok()) << "Bitstream Vera fonts missing";
    const std::string dir = fonts_.root().path(kLayoutDir);
    zorvix::testkit::makeDirs(dir);
    std::filesystem::copy_file(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/captions.lay", dir + "/captions.lay");
    // The controller state is global, so it is reset before the fixture fills in what the layout
    // needs, and again in TearDown for the next test.
    mvc_reset();
    mvrender::ddr_map_init();
    link_.skipPauses();
    mvc().bus.state = 2;
    mvc().mvg.applied.scaler_a = 8;
    mvc().mvg.applied.scaler_b = 4;
    mvc().mvl[0].present = 1;
    mvc().mvl[0].used_as_source = true;
    link_.lean = true;
    link_.script(1, 0, 5, 783, {0x410});
    // Loading only makes the layout pending. It becomes the active one through the activate flag
    // and testAndActivateLayout(), in that order.
    ASSERT_TRUE(load_pending_layout(0, "captions.lay", -1, false));
    mvc().mvl[0].activate = 1;
    ASSERT_EQ(testAndActivateLayout(0, 0), 1);
    // Drops the transfers of the activation, so the tests count only those their own events cause.
    link_.clear();
  }
  void TearDown() override {
    mvc_reset();
  }
  std::vector<zorvix::cardtest::Transfer> writes() const {
    std::vector<zorvix::cardtest::Transfer> out;
    // Reads are left out, and the writes keep the order in which they went over the link.
    for (const auto& t : link_.transfers)
      if (t.write) out.push_back(t);
    return out;
  }
  mvrender::mv_layout& layout() { return *mvc().mvl[0].active; }

  mvrender::testing::FontRoot fonts_;
  zorvix::cardtest::RecordingLink link_;
};

TEST_F(CaptionDisplayWrites, ScrollingAndClearingAreOneObjectWriteEach) {
  auto listener = captionWindowListener(0, 0);
  listener({window(WindowChangeEvent::UpdateAll, {"1", "22", "333"})});
  const mvrender::mv_caption_box& box = layout().captions[0];
  const uint32_t blank = layout().blank_address;
  struct Case {
    CaptionWindow window;
    std::vector<uint32_t> words;  // of the one write, from the first row object
  };
  // Copied before the events run, because the roll-up exchanges the display words of these two
  // rows.
  const uint32_t row1 = box.rows[1].display, row2 = box.rows[2].display;
  // The order matters: the roll-up needs the rows filled by the update above, and the clear then
  // runs on rows that have already been exchanged.
  const Case cases[] = {
      {window(WindowChangeEvent::RollUpCarriageReturn, {}, 2), {blank, row2, blank}},
      {window(WindowChangeEvent::Clear, {}), {blank, blank, blank}},
  };
  for (const Case& c : cases) {
    link_.clear();
    listener({c.window});
    const auto w = writes();
    // One write for the whole box means that its rows change together and not one after another.
    ASSERT_EQ(w.size(), 1u) << multiview::windowChangeEventName(c.window.event);
    EXPECT_EQ(w[0].blk, kBlockObjectWords);
    EXPECT_EQ(w[0].addr, box.rows[0].address);
    EXPECT_EQ(w[0].words, c.words);
  }
  // Row 2 still owns the bitmap it got from the roll-up, so the clear changed the object words but
  // not which bitmap belongs to which row.
  EXPECT_EQ(box.rows[2].display, row1);

  // The replay box's clear: 17 words from its title row.
  link_.clear();
  vexlorListener(0, 0)(VexlorChangeEvent{});
  const std::vector<uint32_t>& glyphs = layout().vexlor_glyphs[0];
  const uint32_t zero = glyphs[0], frame0 = glyphs[60];
  // Five blanks for the row objects and twelve glyphs for the timecode cells make the 17 words. A
  // single write can cover them because the objects lie one after another.
  const std::vector<uint32_t> expected{blank, zero, zero, zero, frame0, blank, blank, zero, zero,
                                       zero,  frame0, blank, zero, zero, zero, frame0, blank};
  const auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].addr, layout().vexlors[0].rows[0].address);
  EXPECT_EQ(w[0].words, expected);
}

TEST_F(CaptionDisplayWrites, BoxesWhoseObjectsDoNotFollowOneAnotherAreNotWrittenWhole) {
  mvrender::mv_caption_box& box = layout().captions[0];
  // Breaks the run of row addresses. A block write from row 0 would then reach an object that is
  // not the box's third row.
  box.rows[2].address = static_cast<uint16_t>(mvrender::kNoObject);  // the indexes ran out
  auto listener = captionWindowListener(0, 0);
  // A roll-up with depth 3 is valid for three rows, so it is the missing object and not the depth
  // that stops it.
  for (const CaptionWindow& w : {window(WindowChangeEvent::Clear, {}),
                                 window(WindowChangeEvent::RollUpCarriageReturn, {}, 3),
                                 window(WindowChangeEvent::UpdateBottomRow, {"1"})})
    listener({w});
  EXPECT_TRUE(writes().empty());
  // Eight cells are fewer than the twelve a full clear writes, so the replay box is left alone as
  // well.
  layout().vexlor_cells[0].resize(8);
  vexlorListener(0, 0)(VexlorChangeEvent{});
  EXPECT_TRUE(writes().empty());
}

}  // namespace
