#include "bushub/DispatcherOptions.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "common/util/Utilities.h"
#include "peerlinkd/BusPassword.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

enum LongOption {
  kPort = 1000,
  kListen,
  kLoginTimeout,
  kSilenceTimeout,
  kTick,
  kPacketLogSize,
  kPasswordFile,
  kPeerReconnect,
  kPeerPasswordFile,
  kSendQueueBytes,
  kPreLoginFrameLimit,
  kUnparseableLimit,
};

bool readPassword(const char* option, const char* path, std::optional<std::string>& out) {
  std::string password;
  if (!readPasswordFile(path, password)) {
    fprintf(stderr, "bushub: %s: cannot read a password from %s\n", option, path);
    return false;
  }
  out = password;
  return true;
}

long number(const char* text) { return std::strtol(text, nullptr, 10); }
unsigned long long byteCount(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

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
  static const option kLong[] = {
      {"port", required_argument, nullptr, kPort},
      {"listen", required_argument, nullptr, kListen},
      {"login-timeout-ms", required_argument, nullptr, kLoginTimeout},
      {"silence-timeout-ms", required_argument, nullptr, kSilenceTimeout},
      {"tick-ms", required_argument, nullptr, kTick},
      {"packet-log-size", required_argument, nullptr, kPacketLogSize},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"peer-reconnect-ms", required_argument, nullptr, kPeerReconnect},
      {"peer-password-file", required_argument, nullptr, kPeerPasswordFile},
      {"send-queue-bytes", required_argument, nullptr, kSendQueueBytes},
      {"prelogin-frame-limit", required_argument, nullptr, kPreLoginFrameLimit},
      {"unparseable-limit", required_argument, nullptr, kUnparseableLimit},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // unknown options are ignored
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "dpvu:b:n:q", kLong, nullptr)) != -1) {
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
      case kPort: settings.port = static_cast<int>(number(optarg)); break;
      case kListen: settings.listenAddress = optarg; break;
      case kLoginTimeout: settings.loginTimeout = std::chrono::milliseconds(number(optarg)); break;
      case kSilenceTimeout: settings.silenceTimeout = std::chrono::milliseconds(number(optarg)); break;
      case kTick: settings.tick = std::chrono::milliseconds(number(optarg) > 0 ? number(optarg) : 1000); break;
      case kPacketLogSize: settings.packetLogSize = static_cast<size_t>(number(optarg)); break;
      case kPeerReconnect:
        if (number(optarg) > 0) settings.peerReconnectPeriod = std::chrono::milliseconds(number(optarg));
        break;
      case kSendQueueBytes: settings.sendQueueBytes = static_cast<size_t>(byteCount(optarg)); break;
      case kPreLoginFrameLimit:
        if (byteCount(optarg) > 0) settings.preLoginFrameLimit = byteCount(optarg);
        break;
      case kUnparseableLimit: settings.unparseableLimit = byteCount(optarg); break;
      case kPasswordFile:
        if (!readPassword("--password-file", optarg, settings.password)) return false;
        break;
      case kPeerPasswordFile:
        if (!readPassword("--peer-password-file", optarg, settings.peerPassword)) return false;
        break;
      default: break;
    }
  }
  return true;
}
