/*
 * Turns caption windows and replay status events into bitmap and object-word writes on one head.
 * Each row pairs a fixed object address with a display word, where its bitmap lies, and a hidden
 * flag that records what its object was last given, so showing and hiding can skip writes that
 * would change nothing. A listener first checks that its layout is still the active one, then the
 * event kind selects single-row drawing or a whole-box write. Whole-box writes cover one run of
 * addresses, so the order of the objects is checked before them.
 */
#include "multiviewer/tilecaster/CaptionDisplay.h"

#include <fmt/format.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/HeadPlanes.h"
#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/OverlayPlanes.h"
#include "multiviewer/tilecaster/render/TextRender.h"

namespace tilecaster {

namespace {

using multiview::CaptionRow;
using multiview::CaptionWindow;
using multiview::VexlorChangeEvent;
using multiview::VexlorEventKind;
using multiview::VexlorRecord;
using multiview::VexlorTimecode;
using multiview::WindowChangeEvent;
using mvrender::mv_box_row;
using mvrender::mv_layout;
using mvrender::mv_text_box;

// Replay-status boxes: the rows, and the glyph table's two parts.
constexpr size_t kReplayRows = 5;
// Rows 3 and 4 hold timecode4 and timecode3 in that order, while their cell groups are numbered 1
// and 2.
constexpr size_t kTitleRow = 0, kTimecode1Row = 1, kCounterRow = 2, kTimecode4Row = 3, kTimecode3Row = 4;
constexpr size_t kTimecodeCells = 12;  // four per timecode row
constexpr int kClockGlyphs = 60;       // "00:".."59:"
constexpr int kFrameGlyphs = 100;      // "00".."99"
// One title word, three timecode rows of four cells plus a rest word, and the counter row: 1 + 3 *
// 5 + 1 = 17.
constexpr size_t kReplayClearWords = 17;

// Both 0 and kNoObject mark a row or cell without an object, which must not be written.
bool validObject(uint32_t address) { return address > 0 && address < mvrender::kNoObject; }

// The box's row objects follow one another, as every whole-box write needs.
bool rowsConsecutive(const mv_text_box& box) {
  // Checking the first and last address is enough for the range, because the loop proves that
  // those between rise by one. An empty box fails here, so callers may use front() afterwards.
  if (box.rows.empty() || !validObject(box.rows.front().address)) return false;
  for (size_t i = 0; i < box.rows.size(); ++i)
    if (box.rows[i].address != box.rows.front().address + i) return false;
  return validObject(box.rows.back().address);
}

// Draws `text` into the row's bitmap (blank when it is empty or cannot be
// drawn) and writes it at the row's display word.
void drawRow(int head, const mv_text_box& box, const mv_box_row& row, const std::string& text) {
  // Only the bitmap memory changes here; the row's object keeps its word, so a hidden row stays
  // hidden until showRow runs.
  mvrender::mv_row_bitmap bitmap;
  mvrender::row_bitmap_init(&bitmap, box.width, mvrender::row_padding(box.width), mvrender::box_row_height(box));
  if (!text.empty()) mvrender::render_row_text(&bitmap, box.font, box.font_size, box.color, text);
  write_words(row.display, bitmap.words, head);
}

// A row already shown needs no write: its object still points at the display word, and the new
// bitmap was drawn at that same place.
void showRow(int head, mv_box_row& row) {
  if (!row.hidden || !validObject(row.address)) return;
  write_object_words(head, row.address, {row.display});
  row.hidden = 0;
}

void hideRow(int head, const mv_layout& layout, mv_box_row& row) {
  if (row.hidden || !validObject(row.address)) return;
  write_object_words(head, row.address, {layout.blank_address});
  row.hidden = 1;
}

// The bitmap is drawn before the object is switched to it, otherwise a hidden row would briefly
// show the text it held before.
void drawAndShow(int head, mv_text_box& box, mv_box_row& row, const std::string& text) {
  if (!validObject(row.address)) return;
  drawRow(head, box, row, text);
  showRow(head, row);
}

// One write of every row's word (its display word, or blank when hidden).
void writeRowWords(int head, const mv_layout& layout, const mv_text_box& box) {
  // Callers must have passed rowsConsecutive, since all words go out from the first row's address
  // and a gap would put them into other objects.
  std::vector<uint32_t> words;
  words.reserve(box.rows.size());
  for (const mv_box_row& row : box.rows) words.push_back(row.hidden ? layout.blank_address : row.display);
  write_object_words(head, box.rows.front().address, words);
}

// Aligns the text with the bottom of the box. With 4 box rows and 2 text rows, rows 0 and 1 are
// hidden and rows 2 and 3 take the text; with 6 text rows, next starts at 2 and the first two are
// dropped. The caller guarantees at least one window.
void updateAll(int head, const mv_layout& layout, mv_text_box& box, const std::vector<CaptionWindow>& windows) {
  const size_t n = box.rows.size();
  std::vector<CaptionRow> rows = windows[0].rows;
  // The second window's rows follow the first's only when there are exactly two windows and the
  // first leaves room in the box.
  if (windows.size() == 2 && rows.size() < n) rows.insert(rows.end(), windows[1].rows.begin(), windows[1].rows.end());
  const size_t k = rows.size();
  size_t object = 0, next = 0;
  if (k < n) {
    for (; object < n - k; ++object) hideRow(head, layout, box.rows[object]);
  } else {
    next = k - n;
  }
  for (; object < n && next < k; ++object, ++next) {
    const CaptionRow& row = rows[next];
    // A row with a nonzero op leaves its box row as it is, but still takes up a position, so the
    // rows after it keep their places.
    if (row.op != 0) continue;
    if (row.text.empty()) {
      hideRow(head, layout, box.rows[object]);
    } else {
      drawAndShow(head, box, box.rows[object], row.text);
    }
  }
}

void clearBox(int head, const mv_layout& layout, mv_text_box& box) {
  if (!rowsConsecutive(box)) return;
  // The flags must be set before the write, because writeRowWords picks the blank address from
  // them. Display words are kept, so the next draw reuses each row's bitmap.
  for (mv_box_row& row : box.rows) row.hidden = 1;
  writeRowWords(head, layout, box);
}

// The bottom rollUpRows rows move up one by swapping display words; the
// bitmap scrolled off becomes the new, hidden bottom row.
void rollUp(int head, const mv_layout& layout, mv_text_box& box, const CaptionWindow& window) {
  // With 4 rows and rollUpRows 3, v is 1: row 0 is hidden, rows 1 and 2 take the display words of
  // rows 2 and 3, and row 3 gets the one row 1 had. A roll-up larger than the box is cut to the
  // whole box, and a negative one counts as 0.
  const size_t n = box.rows.size();
  const size_t m = window.rollUpRows > 0 ? static_cast<size_t>(window.rollUpRows) : 0;
  const size_t v = n - std::min(n, m);
  // With no rows to roll, v equals n and box.rows[v] would lie past the end, so this case is
  // logged and left.
  if (n == 0 || m == 0) {
    const std::string text = multiview::windowText(window);
    // The window's text comes from the broadcast: logged escaped and cut.
    const std::string shown = log_text(text);
    log_msg(LOG_CRIT, "row calculation error: visibleBegin:%d\n", static_cast<int>(v));
    log_msg(LOG_CRIT, "caption.rows.size():%zu\n", n);
    log_msg(LOG_CRIT, "windows[0]:%s\n", shown.c_str());
    std::fprintf(stderr, "row calculation error: visibleBegin:%d\ncaption.rows.size():%zu\nwindows[0]:%s\n",
                 static_cast<int>(v), n, shown.c_str());
    return;
  }
  if (!rowsConsecutive(box)) return;
  // Saved before the loop overwrites it. Giving it to the bottom row keeps the display words a
  // permutation, so no two rows ever draw into the same bitmap.
  const uint32_t scrolledOff = box.rows[v].display;
  for (size_t i = 0; i < v; ++i) box.rows[i].hidden = 1;
  for (size_t i = v; i + 1 < n; ++i) {
    box.rows[i].display = box.rows[i + 1].display;
    // The hidden flag travels with the bitmap, so a blank row stays blank after it moves up.
    box.rows[i].hidden = box.rows[i + 1].hidden;
  }
  box.rows[n - 1].display = scrolledOff;
  box.rows[n - 1].hidden = 1;
  writeRowWords(head, layout, box);
}

// The object word of one timecode part: its glyph, or blank past the table.
uint32_t glyphWord(const mv_layout& layout, const std::vector<uint32_t>& glyphs, int value, int first, int count) {
  const size_t at = static_cast<size_t>(first) + static_cast<size_t>(value);
  // The count keeps a value inside its own part of the table: a seconds value of 75 gives blank
  // instead of reaching frame glyph 15, while frame 7 is found at 60 + 7 = 67. The sign is tested
  // before the index is used, as a negative value wraps in the unsigned sum.
  if (value < 0 || value >= count || at >= glyphs.size()) return layout.blank_address;
  return glyphs[at];
}

std::vector<uint32_t> timecodeWords(const mv_layout& layout, const std::vector<uint32_t>& glyphs,
                                    const VexlorTimecode& t) {
  // The order matches the four cells from left to right; only the frames use the second part of
  // the table.
  return {glyphWord(layout, glyphs, t.hours, 0, kClockGlyphs), glyphWord(layout, glyphs, t.minutes, 0, kClockGlyphs),
          glyphWord(layout, glyphs, t.seconds, 0, kClockGlyphs),
          glyphWord(layout, glyphs, t.frames, kClockGlyphs, kFrameGlyphs)};
}

// The four cells of timecode `which` (0 row 1, 1 row 3, 2 row 4) follow one
// another.
bool cellsConsecutive(const std::vector<uint16_t>& cells, size_t which) {
  // Group 2, for example, uses cells 8 to 11, which showTimecode writes in one go from the first
  // cell's address.
  const size_t first = which * 4;
  if (cells.size() < first + 4 || !validObject(cells[first])) return false;
  for (size_t c = 1; c < 4; ++c)
    if (cells[first + c] != cells[first] + c) return false;
  return validObject(cells[first + 3]);
}

// The objects a clear writes, from row 0: row 0, row 1's cells and rest,
// row 2, row 3's cells and rest, row 4's cells and rest.
bool replayObjectsInOrder(const mv_text_box& box, const std::vector<uint16_t>& cells) {
  if (box.rows.size() < kReplayRows || cells.size() < kTimecodeCells) return false;
  const uint32_t a = box.rows[kTitleRow].address;
  if (!validObject(a) || !validObject(a + kReplayClearWords - 1)) return false;
  // With the title at 100, the cells are 101 to 104, 107 to 110 and 112 to 115. Objects 105, 111
  // and 116 are the rest words, and 106 is the counter row.
  const uint32_t expected[kTimecodeCells] = {a + 1, a + 2, a + 3, a + 4, a + 7, a + 8, a + 9, a + 10,
                                             a + 12, a + 13, a + 14, a + 15};
  for (size_t c = 0; c < kTimecodeCells; ++c)
    if (cells[c] != expected[c]) return false;
  return box.rows[kCounterRow].address == a + 6;
}

void clearReplay(int head, mv_layout& layout, mv_text_box& box, const std::vector<uint16_t>& cells,
                 const std::vector<uint32_t>& glyphs) {
  if (box.rows.size() < kReplayRows || !replayObjectsInOrder(box, cells)) return;
  const uint32_t blank = layout.blank_address;
  const std::vector<uint32_t> zero = timecodeWords(layout, glyphs, VexlorTimecode{});
  // Must follow the address order checked above: the title, then each timecode's four words and
  // its rest word, with the counter row's blank slipped in after the first.
  std::vector<uint32_t> words{blank};
  for (int t = 0; t < 3; ++t) {
    words.insert(words.end(), zero.begin(), zero.end());
    words.push_back(blank);
    if (t == 0) words.push_back(blank);  // row 2
  }
  write_object_words(head, box.rows[kTitleRow].address, words);
  // Every row is marked hidden although the timecode cells now hold glyphs of a default timecode.
  // This makes the next update write all rows, even those whose values equal the previous record.
  for (mv_box_row& row : box.rows) row.hidden = 1;
}

std::string titleText(const VexlorRecord& r) {
  // A title with no zero in it is taken at its full length.
  const auto end = std::find(r.title.begin(), r.title.end(), 0);
  return std::string(r.title.begin(), end);
}

void showTimecode(int head, const mv_layout& layout, mv_text_box& box, const std::vector<uint16_t>& cells,
                  const std::vector<uint32_t>& glyphs, size_t which, size_t row, const VexlorTimecode& t) {
  if (!cellsConsecutive(cells, which)) return;
  write_object_words(head, cells[which * 4], timecodeWords(layout, glyphs, t));
  // The flag is cleared only after the cells are written, so a row whose cells fail the check
  // stays hidden and is tried again at the next update.
  box.rows[row].hidden = 0;
}

// Redraws a row only when its field differs from the previous record or the row is hidden, as
// after a clear. Each row is tested against the box size, so a shorter box shows just the rows it
// has.
void updateReplay(int head, mv_layout& layout, mv_text_box& box, const std::vector<uint16_t>& cells,
                  const std::vector<uint32_t>& glyphs, const VexlorRecord& now, const VexlorRecord& before) {
  const auto rowHidden = [&](size_t row) { return box.rows[row].hidden != 0; };
  if (box.rows.size() > kTitleRow && (rowHidden(kTitleRow) || now.title != before.title))
    drawAndShow(head, box, box.rows[kTitleRow], titleText(now));
  if (box.rows.size() > kTimecode1Row && (rowHidden(kTimecode1Row) || now.timecode1 != before.timecode1))
    showTimecode(head, layout, box, cells, glyphs, 0, kTimecode1Row, now.timecode1);
  if (box.rows.size() > kCounterRow &&
      (rowHidden(kCounterRow) || now.numberB != before.numberB || now.numberC != before.numberC))
    drawAndShow(head, box, box.rows[kCounterRow], fmt::format("{}of{}", now.numberB, now.numberC));
  if (box.rows.size() > kTimecode4Row && (rowHidden(kTimecode4Row) || now.timecode4 != before.timecode4))
    showTimecode(head, layout, box, cells, glyphs, 1, kTimecode4Row, now.timecode4);
  if (box.rows.size() > kTimecode3Row && (rowHidden(kTimecode3Row) || now.timecode3 != before.timecode3))
    showTimecode(head, layout, box, cells, glyphs, 2, kTimecode3Row, now.timecode3);
}

mv_layout* activeLayout(int head) {
  if (head < 0 || head >= kHeadCount) return nullptr;
  return mvc().mvl[head].active.get();
}

// Which layout a listener was made for.
struct LayoutBinding {
  const mv_layout* layout = nullptr;
  // The address alone cannot identify a layout, since a new one may be allocated where a freed one
  // lay; the serial tells them apart.
  uint64_t serial = 0;
};

LayoutBinding bindingOf(int head) {
  const mv_layout* layout = activeLayout(head);
  return {layout, layout ? layout->serial : 0};
}

// The layout a listener was made for, while it is still the one shown.
mv_layout* boundLayout(int head, const LayoutBinding& bound) {
  mv_layout* layout = activeLayout(head);
  // The bound pointer is only compared, never followed, because its layout may be gone. A listener
  // made while no layout was active matches nothing and stays idle.
  return layout && layout == bound.layout && layout->serial == bound.serial ? layout : nullptr;
}

}  // namespace

void showCaptionWindows(int head, mv_layout& layout, mvrender::mv_caption_box& box,
                        const std::vector<CaptionWindow>& windows) {
  if (windows.empty()) return;
  const CaptionWindow& window = windows[0];
  switch (window.event) {
    case WindowChangeEvent::UpdateBottomRow:
      // Empty text leaves the bottom row untouched here, whereas UpdateSingleRow draws a blank
      // bitmap for it.
      if (!box.rows.empty() && !window.rows.empty() && !window.rows[0].text.empty())
        drawAndShow(head, box, box.rows.back(), window.rows[0].text);
      break;
    case WindowChangeEvent::UpdateAll:
      updateAll(head, layout, box, windows);
      break;
    case WindowChangeEvent::Clear:
      clearBox(head, layout, box);
      break;
    case WindowChangeEvent::RollUpCarriageReturn:
      rollUp(head, layout, box, window);
      break;
    case WindowChangeEvent::UpdateSingleRow:
      // The row number counts from the top of the box starting at 0; a negative or too large one
      // is ignored.
      if (!window.rows.empty() && window.rows[0].row >= 0 &&
          static_cast<size_t>(window.rows[0].row) < box.rows.size())
        drawAndShow(head, box, box.rows[static_cast<size_t>(window.rows[0].row)], window.rows[0].text);
      break;
    case WindowChangeEvent::NoChange:
      break;
  }
}

void showReplayStatus(int head, mv_layout& layout, size_t index, const VexlorChangeEvent& event) {
  if (index >= layout.vexlors.size()) return;
  mv_text_box& box = layout.vexlors[index];
  static const std::vector<uint16_t> kNoCells;
  static const std::vector<uint32_t> kNoGlyphs;
  const std::vector<uint16_t>& cells = index < layout.vexlor_cells.size() ? layout.vexlor_cells[index] : kNoCells;
  const std::vector<uint32_t>& glyphs =
      index < layout.vexlor_glyphs.size() ? layout.vexlor_glyphs[index] : kNoGlyphs;
  if (event.kind == VexlorEventKind::Clear) {
    clearReplay(head, layout, box, cells, glyphs);
  } else if (event.kind == VexlorEventKind::Update && event.current && event.previous) {
    updateReplay(head, layout, box, cells, glyphs, *event.current, *event.previous);
  }
}

multiview::CaptionWindowListener captionWindowListener(int head, size_t box) {
  const LayoutBinding bound = bindingOf(head);
  return [head, box, bound](const std::vector<CaptionWindow>& windows) {
    if (windows.empty()) return;
    // Printed before the layout check, so the event appears on stdout even when the listener no
    // longer draws.
    std::fputs(fmt::format("UPDATE WINDOW: EVENT: {}\n", multiview::windowChangeEventName(windows[0].event)).c_str(),
               stdout);
    mv_layout* layout = boundLayout(head, bound);
    if (!layout || box >= layout->captions.size()) return;
    showCaptionWindows(head, *layout, layout->captions[box], windows);
  };
}

multiview::VexlorListener vexlorListener(int head, size_t box) {
  const LayoutBinding bound = bindingOf(head);
  return [head, box, bound](const VexlorChangeEvent& event) {
    if (mv_layout* layout = boundLayout(head, bound)) showReplayStatus(head, *layout, box, event);
  };
}

multiview::CaptionSubscription subscribeCaptionBox(multiview::CaptionConsumer& consumer, int head, size_t box) {
  const mv_layout* layout = activeLayout(head);
  if (!layout || box >= layout->captions.size())
    throw std::runtime_error(fmt::format("no caption box {} on head {}", box, head));
  multiview::CaptionWindowListener listener = captionWindowListener(head, box);
  switch (layout->captions[box].caption_format) {
    case 1: return consumer.onCEA608(std::move(listener));
    case 2: return consumer.onCEA708(std::move(listener));
    case 3: return consumer.onOP47(std::move(listener));
    // Any format other than 1 to 3 registers for automatic choice, not just 0.
    default: return consumer.onAuto(std::move(listener));
  }
}

multiview::CaptionSubscription subscribeReplayBox(multiview::CaptionConsumer& consumer, int head, size_t box) {
  const mv_layout* layout = activeLayout(head);
  if (!layout || box >= layout->vexlors.size())
    throw std::runtime_error(fmt::format("no replay-status box {} on head {}", box, head));
  return consumer.onVexlor(vexlorListener(head, box));
}

void clearCaptionBox(int head, size_t box) {
  CaptionWindow clear;
  clear.event = WindowChangeEvent::Clear;
  // A fresh listener is bound to the layout active now and called once, so the clear passes the
  // same checks as a decoder's report.
  captionWindowListener(head, box)({clear});
}

void clearReplayBox(int head, size_t box) { vexlorListener(head, box)(VexlorChangeEvent{}); }

}  // namespace tilecaster
