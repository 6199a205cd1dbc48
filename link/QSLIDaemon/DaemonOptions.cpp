#include "link/QSLIDaemon/DaemonOptions.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const kDaemonUsage =
    "Usage: QSLIDaemon [-d] [-l DEBUG|INFO|WARNING|ERR] [-p] [-h]\nOptions:\n  -d          Run as daemon\n  -l    "
    "      Log Level (default = LOG_INFO)\n  -p          syslog outputs to stderr\n  -h          Print this "
    "message and exit\n";

namespace {

enum LongOption { kSimulated = 1000, kSemKeyBase, kRingName, kAncStart, kAncPeriod, kNoRealtime };

bool number(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < min || v > max) return false;
  out = v;
  return true;
}

int levelOf(const char* text) {
  if (!strcmp(text, "DEBUG")) return 7;
  if (!strcmp(text, "INFO")) return 6;
  if (!strcmp(text, "WARNING")) return 4;
  if (!strcmp(text, "ERR")) return 3;
  return 4;
}

}  // namespace

std::optional<DaemonOptions> parseDaemonOptions(int argc, char** argv, int& status) {
  static const option kLong[] = {
      {"simulated", no_argument, nullptr, kSimulated},
      {"sem-key-base", required_argument, nullptr, kSemKeyBase},
      {"ring-name", required_argument, nullptr, kRingName},
      {"anc-start-ms", required_argument, nullptr, kAncStart},
      {"anc-period-ms", required_argument, nullptr, kAncPeriod},
      {"no-realtime", no_argument, nullptr, kNoRealtime},
      {nullptr, 0, nullptr, 0},
  };
  DaemonOptions o;
  opterr = 0;
  optind = 1;
  int c;
  long v = 0;
  auto usage = [&](int code) {
    fputs(kDaemonUsage, stdout);
    status = code;
    return std::nullopt;
  };
  while ((c = getopt_long(argc, argv, "dl:ph", kLong, nullptr)) != -1) {
    switch (c) {
      case 'd': o.daemonize = true; break;
      case 'l': o.logLevel = levelOf(optarg); break;
      case 'p':
        printf("Syslog output to stderr\n");
        o.syslogToStderr = true;
        break;
      case 'h':
        printf("QSLI Daemon\n");
        return usage(0);
      case kSimulated: o.simulated = true; break;
      case kSemKeyBase:
        if (!number(optarg, 1, 0x7FFFFFFF - 32, v)) return usage(1);
        o.semKeyBase = int(v);
        break;
      case kRingName:
        if (optarg[0] != '/' || strchr(optarg + 1, '/') || strlen(optarg) > 200) return usage(1);
        o.ringName = optarg;
        break;
      case kAncStart:
        if (!number(optarg, 0, 3600000, v)) return usage(1);
        o.ancStart = std::chrono::milliseconds(v);
        break;
      case kAncPeriod:
        if (!number(optarg, 1, 60000, v)) return usage(1);
        o.ancPeriod = std::chrono::milliseconds(v);
        break;
      case kNoRealtime: o.realtime = false; break;
      default: return usage(1);
    }
  }
  if (optind < argc) return usage(1);
  return o;
}
