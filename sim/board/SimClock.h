#pragma once
// The simulated time of the boards behind the link. Nothing in a simulation
// waits for real time: every delay of the code under test advances this
// clock, and the boards' timed behaviour (a lock held for 5 s, a handshake
// answered after 100 µs) is measured against it.
#include <atomic>
#include <cstdint>

namespace zorvix::sim {

class SimClock {
 public:
  static constexpr uint64_t kStartNs = 1'000'000'000ull;

  uint64_t nowNs() const { return now_.load(); }
  void advance(uint64_t ns) { now_.fetch_add(ns); }

 private:
  std::atomic<uint64_t> now_{kStartNs};
};

}  // namespace zorvix::sim
