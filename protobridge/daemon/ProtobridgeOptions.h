#pragma once
// protobridge's command line.
#include <cstdio>
#include <string>

#include "platform/Options.h"

namespace protobridge {

struct ProtobridgeOptions {
  bool standby = false;  // -m: wait for the controller to become active
  bool verbose = false;
  bool daemon = false;
  int busPort = zorvix::kBusPort;
  // Numeric address the protocol listeners bind; empty: every local address.
  std::string listenAddress;
};

// -1 to go on; otherwise the exit code (0 after --help, 1 after a bad
// option), with the text written to `err`.
int parseOptions(int argc, char** argv, ProtobridgeOptions& options, std::FILE* err);

}  // namespace protobridge
