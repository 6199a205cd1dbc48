// swregtool: reads and writes the registers of the 98DX switch on eth1's MDIO
// bus and of the PHYs behind it. One command from the command line, or, with
// no arguments, commands from standard input at an "mv98dx> " prompt (shown
// when standard input is a terminal).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/MiiBus.h"
#include "sim/mdio/SimulatedMiiBus.h"
#include "tools/swregtool/SwregTool.h"

namespace {

const char kHelp[] =
    "usage: swregtool [command numbers...]   (no command: read commands at the mv98dx> prompt)\n"
    "  phy <phy> <reg> [data]                an MDIO register on eth1\n"
    "  mv <addr> <reg> [data]                a 98DX register through the switch at MDIO address addr\n"
    "  0x1f <reg> [data]                     mv for the switch at 0x1F\n"
    "  sphy <addr> <port> <phy> <reg> [data] a PHY on the SMI master of the port\n"
    "  #...                                  a comment\n"
    "  --help                                Show this help\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const auto bus = zorvix::openToolMiiBus("swregtool", zorvix::sim::makeSimulatedMiiBus);
  if (!bus) return 1;
  zorvix::swreg::Dx98Access access(*bus);
  const std::string program = argv[0];
  if (argc < 2) return zorvix::swreg::runInteractive(stdin, isatty(STDIN_FILENO) == 1, access, program);
  const std::vector<std::string> words(argv + 1, argv + argc);
  return zorvix::swreg::runCommand(zorvix::swreg::parseCommand(words), access, program);
}
