/*
 * Cuts the text of the definitions file into lines and keeps the ones that parse, in file order
 * and with repeated names left in. A helper judges one line at a time and fills its result only
 * once the whole line has passed.
 */
#include "zorvixrouter/multiviewer/SystemPipsFile.h"

#include "zorvixrouter/multiviewer/MvNames.h"

namespace zorvix::multiviewer {

namespace {

bool parseLine(std::string_view line, SystemPipLine& out) {
  if (line.size() > kMaxLine) return false;
  // The first '=' splits the line, so "a=b=3" leaves "b=3" as the number text, and "=7" is refused
  // for its empty name.
  const size_t eq = line.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  std::string_view number = line.substr(eq + 1);
  while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
  int id = 0;
  if (!parseDecimalInt(number, id)) return false;
  out.port.assign(line.substr(0, eq));
  out.id = id;
  return true;
}

}  // namespace

std::vector<SystemPipLine> parseSystemPipLines(std::string_view text) {
  std::vector<SystemPipLine> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    SystemPipLine parsed;
    if (parseLine(line, parsed)) lines.push_back(std::move(parsed));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  }
  return lines;
}

}  // namespace zorvix::multiviewer
