/*
 * Turns the command line into a ZorvixrouterOptions and applies the daemon and logging switches on
 * the way. Each long option is registered with the field it fills and its limits; getopt_long then
 * walks the arguments and hands the values to that registry. The result tells the caller whether
 * to go on or to exit, and with which code.
 */
#include "zorvixrouter/daemon/ZorvixrouterOptions.h"

#include <getopt.h>
#include <unistd.h>

#include <vector>

#include "platform/Log.h"
#include "platform/Options.h"
#include "zorvixrouter/krelt/KreltComm.h"

namespace {

// The 1 keeps the working directory, so relative paths stay valid after detaching. The 0 sends
// standard input, output and error to /dev/null.
int detachKeepingFolder() { return ::daemon(1, 0); }

// -h is no option of the frame's (other options are ignored), so help is --help.
constexpr int kHelp = 'h';

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: zorvixrouter [options]\n"
      "  -d                        Run as daemon\n"
      "  -v                        Verbose logging\n"
      "  --help                    Show this help\n"
      "  --bus-port <port>         Bus dispatcher port on localhost (15000)\n"
      "  --go-time-pause-ms <ms>   Pause before the crosspoint go-time at start (1000)\n"
      "  --fan-settle-ms <ms>      Frame detection's wait for the fans (2000)\n"
      "  --time-scale-percent <n>  Scanner periods and line-sync settle waits at n %; not the monitor's (100)\n"
      "  --link-reply-ms <ms>      How long one wait for the link daemon's reply lasts (1000)\n"
      "  --ip-board-network <text> Address prefix of the IP boards' processors (192.168.12.)\n"
      "  --ip-board-port <port>    The IP boards' processors' command port (80)\n"
      "  --listen <addr>           Address the fan-unit and Krelt servers listen on (every address)\n"
      "  --fan-unit-port <port>    Fan-unit server port; 0 picks a free one (8877)\n"
      "  --fan-units <n>           The most fan units served at once (32)\n"
      "  --krelt-port-1 <port>     First Krelt server port; 0 picks a free one (9865)\n"
      "  --krelt-port-2 <port>     Second Krelt server port; 0 picks a free one (9866)\n"
      "  --krelt-peers <list>      Comma-separated IPv4 addresses the Krelt servers serve (any)\n",
      out);
}

}  // namespace

ZorvixrouterOptions::ZorvixrouterOptions() : busPort(zorvix::kBusPort) {}

// Returns -1 when the program should go on, 0 after printing the help and 1 for a bad option.
// Fields without an option on the command line keep the values they came with. The detach function
// can be replaced, so a caller can parse -d without forking.
int parseZorvixrouterOptions(int argc, char** argv, ZorvixrouterOptions& options, std::FILE* err,
                             int (*detach)()) {
  if (detach == nullptr) detach = detachKeepingFolder;
  zorvix::ProjectOptions own("zorvixrouter", err);
  own.addPort("bus-port", options.busPort);
  // The last argument is the smallest value accepted: the two start-up pauses may be 0, but a wait
  // for a link reply lasts at least 1 ms.
  own.addMilliseconds("go-time-pause-ms", options.goTimePause, 0);
  own.addMilliseconds("fan-settle-ms", options.fanSettle, 0);
  own.addCount("time-scale-percent", options.timeScalePercent, 1, 100);
  own.addMilliseconds("link-reply-ms", options.linkReplyWait, 1);
  own.addText("ip-board-network", options.ipBoardNetwork);
  own.addPort("ip-board-port", options.ipBoardPort);
  own.addText("listen", options.listenAddress);
  // The true goes with the three server ports for which 0 is allowed and means any free port.
  own.addPort("fan-unit-port", options.fanUnitPort, true);
  own.addCount("fan-units", options.fanUnits, 1, 1000);
  own.addPort("krelt-port-1", options.kreltPort1, true);
  own.addPort("krelt-port-2", options.kreltPort2, true);
  own.addCustom("krelt-peers", [&options](const std::string& value, std::string& why) {
    if (zorvix::krelt::parseKreltPeers(value, options.kreltPeers)) return true;
    why = "'" + value + "' is not a comma-separated list of IPv4 addresses";
    return false;
  });
  // getopt_long reads this array on each call, so it has to stay alive for the whole loop.
  const std::vector<option> table = own.longOptions({{"help", no_argument, nullptr, kHelp}});
  // Silences getopt's own messages; errors are reported through own and its err stream.
  opterr = 0;
  // With glibc, 0 restarts the scan completely, so the function can be called again in the same
  // process with other arguments.
  optind = 0;
  int c;
  // The leading colon makes a missing value come back as ':' instead of '?', which keeps it apart
  // from an unknown option.
  while ((c = getopt_long(argc, argv, ":dv", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd':
        options.daemon = true;
        // Detaching happens at once, so the options after -d are already parsed in the background
        // process. A failure is only logged, and the program carries on in the foreground.
        if (detach() != 0) zorvix::zlog(LOG_CRIT, "zorvixrouter daemon error\n");
        break;
      case 'v':
        options.verbose = true;
        zorvix::setLogMaxPriority(LOG_DEBUG);
        zorvix::setVerbose(true);
        zorvix::zlog(LOG_INFO, "verbose logging enabled.\n");
        break;
      case kHelp:
        printUsage(stdout);
        // Ends parsing immediately; options after --help are not looked at.
        return 0;
      case ':':
        // optopt names the option that lacks its value. Only a kBad answer stops the start;
        // otherwise the option is passed over.
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return 1;
        break;
      default:
        // Registered long options and unknown ones, which arrive as '?', both end up here.
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
        break;
    }
  }
  return -1;
}
