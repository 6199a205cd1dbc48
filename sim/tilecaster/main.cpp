// tilecastersim: a stand-in for the multiviewer head controller on the bus
// (see TilecasterService.h).
//   tilecastersim [--bus-port N] [--conn-id N] [--layouts DIR]
#include <cstdio>
#include <string>

#include "platform/Daemon.h"
#include "platform/Log.h"
#include "platform/Options.h"
#include "platform/Paths.h"
#include "sim/tilecaster/TilecasterService.h"

namespace {

// The default when no --layouts is given: main puts it under the path root with rootedPath, a step
// that a folder from the command line skips.
constexpr const char* kLayoutDir = "/zelk/app/tolka/node/userdata/layout/layouts";

void printUsage() {
  std::fprintf(stderr,
               "tilecastersim: a stand-in for the multiviewer head controller\n"
               "  -h, --help       this help\n"
               "  --bus-port N     bus port (15000)\n"
               "  --conn-id N      the connID to log in with (6)\n"
               "  --layouts DIR    the layout folder (/zelk/app/tolka/node/userdata/layout/layouts under the path root)\n");
}

}  // namespace

// Settles the options first, then builds the service, which scans the layouts, and only then
// connects, so the index is ready for the first connection. The main thread then waits for a stop
// signal.
int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  TilecasterSettings settings;
  int busPort = zorvix::kBusPort;
  size_t connID = 6;
  zorvix::ProjectOptions own("tilecastersim");
  own.addPort("bus-port", busPort);
  // The upper limit keeps the later cast from size_t to int lossless.
  own.addCount("conn-id", connID, 1, 65535);
  own.addPath("layouts", settings.layoutDir);
  // Zero or more is an exit code to return at once; a negative result means carry on.
  if (const int code = own.parseOwnCommandLine(argc, argv, printUsage); code >= 0) return code;
  settings.connID = static_cast<int>(connID);
  // The folder zorvixrouter scans, under the path root.
  if (settings.layoutDir.empty()) settings.layoutDir = zorvix::rootedPath(kLayoutDir);

  zorvix::logOpen("tilecastersim", LOG_LOCAL6, LOG_INFO);
  zorvix::StopSignals stop;
  TilecasterService service("127.0.0.1", busPort, settings);
  service.connectInBackground();
  stop.wait();
  service.close();
  return 0;
}
