#pragma once
// Polls a condition that another thread or process makes true, instead of
// sleeping for a guessed time.
#include <chrono>
#include <functional>
#include <thread>

namespace zorvix::testkit {

// How many times slower the sanitizer build runs the programs than the
// ordinary one, under the suite's load: the waits for what must come
// stretch by it there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowBuild = 3;
#else
inline constexpr int kSlowBuild = 1;
#endif

// The default wait for what must come. Generous: it costs time only when a
// test fails, and the suite runs many processes in parallel on a loaded
// machine.
inline constexpr std::chrono::milliseconds kMustComeWait{20000 * kSlowBuild};

// True as soon as `done` holds; false when it still does not once `timeout`
// has passed (it is asked one last time then). `done` is asked every `poll`:
// a costly check polls less often, leaving the cores to the programs under
// test.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kMustComeWait,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace zorvix::testkit
