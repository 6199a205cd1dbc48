#include "tools/swregtool/SwregCommand.h"

#include <strings.h>

#include <initializer_list>

#include "platform/Options.h"

namespace zorvix::swreg {

namespace {

constexpr unsigned long long k16 = 0xFFFF, k32 = 0xFFFFFFFF;
// The SMI master's command word holds the PHY in bits 16..20 and the register
// in 21..25: a larger number would spill into the next field or the opcode.
constexpr unsigned long long kSmiField = 31;

// The command word's numbers (each within its limit) and an optional data
// word; kUsage when fewer than it needs, more than it takes, or a word that is
// no number within its limit is given: cut or read as 0, it would reach
// another register.
SwregCommand take(SwregCommand::Kind kind, const std::vector<std::string>& words, size_t first,
                  std::initializer_list<unsigned long long> limits, unsigned long long dataLimit,
                  const uint32_t* fixed = nullptr) {
  SwregCommand command;
  command.kind = SwregCommand::Kind::kUsage;
  const size_t needed = limits.size();
  const size_t given = words.size() - first;
  if (given < needed || given > needed + 1) return command;
  size_t at = 0;
  if (fixed) command.numbers[at++] = *fixed;
  size_t i = first;
  unsigned long long value = 0;
  for (const unsigned long long limit : limits) {
    if (!parseToolNumber(words[i++], limit, value)) return command;
    command.numbers[at++] = uint32_t(value);
  }
  if (given > needed) {
    if (!parseToolNumber(words[i], dataLimit, value)) return command;
    command.data = uint32_t(value);
  }
  command.kind = kind;
  return command;
}

}  // namespace

SwregCommand parseCommand(const std::vector<std::string>& words) {
  using Kind = SwregCommand::Kind;
  if (words.empty() || words[0][0] == '#') return {};
  const std::string& word = words[0];
  if (strcasecmp(word.c_str(), "0x1f") == 0) {
    const uint32_t switchAddress = 0x1F;
    return take(Kind::kMv, words, 1, {k32}, k32, &switchAddress);
  }
  if (words.size() < 3) return take(Kind::kUsage, words, 1, {k32, k32}, k32);
  if (word == "phy") return take(Kind::kPhy, words, 1, {k16, k16}, k16);
  if (word == "mv") return take(Kind::kMv, words, 1, {k16, k32}, k32);
  if (word == "sphy") return take(Kind::kSphy, words, 1, {k16, k32, kSmiField, kSmiField}, k16);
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
