#pragma once
// Ends the test process when a test whose code under test can hang (a lock
// never released, a wait that never ends) has not finished within its
// bound: the hang is then reported in seconds, naming the test, instead of
// at CTest's time-out. Held by a fixture from its construction to its
// destruction, so that set-up and tear-down are bounded too.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace zorvix::testkit {

class HangGuard {
 public:
  HangGuard(std::string what, std::chrono::milliseconds bound)
      : thread_([this, what = std::move(what), bound] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_.wait_for(lock, bound, [this] { return finished_; })) return;
          std::fprintf(stderr, "%s has not finished after %lld ms: it hangs; the test process ends here\n",
                       what.c_str(), static_cast<long long>(bound.count()));
          std::fflush(stderr);
          std::_Exit(EXIT_FAILURE);
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;  // last: started once the members it uses exist
};

}  // namespace zorvix::testkit
