#pragma once
// heritaged's command line.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Options.h"

namespace heritaged {

struct HeritagedOptions {
  bool standby = false;  // -m: wait for the controller to become active
  bool hbus = false;     // -t: use the HBus serial link
  bool verbose = false;
  bool daemon = false;
  int busPort = zorvix::kBusPort;
  std::string hbusDevice = "/dev/ttyS3";  // the HBus port, a frame path
  // How long each read of a frame's echo may wait; 0 keeps the bus's own
  // 200 us (a pseudo-terminal's far end in another process needs more).
  std::chrono::milliseconds hbusEchoWait{0};
  int ipsPort = 5000;         // the port gateway links connect to
  // A gateway link's idle tick: a silent gateway is probed after six, left
  // six later.
  std::chrono::milliseconds ipsTick{1000};
  std::string listenAddress;  // the passthrough server's address; empty: every address
  std::vector<std::string> passthroughAllow;  // addresses its clients may come from; empty: any
};

// -1 to go on; otherwise the exit code (0 after --help, 1 after a bad
// option), with the text written to `err`.
int parseOptions(int argc, char** argv, HeritagedOptions& options, std::FILE* err);

}  // namespace heritaged
