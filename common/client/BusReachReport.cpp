/*
 * Turns a run of connection attempts into a few lines of output. failed() opens an outage and then
 * limits the reminders, reached() ends it, and both pass their text to say(). They share the
 * failing flag, the time the outage began and the time of the last line.
 */
#include "common/client/BusReachReport.h"

#include <errno.h>

#include <cstdio>

#include "platform/Log.h"

namespace {

// Whole seconds, rounded up, for "every N s"; at least 1.
long long roundedSeconds(std::chrono::microseconds period) {
  const long long us = period.count();
  // 1500000 us gives (1500000 + 999999) / 1000000 = 2; zero or a negative period gives 1.
  return us <= 1000000 ? 1 : (us + 999999) / 1000000;
}

long long secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

void BusReachReport::failed(const std::string& where, const std::string& reason,
                            std::chrono::microseconds retryPeriod) {
  const Clock::time_point now = clock_();
  if (!failing_) {
    failing_ = true;
    failingSince_ = now;
    lastReport_ = now;
    say(LOG_WARNING, "cannot reach the bus at " + where + " (" + reason + "); trying again every " +
                         std::to_string(roundedSeconds(retryPeriod)) + " s");
    return;
  }
  if (now - lastReport_ < reportPeriod_) return;
  // failingSince_ stays as it is, so the reminder counts its seconds from the first failure, not
  // from the last line.
  lastReport_ = now;
  say(LOG_WARNING, "still cannot reach the bus at " + where + " (" + reason + ") after " +
                       std::to_string(secondsBetween(failingSince_, now)) + " s");
}

void BusReachReport::reached(const std::string& where) {
  if (!failing_) return;
  failing_ = false;
  say(LOG_NOTICE, "reached the bus at " + where + " after " + std::to_string(secondsBetween(failingSince_, clock_())) +
                      " s");
}

void BusReachReport::say(int priority, const std::string& text) {
  zorvix::zlog(priority, "%s\n", text.c_str());
  std::printf("%s: %s\n", program_invocation_short_name, text.c_str());
  std::fflush(stdout);
}
