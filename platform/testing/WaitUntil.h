#pragma once
// Polls a condition that another thread or process makes true, instead of
// sleeping for a guessed time.
#include <chrono>
#include <functional>
#include <thread>

namespace zorvix::testkit {

// True as soon as `done` holds; false when it still does not once `timeout`
// has passed (it is asked one last time then). The default is generous: it
// costs time only when a test fails, and the suite runs many processes in
// parallel on a loaded machine.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zorvix::testkit
