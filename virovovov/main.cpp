// virovovov: answers the configuration tool's discovery requests on UDP
// 225.1.1.1:5555 with the unit's identity and network settings, and applies
// the settings it is given.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/Daemon.h"
#include "platform/Log.h"
#include "virovovov/Console.h"
#include "virovovov/DiscoveryLoop.h"
#include "virovovov/UnitNotices.h"
#include "virovovov/UnitParameters.h"
#include "virovovov/VirovovovOptions.h"

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  virovovov::VirovovovOptions options;
  if (const int status = virovovov::parseOptions(argc, argv, options, stderr); status >= 0) return status;
  zorvix::logOpen("Virovovov", LOG_LOCAL6);
  // Every log line also goes to stderr, as syslog's LOG_PERROR would.
  zorvix::setLogSink([](int priority, const std::string& line) {
    const bool newline = !line.empty() && line.back() == '\n';
    std::fprintf(stderr, "Virovovov: %s%s", line.c_str(), newline ? "" : "\n");
    ::syslog(LOG_LOCAL6 | priority, "%s", line.c_str());
  });
  virovovov::report(LOG_INFO, "TolkaConnect Virovovov, v%d.%02d\n", 1, 0);

  // The stop signals arrive on a descriptor that the single thread's every
  // wait watches.
  zorvix::StopSignals signals;
  sigset_t stopSet;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGTERM);
  const int stopFd = signalfd(-1, &stopSet, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::perror("virovovov: signalfd");
    return 1;
  }

  // The pause before an SLP registration ends early when the stop comes.
  virovovov::BusNotices notices(options.notices, [stopFd](std::chrono::milliseconds pause) {
    pollfd stop{stopFd, POLLIN, 0};
    ::poll(&stop, 1, static_cast<int>(pause.count()));
  });
  virovovov::DiscoveryLoop* loop = nullptr;
  virovovov::UnitHooks hooks{&notices, &notices, &notices, [&loop] {
                               if (loop != nullptr) loop->rebootUnit();
                             }};
  virovovov::UnitParameters unit(hooks, options.networkFile);
  const bool started = unit.init([&] {
    pollfd stop{stopFd, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(options.retry.count())) == 0;
  });
  if (!started) return 0;

  virovovov::DiscoveryLoop discovery(unit, options.loop, stopFd);
  loop = &discovery;
  const int result = discovery.run();
  ::close(stopFd);
  return result < 0 ? 1 : result;
}
