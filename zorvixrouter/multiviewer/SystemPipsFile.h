#pragma once
// The system PiP definitions file: one "<PiP name>=<system PiP id>" per line,
// the line ended by CR and/or LF (or the end of the file). A line that has
// not this form, or is longer than kMaxLine characters, is skipped whole and
// reading goes on with the next.
#include <string>
#include <string_view>
#include <vector>

namespace zorvix::multiviewer {

constexpr const char* kSystemPipsPath = "/root/systempips.txt";

struct SystemPipLine {
  std::string port;  // the text before '=', never empty
  int id = 0;
};

constexpr std::size_t kMaxLine = 255;

std::vector<SystemPipLine> parseSystemPipLines(std::string_view text);

}  // namespace zorvix::multiviewer
