#include "zorvixrouter/daemon/ZorvixrouterOptions.h"

#include <getopt.h>
#include <unistd.h>

#include <vector>

#include "platform/Log.h"
#include "platform/Options.h"

namespace {
int detachKeepingFolder() { return ::daemon(1, 0); }
}  // namespace

ZorvixrouterOptions::ZorvixrouterOptions() : busPort(zorvix::kBusPort) {}

int parseZorvixrouterOptions(int argc, char** argv, ZorvixrouterOptions& options, std::FILE* err,
                             int (*detach)()) {
  if (detach == nullptr) detach = detachKeepingFolder;
  zorvix::ProjectOptions own("zorvixrouter", err);
  own.addPort("bus-port", options.busPort);
  own.addMilliseconds("go-time-pause-ms", options.goTimePause, 0);
  own.addMilliseconds("fan-settle-ms", options.fanSettle, 0);
  own.addCount("time-scale-percent", options.timeScalePercent, 1, 100);
  own.addMilliseconds("link-reply-ms", options.linkReplyWait, 1);
  own.addText("ip-board-network", options.ipBoardNetwork);
  own.addPort("ip-board-port", options.ipBoardPort);
  const std::vector<option> table = own.longOptions();
  opterr = 0;
  optind = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":dv", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd':
        options.daemon = true;
        if (detach() != 0) zorvix::zlog(LOG_CRIT, "zorvixrouter daemon error\n");
        break;
      case 'v':
        options.verbose = true;
        zorvix::setLogMaxPriority(LOG_DEBUG);
        zorvix::zlog(LOG_INFO, "verbose logging enabled.\n");
        break;
      case ':':
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return 1;
        break;
      default:
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
        break;
    }
  }
  return -1;
}
