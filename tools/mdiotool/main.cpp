// mdiotool: reads or writes one MDIO register of a PHY on the bus of eth0 or
// eth1, named by its index:
//   mdiotool phy <eth> <phy> <reg> [<val>]
// A read prints "eth:phy:reg = value"; a write prints nothing. A refused
// access prints the error and ends with status 1. A word it does not take (a
// number that is not whole or does not fit 16 bits, a word after <val>) is
// refused with the usage before the bus is touched: cut to 16 bits or read as
// 0 it would reach another register.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/MiiBus.h"
#include "platform/Options.h"
#include "sim/mdio/SimulatedMiiBus.h"

namespace {

const char* const kInterfaces[] = {"eth0", "eth1"};

const char kHelp[] =
    "usage: mdiotool phy <eth> <phy> <reg> [<val>]\n"
    "  <eth>     0 for eth0, 1 for eth1\n"
    "  <val>     a value to write (none: read and print the register)\n"
    "  --help    Show this help\n";

int usage(const char* program) {
  std::fprintf(stderr, "usage: %1$s phy <eth> <phy> <reg> [<val>]\n", program);
  return 1;
}

int report(const char* what, int error) {
  errno = error;
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc < 5 || argc > 6) return usage(argv[0]);
  if (std::strcmp(argv[1], "phy") != 0) {
    std::fputs("incorrect first argument\n", stderr);
    return 1;
  }
  // Only the two interfaces of the table can be named.
  unsigned long long numbers[4] = {};
  const unsigned long long limits[4] = {sizeof kInterfaces / sizeof kInterfaces[0] - 1, 0xFFFF, 0xFFFF, 0xFFFF};
  for (int i = 2; i < argc; ++i) {
    if (!zorvix::parseToolNumber(argv[i], limits[i - 2], numbers[i - 2])) return usage(argv[0]);
  }
  const unsigned long eth = static_cast<unsigned long>(numbers[0]);
  const auto phy = uint16_t(numbers[1]), reg = uint16_t(numbers[2]);

  const auto bus = zorvix::openToolMiiBus("mdiotool", zorvix::sim::makeSimulatedMiiBus);
  if (!bus) return 1;
  if (argc > 5) {
    const int error = bus->write(kInterfaces[eth], phy, reg, uint16_t(numbers[3]));
    return error != 0 ? report("mdio_write ioctl", error) : 0;
  }
  uint16_t value = 0;
  if (const int error = bus->read(kInterfaces[eth], phy, reg, &value); error != 0)
    return report("mdio_read ioctl", error);
  std::printf("%lu:%02x:%02x = %04x\n", eth, unsigned(phy), unsigned(reg), unsigned(value));
  return 0;
}
