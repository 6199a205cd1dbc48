/*
 * Runs a body on its own thread, with a full period of waiting before each run. start() clears the
 * stop flag, and run() leaves its loop once requestStop() has set it.
 */
#include "zorvixrouter/manager/PeriodicTask.h"

#include <pthread.h>

#include <system_error>

namespace zorvix::router {

PeriodicTask::PeriodicTask(std::string name, std::chrono::milliseconds period, std::function<void()> body)
    : name_(std::move(name)), period_(period), body_(std::move(body)) {}

bool PeriodicTask::start() {
  if (thread_.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  finished_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  // Thread names are limited to 15 characters.
  pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
  return true;
}

void PeriodicTask::requestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void PeriodicTask::stop() {
  requestStop();
  // A body may call stop() on its own task; a thread cannot join itself, so only the request is
  // made then.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicTask::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (wake_.wait_for(lock, period_, [this] { return stopping_; })) break;
    if (!body_) continue;
    // The body runs unlocked, so requestStop() can take the mutex meanwhile without waiting for
    // it.
    lock.unlock();
    body_();
    lock.lock();
  }
  finished_ = true;
}

}  // namespace zorvix::router
