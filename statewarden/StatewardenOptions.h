#pragma once
// statewarden's command line.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/Options.h"

namespace statewarden {

struct StatewardenOptions {
  bool daemon = false;
  std::string prefix;
  int busPort = zorvix::kBusPort;
  std::chrono::milliseconds scanPeriod{1000};
  // Test seam: record platform commands in this file instead of running them.
  std::string recordCommands;
};

// -1 to go on; otherwise the exit code (0 after --help, 1 after a bad
// option), with the text written to `err`.
int parseOptions(int argc, char** argv, StatewardenOptions& options, std::FILE* err);

}  // namespace statewarden
