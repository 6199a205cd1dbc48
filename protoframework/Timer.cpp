/*
 * Measures the time since start() on a replaceable clock and compares it, in whole milliseconds,
 * with a period.
 */
#include "protoframework/Timer.h"

#include <utility>

namespace {
timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}
}  // namespace

Timer::Timer(long periodMs, Clock clock) : periodMs_(periodMs), clock_(clock ? std::move(clock) : monotonicNow) {}

void Timer::start() {
  start_ = clock_();
  started_ = true;
}

timespec Timer::elapsed() const {
  if (!started_) return {};
  const timespec now = clock_();
  timespec out{now.tv_sec - start_.tv_sec, now.tv_nsec - start_.tv_nsec};
  // Borrows a second: from 5.9 s to 7.1 s the difference is 2 s and -800000000 ns, which becomes 1
  // s and 200000000 ns.
  if (out.tv_nsec < 0) {
    out.tv_nsec += 1000000000L;
    --out.tv_sec;
  }
  return out;
}

bool Timer::expired() const {
  if (!started_) return true;
  const timespec e = elapsed();
  const long long ms = static_cast<long long>(e.tv_sec) * 1000 + e.tv_nsec / 1000000;
  return ms < 0 || ms >= periodMs_;
}
