#pragma once
// Loads a QZ router's matrix configuration from its GDP data once the
// router's link is connected, and again when a reload was asked for while
// it was busy: a reload asked before a load begins is covered by that load,
// one asked during a load makes one more, however many loads that takes.
//
// Threads: the loads run on the thread's own; reload requests come from the
// bus and the links' receive threads. The reload flag and the finished state
// are guarded together, so a request is never lost to a thread that is just
// ending: requestReload() fails once the thread has finished, and the caller
// starts a new one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QZRouter;

class LoadRouterGDPConfigThread {
 public:
  static constexpr const char* kName = "LoadRouterGDPConfigThread";

  // `router` is not owned and outlives the thread. `linkPoll` is how often a
  // waiting load looks at the link.
  LoadRouterGDPConfigThread(QZRouter& router, std::chrono::milliseconds linkPoll);
  // Ends and joins.
  ~LoadRouterGDPConfigThread();
  LoadRouterGDPConfigThread(const LoadRouterGDPConfigThread&) = delete;
  LoadRouterGDPConfigThread& operator=(const LoadRouterGDPConfigThread&) = delete;

  bool start();
  // Asks for one more load; false when the thread has finished (or was never
  // started).
  bool requestReload();
  // Ends a waiting or loading thread early and joins it.
  void end();
  bool isRunning() const;
  // The stop flag the load's exchange watches.
  const std::atomic<bool>& running() const { return running_; }

 private:
  void run();

  QZRouter& router_;
  const std::chrono::milliseconds linkPoll_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool reload_ = false;
  bool finished_ = true;
  std::thread thread_;
};
