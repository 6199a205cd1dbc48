#pragma once
// virovovov's command line: "virovovov [network file]" and the project's own
// options for the discovery socket and the daemon's pauses.
#include <chrono>
#include <cstdio>
#include <string>

#include "virovovov/DiscoveryLoop.h"
#include "virovovov/UnitNotices.h"

namespace virovovov {

struct VirovovovOptions {
  std::string networkFile = kDefaultNetworkFile;
  LoopSettings loop;
  NoticeSettings notices;
  std::chrono::milliseconds retry{2000};  // between reads of a network file that cannot be opened
};

// -1 to go on; otherwise the exit status (0 after the help, 1 after a bad
// option), the text written to `err`.
int parseOptions(int argc, char** argv, VirovovovOptions& options, std::FILE* err);

}  // namespace virovovov
