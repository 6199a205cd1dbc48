// webappsim: a stand-in for the web control application on the bus (see
// WebAppService.h).
//   webappsim [--bus-port N] [--conn-id N] [--ready] [--mixer-init] [--clocks FILE]
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Daemon.h"
#include "platform/Log.h"
#include "platform/Options.h"
#include "sim/webapp/WebAppService.h"

namespace {

void printUsage() {
  std::fprintf(stderr,
               "webappsim: a stand-in for the web control application\n"
               "  -h, --help       this help\n"
               "  --bus-port N     bus port (15000)\n"
               "  --conn-id N      the connID to log in with (490)\n"
               "  --ready          answer and announce the system ready (not ready without)\n"
               "  --mixer-init     after each ready notice, also announce \"mixerInitCompleted\"\n"
               "  --clocks FILE    the system clocks it answers \"systemClockInfo\" with (a sys_clock.json\n"
               "                   under the path root; none without it)\n");
}

}  // namespace

// The options are bound to local variables first, so parsing overwrites the defaults in place and
// the service gets the finished settings.
int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  WebAppSettings settings;
  int busPort = zorvix::kBusPort;
  size_t connID = 490;
  zorvix::ProjectOptions own("webappsim");
  own.addPort("bus-port", busPort);
  own.addCount("conn-id", connID, 1, 65535);
  own.addPath("clocks", settings.clocksFile);
  // The two switches take no value: they are picked out before the options
  // that do.
  std::vector<char*> rest;
  // Index 0 is passed on untouched, so a program name that equals a switch is not taken for one.
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 0 && arg == "--ready") {
      settings.ready = true;
    } else if (i > 0 && arg == "--mixer-init") {
      settings.mixerInit = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // This null takes the place of argv's own terminator and is left out of the count: "webappsim
  // --ready --conn-id 7" keeps three arguments in four entries.
  rest.push_back(nullptr);
  // A code of 0 or more ends the program with that exit status; a negative one means carry on.
  if (const int code = own.parseOwnCommandLine(int(rest.size()) - 1, rest.data(), printUsage); code >= 0) return code;
  // The range of 1 to 65535 given above makes this narrowing lossless.
  settings.connID = static_cast<int>(connID);

  zorvix::logOpen("webappsim", LOG_LOCAL6, LOG_INFO);
  zorvix::StopSignals stop;
  // Declared after the stop object, so the service is destroyed before it.
  WebAppService service("127.0.0.1", busPort, settings);
  service.connectInBackground();
  stop.wait();
  service.close();
  return 0;
}
