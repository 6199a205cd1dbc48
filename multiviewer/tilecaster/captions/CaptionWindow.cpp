/*
 * Builds the log text of a caption report from the inside out: the event's name goes into a
 * window's text, and the window texts go into the report line. The functions only read their
 * arguments and keep no state.
 */
#include "multiviewer/tilecaster/captions/CaptionWindow.h"

#include <fmt/format.h>

namespace multiview {

const char* windowChangeEventName(WindowChangeEvent event) {
  switch (event) {
    case WindowChangeEvent::NoChange: return "NoChange";
    case WindowChangeEvent::UpdateBottomRow: return "UpdateBottomRow";
    case WindowChangeEvent::UpdateAll: return "UpdateAll";
    case WindowChangeEvent::Clear: return "Clear";
    case WindowChangeEvent::RollUpCarriageReturn: return "RollUpCarriageReturn";
    case WindowChangeEvent::UpdateSingleRow: return "UpdateSingleRow";
  }
  // Reached by a value cast from an integer the enum does not list, so the caller still gets a
  // printable string.
  return "Unknown WindowChangeEvent";
}

std::string windowText(const CaptionWindow& window) {
  std::string out = fmt::format("{}: {} [", window.id, windowChangeEventName(window.event));
  for (size_t i = 0; i < window.rows.size(); ++i) {
    const CaptionRow& r = window.rows[i];
    if (i) out += ',';
    out += fmt::format("{}:{} \"{}\"", r.row, r.op == 0 ? "Replace" : "??", r.text);
  }
  out += ']';
  if (window.rollUp) out += fmt::format(" rollup:{}", window.rollUpRows);
  return out;
}

std::string windowUpdateText(const char* source, const std::vector<CaptionWindow>& windows) {
  if (windows.size() == 1) return fmt::format("WindowUpdate({}):{{{}}}", source, windowText(windows[0]));
  std::string out = fmt::format("WindowUpdate({}):[", source);
  for (const CaptionWindow& w : windows) out += '{' + windowText(w) + "},";
  // Each window adds a trailing comma and the last one is taken off; without the check, an empty
  // list would lose its opening bracket instead.
  if (!windows.empty()) out.pop_back();
  out += ']';
  return out;
}

}  // namespace multiview
