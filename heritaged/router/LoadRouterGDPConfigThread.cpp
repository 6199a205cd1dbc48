/*
 * Waits for the router's link, runs the configuration load on its own thread and repeats it while
 * reloads were asked for during a load. One mutex guards the flags; run() releases it while it
 * sleeps or loads, so requestReload() and end() can get in then. A finished object takes no
 * further requests, and its owner makes another.
 */
#include "heritaged/router/LoadRouterGDPConfigThread.h"

#include "common/connection/ConnectionPoint.h"
#include "heritaged/router/QZRouter.h"
#include "platform/Log.h"

LoadRouterGDPConfigThread::LoadRouterGDPConfigThread(QZRouter& router, std::chrono::milliseconds linkPoll)
    : router_(router), linkPoll_(linkPoll) {}

LoadRouterGDPConfigThread::~LoadRouterGDPConfigThread() { end(); }

bool LoadRouterGDPConfigThread::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A thread that has finished but was not joined is still joinable, so a second start() is
  // refused until end() has run.
  if (thread_.joinable()) return false;
  running_ = true;
  finished_ = false;
  reload_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

bool LoadRouterGDPConfigThread::requestReload() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return false;
  reload_ = true;
  return true;
}

void LoadRouterGDPConfigThread::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the mutex, so a run() about to sleep cannot miss the wake-up.
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool LoadRouterGDPConfigThread::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !finished_;
}

void LoadRouterGDPConfigThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    // A point connected from the start is loaded at once.
    auto connected = [this] {
      ConnectionPoint* point = router_.getConnectionPoint();
      return point != nullptr && point->isConnected();
    };
    while (running_ && !connected()) wake_.wait_for(lock, linkPoll_, [this] { return !running_.load(); });
    if (!running_) break;
    reload_ = false;  // this load covers every request made so far
    lock.unlock();
    zorvix::zlog(LOG_INFO,
                 "LoadRouterGDPConfigThread::InternalThreadEntry detected ips Connection. Loading GDP config.\n");
    router_.loadGDPConfiguration(&running_);
    lock.lock();
    if (!reload_) break;
  }
  finished_ = true;
  running_ = false;
}
