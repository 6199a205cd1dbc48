#include "tools/swregtool/SwregCommand.h"

#include <strings.h>

#include <cstdlib>

namespace zorvix::swreg {

namespace {

uint32_t number(const std::string& word) { return uint32_t(std::strtoul(word.c_str(), nullptr, 0)); }

// The command word's numbers, or kUsage when fewer than it needs are given.
SwregCommand take(SwregCommand::Kind kind, const std::vector<std::string>& words, size_t first, size_t needed,
                  const uint32_t* fixed = nullptr) {
  SwregCommand command;
  const size_t given = words.size() - first;
  if (given < needed) {
    command.kind = SwregCommand::Kind::kUsage;
    return command;
  }
  command.kind = kind;
  size_t at = 0;
  if (fixed) command.numbers[at++] = *fixed;
  for (size_t i = 0; i < needed; ++i) command.numbers[at++] = number(words[first + i]);
  if (given > needed) command.data = number(words[first + needed]);
  return command;
}

}  // namespace

SwregCommand parseCommand(const std::vector<std::string>& words) {
  using Kind = SwregCommand::Kind;
  if (words.empty() || words[0][0] == '#') return {};
  const std::string& word = words[0];
  if (strcasecmp(word.c_str(), "0x1f") == 0) {
    const uint32_t switchAddress = 0x1F;
    return take(Kind::kMv, words, 1, 1, &switchAddress);
  }
  if (words.size() < 3) return take(Kind::kUsage, words, 1, 2);
  if (word == "phy") return take(Kind::kPhy, words, 1, 2);
  if (word == "mv") return take(Kind::kMv, words, 1, 2);
  if (word == "sphy") return take(Kind::kSphy, words, 1, 4);
  SwregCommand unknown;
  unknown.kind = Kind::kUnknown;
  return unknown;
}

std::optional<std::string> readCommandLine(std::FILE* in) {
  std::string line;
  int c = std::getc(in);
  if (c == EOF) return std::nullopt;
  for (; c != EOF && c != '\n'; c = std::getc(in)) {
    if (line.size() < kMaxLine) line.push_back(char(c));
  }
  const size_t end = line.find_first_of(std::string("\n\r\0", 3));
  if (end != std::string::npos) line.resize(end);
  return line;
}

std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() < kMaxWords) {
    const size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string::npos) break;
    const size_t end = line.find_first_of(" \t", begin);
    words.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    at = end;
  }
  return words;
}

}  // namespace zorvix::swreg
