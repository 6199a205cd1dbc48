/*
 * Handles a daemon's stdout buffering, detaching and stop signals. The StopSignals constructor
 * blocks a set of signals and both waits take them from that same set, so a stop arrives as a
 * return value and no handler runs.
 */
#include "platform/Daemon.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Log.h"

namespace zorvix {

void lineBufferStdout() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

bool detachIf(bool wanted, bool keepWorkingFolder) {
  return !wanted || ::daemon(keepWorkingFolder ? 1 : 0, 0) == 0;
}

bool daemonizeIf(bool wanted, const char* name) {
  if (detachIf(wanted)) return true;
  zlog(LOG_CRIT, "%s daemon error: %s\n", name, std::strerror(errno));
  return false;
}

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool StopSignals::waitFor(std::chrono::milliseconds timeout) const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  // The part below a second goes into nanoseconds: 2500 ms becomes 2 s and 500000000 ns.
  const timespec wait{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  // A timeout and an interrupting handler both give -1, so false can come early.
  return sigtimedwait(&set_, nullptr, &wait) > 0;
}

void StopSignals::wait() const {
  while (sigwaitinfo(&set_, nullptr) <= 0) {
  }
}

}  // namespace zorvix
