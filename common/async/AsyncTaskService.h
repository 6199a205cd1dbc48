#pragma once
// A second event loop on a worker thread of its own, with one fixed-rate
// periodic task. Work between this loop and the owner's loop is posted.
#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace qmx {

class AsyncTaskService {
 public:
  AsyncTaskService() = default;
  ~AsyncTaskService();  // stops and joins
  AsyncTaskService(const AsyncTaskService&) = delete;
  AsyncTaskService& operator=(const AsyncTaskService&) = delete;

  // Starts the worker thread; the loop keeps running while idle.
  void start();
  // Stops the loop; queued work that has not run is dropped.
  void stop();
  // Waits for the worker thread when it runs.
  void join();

  // Runs `fn` on the worker thread.
  void post(std::function<void()> fn);

  // Runs `fn` every `period` on the worker thread. Expiries are counted from
  // the previous expiry, not from the end of the run: a late run is followed
  // by prompt catch-up runs, so the rate does not drift. The clock is the
  // monotonic one, so setting the wall clock neither stalls the task nor
  // floods it with catch-up runs.
  void startPeriodic(std::chrono::milliseconds period, std::function<void()> fn);

  asio::io_context& context() { return io_; }

 private:
  void armPeriodic();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread worker_;

  asio::steady_timer timer_{io_};
  std::chrono::milliseconds period_{0};
  std::chrono::steady_clock::time_point nextExpiry_{};
  std::function<void()> periodic_;
};

}  // namespace qmx
