#include "bushub/DispatcherOptions.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "common/client/BusPassword.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/Options.h"

using zorvix::zlog;

void applyBypassList(const std::string& text, bool notifications, std::optional<std::vector<int>>& list) {
  const std::vector<std::string> pieces = splitString(text, ',');
  if (pieces.empty()) {
    printf("%s\n", notifications ? "Notification Filter Bypass error - use comma delimited list of int "
                                   "values. Use 0 for wildcard."
                                 : "Filter Bypass error - use comma delimited list of int values. Use 0 "
                                   "for wildcard.");
    return;
  }
  list.emplace();
  for (const auto& piece : pieces) {
    int id = 0;
    if (!parseLong(piece, id)) continue;
    list->push_back(id);
    printf(notifications ? "Notification Filter Bypass mode enabled, ConnID=%d\n"
                         : "Filter Bypass mode enabled, ConnID=%d\n",
           id);
  }
}

bool parseDispatcherOptions(int argc, char** argv, DispatcherSettings& settings) {
  zorvix::ProjectOptions own("bushub");
  own.addPort("port", settings.port, true);
  own.addText("listen", settings.listenAddress);
  own.addMilliseconds("login-timeout-ms", settings.loginTimeout);
  own.addMilliseconds("silence-timeout-ms", settings.silenceTimeout);
  own.addMilliseconds("tick-ms", settings.tick);
  own.addCount("packet-log-size", settings.packetLogSize, 1);
  own.addCustom("password-file", passwordFileOption(settings.password));
  own.addCustom("peer-password-file", passwordFileOption(settings.peerPassword));
  own.addMilliseconds("peer-reconnect-ms", settings.peerReconnectPeriod);
  own.addCount("send-queue-bytes", settings.sendQueueBytes, 1);
  own.addCount("prelogin-frame-limit", settings.preLoginFrameLimit, 1);
  own.addCount("unparseable-limit", settings.unparseableLimit);
  const std::vector<option> table = own.longOptions();
  opterr = 0;  // unknown options are ignored
  optind = 0;  // a full restart of getopt, even after an earlier parse stopped halfway
  int c;
  while ((c = getopt_long(argc, argv, "dpvu:b:n:q", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd': settings.daemonize = true; break;
      case 'p': settings.profile = true; break;
      case 'v':
        settings.verbose = true;
        zorvix::setLogMaxPriority(LOG_DEBUG);
        zlog(LOG_INFO, "verbose logging enabled.\n");
        break;
      case 'u':
        settings.peerHosts.push_back(optarg);
        printf("Connecting to Zorvix@%s\n", optarg);
        break;
      case 'b': applyBypassList(optarg, false, settings.filterBypass); break;
      case 'n': applyBypassList(optarg, true, settings.notificationBypass); break;
      case 'q':
        settings.queueStats = true;
        printf("Dispatcher Q Logging enabled.\n");
        break;
      default:
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return false;
        break;
    }
  }
  return true;
}
