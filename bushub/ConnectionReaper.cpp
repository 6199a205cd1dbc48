/*
 * reap() queues under the mutex, and the thread swaps the whole queue out and destroys that batch
 * unlocked, so a hand-over never waits for a destruction in progress.
 */
#include "bushub/ConnectionReaper.h"

#include "bushub/TolkInternalConnection.h"

ConnectionReaper::ConnectionReaper() : MyThreadClass("ConnReaper") {}

ConnectionReaper::~ConnectionReaper() { stop(); }

void ConnectionReaper::reap(std::unique_ptr<TolkInternalConnection> connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_ && isRunning()) {
      queue_.push_back(std::move(connection));
      cond_.notify_one();
      return;
    }
  }
  connection.reset();
}

bool ConnectionReaper::run() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) started_ = start();
  return started_;
}

void ConnectionReaper::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Done under the mutex, so the thread cannot test isRunning() and then sleep through the
  // notification.
  MyThreadClass::end();
  cond_.notify_all();
}

void ConnectionReaper::stop() {
  bool joinable;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the flag under the lock lets only one stop() join. The lock is released first
    // because end() takes it too.
    joinable = started_;
    started_ = false;
  }
  if (!joinable) return;
  end();
  join();
}

void ConnectionReaper::InternalThreadEntry() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    cond_.wait(lock, [this] { return !queue_.empty() || !isRunning(); });
    std::deque<std::unique_ptr<TolkInternalConnection>> batch;
    batch.swap(queue_);
    const bool running = isRunning();
    lock.unlock();
    batch.clear();  // each waits for its sender here, off the server thread
    lock.lock();
    if (!running && queue_.empty()) return;
  }
}
