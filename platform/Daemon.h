#pragma once
// Start-up shared by every daemon, in this order: lineBufferStdout() first,
// the command line, detachIf()/daemonizeIf(), then the stop signals before
// any thread starts (StopSignals for daemons whose main thread waits; a
// daemon whose main thread runs an event loop takes them there).
#include <signal.h>

#include <chrono>

namespace zorvix {

// Progress lines on stdout go out whole even when it is a file or a pipe.
void lineBufferStdout();

// Detaches from the terminal when `wanted` (daemon(3), standard streams to
// /dev/null). True when detached or not wanted; false with errno set, for a
// daemon that reports the failure in its own words.
bool detachIf(bool wanted, bool keepWorkingFolder = true);

// detachIf (keeping the working folder) with the usual report: on failure
// logs LOG_CRIT "<name> daemon error: <reason>" and returns false.
bool daemonizeIf(bool wanted, const char* name);

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards, leaving them to waitForStopSignal; ignores SIGPIPE, so a
// peer that goes away shows up as a failed write. Call before any thread starts.
class StopSignals {
 public:
  StopSignals();
  // Waits for SIGINT or SIGTERM; true when one came within `timeout`.
  bool waitFor(std::chrono::milliseconds timeout) const;
  // Waits until SIGINT or SIGTERM comes.
  void wait() const;

 private:
  sigset_t set_;
};

}  // namespace zorvix
