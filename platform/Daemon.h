#pragma once
// Start-up shared by the daemons: output buffering, detaching, and the stop
// signals that the main thread alone waits for.
#include <signal.h>

#include <chrono>

namespace zorvix {

// Progress lines on stdout go out whole even when it is a file or a pipe.
void lineBufferStdout();

// Detaches from the terminal when asked (keeping the working folder). On
// failure logs LOG_CRIT "<name> daemon error: <reason>" and returns false.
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
