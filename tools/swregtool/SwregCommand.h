#pragma once
// swregtool's commands, from its command line or a line typed at its prompt:
//   phy  <phy> <reg> [data]               an MDIO register on eth1
//   mv   <addr> <reg> [data]              a 98DX register through the switch at addr
//   0x1f <reg> [data]                     (any case) mv for the switch at 0x1F
//   sphy <addr> <port> <phy> <reg> [data] a PHY on the port's SMI master
//   #...                                  a comment
// Numbers take the C library's automatic base (decimal, 0x hex, 0 octal).
// A word a command does not take (one after its data, a number that is not
// whole or does not fit its register field) gives the usage, as too few do.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zorvix::swreg {

// At most this many characters of a typed line count; the rest of the line is
// dropped, never run as a line of its own.
inline constexpr size_t kMaxLine = 127;
// At most this many words of a line count; further words are ignored.
inline constexpr size_t kMaxWords = 19;

struct SwregCommand {
  enum class Kind {
    kNothing,  // an empty line or a comment
    kUsage,    // too few or too many numbers, or one it cannot take
    kUnknown,  // no such command
    kPhy,
    kMv,
    kSphy,
  };
  Kind kind = Kind::kNothing;
  // phy: phy, reg; mv: addr, reg; sphy: addr, port, phy, reg.
  uint32_t numbers[4] = {};
  std::optional<uint32_t> data;  // a write
};

// The command in `words` (the command word first, no program path).
SwregCommand parseCommand(const std::vector<std::string>& words);

// The next line of `in`, cut to kMaxLine characters and at its first line
// feed, carriage return or NUL; nullopt at the end of input.
std::optional<std::string> readCommandLine(std::FILE* in);
// A line's words, split at blanks and tabs, at most kMaxWords.
std::vector<std::string> splitCommandLine(const std::string& line);

}  // namespace zorvix::swreg
