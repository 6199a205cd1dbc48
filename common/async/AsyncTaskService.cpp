/*
 * Runs one io_context on a worker thread; the periodic task's fields are set and read only in
 * handlers of that loop, so they need no lock.
 */
#include "common/async/AsyncTaskService.h"

namespace qmx {

AsyncTaskService::~AsyncTaskService() {
  stop();
  join();
}

void AsyncTaskService::start() {
  if (worker_.joinable()) return;
  // Clears the stopped state left by stop(); without it run() would return at once after a
  // restart.
  io_.restart();
  work_.emplace(asio::make_work_guard(io_));
  worker_ = std::thread([this] { io_.run(); });
}

void AsyncTaskService::stop() {
  work_.reset();
  io_.stop();
}

void AsyncTaskService::join() {
  // A thread cannot join itself, so a call from the worker returns without waiting.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void AsyncTaskService::post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

void AsyncTaskService::startPeriodic(std::chrono::milliseconds period, std::function<void()> fn) {
  asio::post(io_, [this, period, fn = std::move(fn)]() mutable {
    period_ = period;
    periodic_ = std::move(fn);
    nextExpiry_ = std::chrono::steady_clock::now() + period_;
    armPeriodic();
  });
}

void AsyncTaskService::armPeriodic() {
  timer_.expires_at(nextExpiry_);
  timer_.async_wait([this](const std::error_code& ec) {
    if (ec) return;
    if (periodic_) periodic_();
    nextExpiry_ += period_;
    armPeriodic();
  });
}

}  // namespace qmx
