#pragma once
// QSLIDaemon's command line:
//   -d            detach
//   -l LEVEL      log up to DEBUG, INFO (default), WARNING or ERR (others: WARNING)
//   -p            syslog also copies its lines to stderr
//   -h            usage, exit 0
// and the settings that tests and the demo use:
//   --simulated           the module in this process over the frame file's
//                         simulated boards instead of /dev/zorvix_module
//   --sem-key-base N      key of link 0's semaphore (4096); link n uses N + n
//   --ring-name NAME      shared-memory name of the ANC ring ("/anctest")
//   --anc-start-ms N      first ANC poll after N ms (60000)
//   --anc-period-ms N     ANC poll period (10)
//   --no-realtime         neither real-time priority nor CPU 1
// A bad value of these: one error line naming the option, exit 1. Any
// other option: usage, exit 1.
#include <chrono>
#include <optional>
#include <string>

struct DaemonOptions {
  bool daemonize = false;
  int logLevel = 6;
  bool syslogToStderr = false;
  bool simulated = false;
  int semKeyBase = 4096;
  std::string ringName = "/anctest";
  std::chrono::milliseconds ancStart{60000};
  std::chrono::milliseconds ancPeriod{10};
  bool realtime = true;
};

extern const char* const kDaemonUsage;

// The options, or the exit status when the process must end now (usage).
// `status` is set when the returned value is empty.
std::optional<DaemonOptions> parseDaemonOptions(int argc, char** argv, int& status);
