/*
 * Turns the two virtual AUX tables into text and back. The format functions walk sorted maps and
 * write quoted lines, leaving out what storableText refuses. The parse functions cut the text into
 * lines and hand accepted entries to callbacks, so the caller decides what becomes of them. The
 * small scanners share a cursor that only moves forward, and a line's form is checked by chaining
 * them in order.
 */
#include "zorvixrouter/manager/VpauxFiles.h"

namespace zorvix::router::vpaux {

namespace {

// Reads "<text>" at `pos` of `line`, the text storable; moves `pos` past it.
bool quoted(std::string_view line, std::size_t& pos, std::string& out) {
  // A refusal leaves `pos` and `out` untouched. For "a":"b" read from 0, the closing quote is
  // found at 2 and `pos` becomes 3, the colon.
  if (pos >= line.size() || line[pos] != '"') return false;
  const std::size_t end = line.find('"', pos + 1);
  if (end == std::string_view::npos) return false;
  const std::string_view text = line.substr(pos + 1, end - pos - 1);
  if (!storableText(text)) return false;
  out.assign(text);
  pos = end + 1;
  return true;
}

bool literal(std::string_view line, std::size_t& pos, char c) {
  if (pos >= line.size() || line[pos] != c) return false;
  ++pos;
  return true;
}

template <typename Each>
void forEachLine(std::string_view text, Each each) {
  std::size_t start = 0;
  // A last line without a line break is still delivered, and a text ending in one gives no extra
  // empty line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string quote(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool storableText(std::string_view text) {
  if (text.empty() || text.size() > kMaxText) return false;
  return text.find_first_of("\",\r\n") == std::string_view::npos;
}

std::string formatVpauxOut(const std::map<std::string, std::string>& sources) {
  std::string text;
  for (const auto& [output, input] : sources) {
    if (storableText(output) && storableText(input)) text += quote(output) + ":" + quote(input) + "\n";
  }
  return text;
}

std::string formatVpauxIn(const std::map<std::string, std::set<std::string>>& followers) {
  std::string text;
  for (const auto& [input, outputs] : followers) {
    if (!storableText(input)) continue;
    // A reader takes at most kMaxFollowerList characters of a line: longer
    // lists go on further lines of the same virtual input.
    std::string list;
    for (const std::string& output : outputs) {
      if (!storableText(output)) continue;
      const std::string entry = quote(output) + ",";
      // The size counts the quotes and the comma: a 10-character output takes 13, so 315 of them
      // (4095) fit on one line. An entry is at most 1026 characters, so it fits an empty list and
      // no line is written without followers here.
      if (list.size() + entry.size() > kMaxFollowerList) {
        text += quote(input) + ":" + list + "\n";
        list.clear();
      }
      list += entry;
    }
    if (!list.empty()) text += quote(input) + ":" + list + "\n";
  }
  return text;
}

void parseVpauxOut(std::string_view text,
                   const std::function<void(const std::string& output, const std::string& input)>& entry) {
  forEachLine(text, [&](std::string_view line) {
    std::size_t pos = 0;
    std::string output, input;
    // The cursor must end at the line's end: anything after the second text, even a '\r', drops
    // the whole line.
    if (quoted(line, pos, output) && literal(line, pos, ':') && quoted(line, pos, input) && pos == line.size())
      entry(output, input);
  });
}

void parseVpauxIn(std::string_view text,
                  const std::function<void(const std::string& input, const std::string& rest)>& line,
                  const std::function<void(const std::string& input, const std::string& output)>& follower) {
  forEachLine(text, [&](std::string_view l) {
    std::size_t pos = 0;
    std::string input;
    if (!quoted(l, pos, input) || !literal(l, pos, ':')) return;
    std::string_view rest = l.substr(pos);
    if (rest.empty()) return;
    if (rest.size() > kMaxFollowerList) rest = rest.substr(0, kMaxFollowerList);
    line(input, std::string(rest));
    // Every entry ends with a comma: a list without one was cut short.
    const std::size_t lastComma = rest.rfind(',');
    if (lastComma == std::string_view::npos) return;
    rest = rest.substr(0, lastComma);
    std::size_t start = 0;
    // With "a","b" left (7 characters) the pieces start at 0 and 4, and the next start, 8, ends
    // the loop. An empty piece is refused by quoted().
    while (start <= rest.size()) {
      std::size_t end = rest.find(',', start);
      if (end == std::string_view::npos) end = rest.size();
      const std::string_view piece = rest.substr(start, end - start);
      std::size_t p = 0;
      std::string output;
      if (quoted(piece, p, output) && p == piece.size()) follower(input, output);
      start = end + 1;
    }
  });
}

}  // namespace zorvix::router::vpaux
