#pragma once
// A millisecond time-out between bytes of a protocol decoder, on the
// monotonic clock. A timer that was never started counts as expired, so a
// decoder's first byte always begins a fresh message.
#include <time.h>

#include <functional>

class Timer {
 public:
  using Clock = std::function<timespec()>;

  // `clock` reads CLOCK_MONOTONIC unless a test gives its own.
  explicit Timer(long periodMs, Clock clock = nullptr);

  void start();
  // Time since start (0 when not started).
  timespec elapsed() const;
  // Never started, or the clock ran backwards, or at least the period passed.
  bool expired() const;

  long getPeriod() const { return periodMs_; }
  bool isStarted() const { return started_; }

 private:
  long periodMs_;
  Clock clock_;
  bool started_ = false;
  timespec start_{};
};
