#pragma once
// One of the manager's periodic threads (FrameScan, IOStatusScan, ...): a
// named thread that runs its body once per period until stopped. A stop
// wakes it at once, so the daemon's shutdown never waits out a period.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zorvix::router {

class PeriodicTask {
 public:
  // `body` may be empty (the thread then only waits).
  PeriodicTask(std::string name, std::chrono::milliseconds period, std::function<void()> body = {});
  ~PeriodicTask() { stop(); }
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // True when the thread runs (also when it already did).
  bool start();
  // Ends and joins the thread; a body under way finishes first.
  void stop();
  // Asks the thread to end after the body under way, without waiting.
  void requestStop();
  // True once the thread has left its loop (a later stop() joins at once).
  bool finished() const { return finished_.load(); }

  const std::string& name() const { return name_; }
  std::chrono::milliseconds period() const { return period_; }
  bool running() const { return thread_.joinable(); }

 private:
  void run();

  const std::string name_;
  const std::chrono::milliseconds period_;
  const std::function<void()> body_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace zorvix::router
