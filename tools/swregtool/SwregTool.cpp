/*
 * Carries out parsed commands, either a single one or a stream of lines that are read, split,
 * parsed and run in turn. A command's kind picks the runner, and the presence of its data word
 * decides between a write, which prints nothing, and a read, which prints the value. Number limits
 * are not checked again here, so commands must come from parseCommand.
 */
#include "tools/swregtool/SwregTool.h"

namespace zorvix::swreg {

namespace {

int fail(const char* message) {
  std::fputs(message, stderr);
  return 1;
}

int runPhy(const SwregCommand& c, Dx98Access& access) {
  // The casts lose nothing because the parser limits both numbers to 0xFFFF.
  const uint16_t phy = uint16_t(c.numbers[0]), reg = uint16_t(c.numbers[1]);
  if (c.data) return access.miiWrite(phy, reg, uint16_t(*c.data)) ? 0 : fail("Failed to write data to mdio\n");
  uint16_t value = 0;
  if (!access.miiRead(phy, reg, &value)) return fail("Failed to read data from mdio...\n");
  std::printf("0x%04x\n", value);
  return 0;
}

int runMv(const SwregCommand& c, Dx98Access& access) {
  const uint16_t addr = uint16_t(c.numbers[0]);
  if (c.data) return access.regWrite(addr, c.numbers[1], *c.data) ? 0 : fail("Failed to write data to 98DX...\n");
  uint32_t value = 0;
  if (!access.regRead(addr, c.numbers[1], &value)) return fail("Failed to read data from 98DX...\n");
  std::printf("0x%08x\n", value);
  return 0;
}

int runSphy(const SwregCommand& c, Dx98Access& access) {
  const uint16_t addr = uint16_t(c.numbers[0]);
  const uint32_t port = c.numbers[1], phy = c.numbers[2], reg = c.numbers[3];
  if (c.data)
    return access.smiPhyWrite(addr, port, phy, reg, *c.data) ? 0 : fail("Failed to write data to 98DX...\n");
  uint16_t value = 0;
  if (!access.smiPhyRead(addr, port, phy, reg, &value)) return fail("Failed to read data from 98DX...\n");
  // The 16-bit value is padded to eight digits, so 0xBEEF prints as 0x0000beef.
  std::printf("0x%08x\n", unsigned(value));
  return 0;
}

}  // namespace

int runCommand(const SwregCommand& command, Dx98Access& access, const std::string& program) {
  using Kind = SwregCommand::Kind;
  int result = 0;
  switch (command.kind) {
    case Kind::kNothing: break;
    case Kind::kUsage:
      std::fprintf(stderr, "Usage: %s <phy|mv|sphy> <phy address> <register address> [data]\n", program.c_str());
      result = 1;
      break;
    case Kind::kUnknown: result = fail("Missing PHY or MV or SPHY\n"); break;
    case Kind::kPhy: result = runPhy(command, access); break;
    case Kind::kMv: result = runMv(command, access); break;
    case Kind::kSphy: result = runSphy(command, access); break;
  }
  // A piped stdout is buffered while stderr is not; flushing after each command keeps its value
  // ahead of a later command's error message.
  std::fflush(stdout);
  return result;
}

int runInteractive(std::FILE* in, bool prompt, Dx98Access& access, const std::string& program) {
  for (;;) {
    if (prompt) {
      std::fputs("mv98dx> ", stdout);
      std::fflush(stdout);
    }
    const auto line = readCommandLine(in);
    if (!line) return 0;
    // Blank lines and comments parse to kNothing and give 0, so they do not end the loop.
    const int result = runCommand(parseCommand(splitCommandLine(*line)), access, program);
    if (result != 0) return result;
  }
}

}  // namespace zorvix::swreg
