/*
 * Turns bushub's command line into settings and tells main() whether to go on. Single-letter
 * options are handled in the switch, while the project's long options are registered first and
 * applied through ProjectOptions as getopt_long meets them. Settings are filled in place during
 * the parse, so when it stops at a bad value, the options before it have already taken effect. The
 * parse uses getopt's global state and so must not run on two threads at once.
 */
#include "bushub/DispatcherOptions.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "common/client/BusPassword.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/Options.h"

using zorvix::zlog;

namespace {

// The code getopt_long returns for --help. The short option string has no h, so -h does not arrive
// as this value.
constexpr int kHelp = 'h';

// The defaults in this text are typed in, not taken from DispatcherSettings, so a changed default
// must be changed here too.
void printUsage() {
  std::fputs(
      "Usage: bushub [options]\n"
      "  -d                             Run as daemon\n"
      "  -p                             Profile mode: end at the first client hang-up\n"
      "  -v                             Log every level\n"
      "  -q                             Write the queue statistics file /tmp/dispatcherQStat\n"
      "  -b <list>                      connIDs (comma-separated, 0: every one) that receive every routed message\n"
      "  -n <list>                      connIDs that receive every routed NOT\n"
      "  -u <host>[:<port>]             Also link to the dispatcher of the frame at host (port 15000)\n"
      "  --help                         Show this help\n"
      "  --listen <address>             Listen on one address only (every address)\n"
      "  --port <port>                  Bus port (15000; 0 picks a free port, printed)\n"
      "  --login-timeout-ms <ms>        (20000)\n"
      "  --silence-timeout-ms <ms>      (40000)\n"
      "  --tick-ms <ms>                 How often time-outs and statistics run (1000)\n"
      "  --packet-log-size <bytes>      Rotation size of the packet log (4 MiB)\n"
      "  --peer-reconnect-ms <ms>       Wait between a peer link's connection attempts (1000)\n"
      "  --password-file <path>         A login must carry the password held in this file (a host path)\n"
      "  --peer-password-file <path>    The password the peer links give at the other frames' dispatchers\n"
      "  --send-queue-bytes <bytes>     Bytes queued for one connection before its messages are dropped\n"
      "                                 (64 MiB; at least one largest frame)\n"
      "  --prelogin-frame-limit <bytes> A longer frame before the login closes the connection (65536)\n"
      "  --unparseable-limit <bytes>    So many bytes in a row that make no message close the connection\n"
      "                                 (1 MiB; 0: never)\n",
      stdout);
}

}  // namespace

// A list replaces what an earlier one set, so the last -b wins. Pieces that are no number are
// skipped: "3,x,7" leaves 3 and 7. When the text splits into nothing, the error is printed and the
// list stays as it was.
void applyBypassList(const std::string& text, bool notifications, std::optional<std::vector<int>>& list) {
  const std::vector<std::string> pieces = splitString(text, ',');
  if (pieces.empty()) {
    printf("%s\n", notifications ? "Notification Filter Bypass error - use comma delimited list of int "
                                   "values. Use 0 for wildcard."
                                 : "Filter Bypass error - use comma delimited list of int values. Use 0 "
                                   "for wildcard.");
    return;
  }
  // Engages the optional before any piece is read, so a list without one usable number ends up
  // present but empty, which differs from no list given.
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

int parseDispatcherOptions(int argc, char** argv, DispatcherSettings& settings) {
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
  // Registered without the 1 that the other counts pass, since 0 has a meaning of its own here:
  // never close.
  own.addCount("unparseable-limit", settings.unparseableLimit);
  // Built once everything is registered. It must outlive the loop, because getopt_long reads the
  // array on every round.
  const std::vector<option> table = own.longOptions({{"help", no_argument, nullptr, kHelp}});
  opterr = 0;  // unknown options are ignored
  optind = 0;  // a full restart of getopt, even after an earlier parse stopped halfway
  int c;
  // A colon marks a letter that takes a value. A new letter needs an entry here as well as a case
  // below.
  while ((c = getopt_long(argc, argv, "dpvu:b:n:q", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd': settings.daemonize = true; break;
      case 'p': settings.profile = true; break;
      case 'v':
        settings.verbose = true;
        // Takes effect at once, while later options are still being parsed.
        zorvix::setLogMaxPriority(LOG_DEBUG);
        zorvix::setVerbose(true);
        zlog(LOG_INFO, "verbose logging enabled.\n");
        break;
      case 'u':
        // Repeated -u options add up, unlike -b and -n. The text is kept whole here and split into
        // host and port only when the peers are added.
        settings.peerHosts.push_back(optarg);
        printf("Connecting to Zorvix@%s\n", optarg);
        break;
      case 'b': applyBypassList(optarg, false, settings.filterBypass); break;
      case 'n': applyBypassList(optarg, true, settings.notificationBypass); break;
      case 'q':
        settings.queueStats = true;
        printf("Dispatcher Q Logging enabled.\n");
        break;
      case kHelp:
        printUsage();
        // Ends the parse on the spot, so options after --help are not looked at, while a bad value
        // before it has already returned 1.
        return 0;
      default:
        // Project options and getopt's code for unknown ones both arrive here; only a bad value
        // stops the parse.
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
        break;
    }
  }
  return -1;
}
