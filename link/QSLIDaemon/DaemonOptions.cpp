/*
 * Turns the command line into a DaemonOptions, starting from its defaults and overwriting a field
 * when its option appears. Short options and two flags are handled in the getopt_long loop;
 * options that carry a checked value go to the ProjectOptions object, whose handlers write into
 * the same struct. An empty result means the process must end with the code left in `status`,
 * which a successful parse does not touch.
 */
#include "link/QSLIDaemon/DaemonOptions.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Options.h"

const char* const kDaemonUsage =
    "Usage: QSLIDaemon [-d] [-l DEBUG|INFO|WARNING|ERR] [-p] [-h]\nOptions:\n  -d          Run as daemon\n  -l    "
    "      Log Level (default = LOG_INFO)\n  -p          syslog outputs to stderr\n  -h          Print this "
    "message and exit\n"
    "  --simulated           The module in this process, over the simulated boards of /sim/link/frame.conf\n"
    "  --sem-key-base N      Key of link 0's semaphore; link n uses N + n (4096)\n"
    "  --ring-name NAME      Shared-memory name of the ANC ring (/anctest)\n"
    "  --anc-start-ms N      First ANC poll after N ms (60000)\n"
    "  --anc-period-ms N     ANC poll period (10)\n"
    "  --no-realtime         Neither real-time priority nor CPU 1\n";

namespace {

// Starts above any character code, so a flag's value cannot be mistaken for a short option letter
// in the switch.
enum FlagOption { kSimulated = 1000, kNoRealtime };

// Gives syslog priorities, where a larger number is more verbose; unknown text falls back to
// WARNING instead of failing the parse.
int levelOf(const char* text) {
  if (!strcmp(text, "DEBUG")) return 7;
  if (!strcmp(text, "INFO")) return 6;
  if (!strcmp(text, "WARNING")) return 4;
  if (!strcmp(text, "ERR")) return 3;
  return 4;
}

}  // namespace

std::optional<DaemonOptions> parseDaemonOptions(int argc, char** argv, int& status) {
  DaemonOptions o;
  zorvix::ProjectOptions own("QSLIDaemon");
  own.addCustom("sem-key-base", [&](const std::string& text, std::string& why) {
    unsigned long long v = 0;
    // Link n uses base + n, so the highest link's key must still fit.
    if (!zorvix::parseWholeNumber(text, 1, 0x7FFFFFFF - 32, v)) {
      why = "'" + text + "' is not a key from 1 to " + std::to_string(0x7FFFFFFF - 32);
      return false;
    }
    // The cast loses nothing: the largest accepted base is 2147483615, and adding 32 gives exactly
    // the int maximum.
    o.semKeyBase = int(v);
    return true;
  });
  own.addSharedMemoryName("ring-name", o.ringName);
  own.addMilliseconds("anc-start-ms", o.ancStart, 0);
  own.addMilliseconds("anc-period-ms", o.ancPeriod, 1);
  const auto table = own.longOptions({{"simulated", no_argument, nullptr, kSimulated},
                                      {"no-realtime", no_argument, nullptr, kNoRealtime}});
  opterr = 0;
  // getopt keeps its position in globals, so a second parse in one process must start over.
  optind = 1;
  int c;
  auto usage = [&](int code) {
    fputs(kDaemonUsage, stdout);
    status = code;
    return std::nullopt;
  };
  auto bad = [&]() {
    status = 1;
    return std::nullopt;
  };
  // The leading ':' makes a missing argument come back as ':' instead of '?'.
  while ((c = getopt_long(argc, argv, ":dl:ph", table.data(), nullptr)) != -1) {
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
      case kNoRealtime: o.realtime = false; break;
      case ':':
      case '?':
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return bad();
        return usage(1);
      default:
        switch (own.take(c, optarg)) {
          case zorvix::ProjectOptions::kBad: return bad();
          case zorvix::ProjectOptions::kNotMine: return usage(1);
          case zorvix::ProjectOptions::kTaken: break;
        }
        break;
    }
  }
  // getopt_long moves plain operands to the end, so "-p foo" leaves foo here and is refused.
  if (optind < argc) return usage(1);
  return o;
}
