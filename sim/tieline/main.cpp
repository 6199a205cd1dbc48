// tielinesim: a stand-in for the tie-line service on the bus, answering the
// route controller's takes on "device.tieline" (see TielineService.h).
//   tielinesim [--bus-port N] [--mode ok|status|wrong|silent|forward] [--status N] [--conn-id N]
//              [--device-timeout-ms N] [--receive-timeout-ms N]
#include <cstdio>
#include <string>

#include "platform/Daemon.h"
#include "platform/Log.h"
#include "platform/Options.h"
#include "sim/tieline/TielineService.h"

namespace {

// The defaults in parentheses are plain text, so a change to TielineSettings, to the bus port or
// to the locals in main has to be repeated here.
void printUsage() {
  std::fprintf(stderr,
               "tielinesim: a stand-in for the tie-line service\n"
               "  -h, --help       this help\n"
               "  --bus-port N     bus port (15000)\n"
               "  --mode MODE      ok (answer 200), status (answer --status), wrong (answer other values),\n"
               "                   silent (no answer), forward (to the owning devices); ok\n"
               "  --status N       the answer's status in mode status (494)\n"
               "  --conn-id N      the connID to log in with (120)\n"
               "  --device-timeout-ms N\n"
               "                   forward: pairs a device has not answered within N ms get 408 (2000)\n"
               "  --receive-timeout-ms N\n"
               "                   bus silence of N ms counts one receive time-out; from the fifth in a row a\n"
               "                   keep-alive goes out (1000)\n");
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  TielineSettings settings;
  int busPort = zorvix::kBusPort;
  // These two are size_t because addCount fills them, and they are copied into the int fields
  // after parsing. The copy happens even when an option is absent, so these initial values replace
  // the defaults in TielineSettings.
  size_t status = 494;
  size_t connID = 120;
  zorvix::ProjectOptions own("tielinesim");
  own.addPort("bus-port", busPort);
  own.addCustom("mode", [&settings](const std::string& value, std::string& why) {
    if (parseTielineMode(value, settings.mode)) return true;
    why = "'" + value + "' is not one of ok, status, wrong, silent, forward";
    return false;
  });
  // The upper bounds keep both values well inside int, so the casts below lose nothing.
  own.addCount("status", status, 100, 999);
  own.addCount("conn-id", connID, 1, 65535);
  own.addMilliseconds("device-timeout-ms", settings.deviceTimeout, 1);
  own.addMilliseconds("receive-timeout-ms", settings.receiveTimeout, 1);
  // A result of zero or more is the exit code and ends the program here, before anything is logged
  // or connected; a negative one means carry on.
  if (const int code = own.parseOwnCommandLine(argc, argv, printUsage); code >= 0) return code;
  settings.status = static_cast<int>(status);
  settings.connID = static_cast<int>(connID);

  zorvix::logOpen("tielinesim", LOG_LOCAL6, LOG_INFO);
  zorvix::StopSignals stop;
  TielineService service("127.0.0.1", busPort, settings);
  service.setHandleOnReceiveThread(true);  // no handler waits on the bus
  service.connectInBackground();
  // The main thread only waits here while the service works on its own threads. It is then closed
  // explicitly, while the object is still whole, rather than leaving that to the destructor.
  stop.wait();
  service.close();
  return 0;
}
