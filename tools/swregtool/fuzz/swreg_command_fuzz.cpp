// Typed lines through swregtool's line reader, word splitter and command
// parser: every line keeps to its 127 characters without a line end or NUL,
// every line gives at most 19 non-empty words without blanks, and a command
// is only taken with the numbers it needs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/swregtool/SwregCommand.h"

namespace {

using zorvix::swreg::SwregCommand;

void check(bool ok) {
  if (!ok) std::abort();
}

// The fewest words (command word included) each kind can come from.
size_t fewestWords(SwregCommand::Kind kind, const std::string& first) {
  switch (kind) {
    case SwregCommand::Kind::kPhy: return 3;
    case SwregCommand::Kind::kMv: return first.size() == 4 ? 2 : 3;  // "0x1f" or "mv"
    case SwregCommand::Kind::kSphy: return 5;
    case SwregCommand::Kind::kUnknown: return 3;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in) return 0;
  while (const auto line = zorvix::swreg::readCommandLine(in)) {
    check(line->size() <= zorvix::swreg::kMaxLine);
    check(line->find_first_of(std::string("\n\r\0", 3)) == std::string::npos);
    const auto words = zorvix::swreg::splitCommandLine(*line);
    check(words.size() <= zorvix::swreg::kMaxWords);
    for (const std::string& word : words) check(!word.empty() && word.find_first_of(" \t") == std::string::npos);
    const SwregCommand command = zorvix::swreg::parseCommand(words);
    check(words.size() >= fewestWords(command.kind, words.empty() ? "" : words[0]));
    if (command.data) check(words.size() >= fewestWords(command.kind, words[0]) + 1);
  }
  std::fclose(in);
  return 0;
}
