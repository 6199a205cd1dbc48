#pragma once
// What every caption decoder reports to the listeners a caption box
// registered: windows of rows and what changed in them. A listener draws;
// the decoders never look at the display.
#include <cstdint>
#include <string>
#include <vector>

namespace multiview {

enum class WindowChangeEvent : int32_t {
  NoChange = 0,
  UpdateBottomRow = 1,       // rows[0] replaces the display's bottom row
  UpdateAll = 2,             // rows replace the display, the last at the bottom; rows above are blanked
  Clear = 3,                 // every row of the window is blanked
  RollUpCarriageReturn = 4,  // the bottom rollUpRows rows scroll up one; the new bottom row is blank
  UpdateSingleRow = 5,       // rows[0] replaces the display row numbered by its `row`
};

struct CaptionRow {
  int32_t row = 0;
  int32_t op = 0;  // 0 = replace, the only operation produced
  std::string text;  // UTF-8
};

struct CaptionWindow {
  int32_t id = 0;  // CEA-608: 1; CEA-708: window 0..7; OP-47: 0
  WindowChangeEvent event = WindowChangeEvent::NoChange;
  std::vector<CaptionRow> rows;
  bool rollUp = false;  // set only on a CEA-608 bottom-row update
  int32_t rollUpRows = 0;  // 0, or 2..4
};

// "UpdateAll", ..., or "Unknown WindowChangeEvent".
const char* windowChangeEventName(WindowChangeEvent event);

// One window as caption logs show it: `1: UpdateAll [12:Replace "text",...] rollup:3`.
std::string windowText(const CaptionWindow& window);

// The log line of a report: "WindowUpdate(source):{...}" for one window,
// "WindowUpdate(source):[{...},{...}]" for several.
std::string windowUpdateText(const char* source, const std::vector<CaptionWindow>& windows);

}  // namespace multiview
