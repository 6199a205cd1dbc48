#pragma once
// Keeps the status of an external GVG router coming while takes on it wait
// for their confirmation: once the link takes them, BK "D" and an empty QJ
// (the router's changed destinations), then, every poll interval while
// active, an empty QJ and the connection's poll tick (which expires
// unconfirmed takes even when the router answers nothing).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/thread/MyThreadClass.h"

class GVGNativeConnection;

class GVGNativeXPointPollThread : public MyThreadClass {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{50};

  GVGNativeXPointPollThread(GVGNativeConnection& connection, std::chrono::milliseconds interval);

  // Clears the running flag and wakes the thread.
  void end() override;
  void setActive(bool active) { active_ = active; }
  bool isActive() const { return active_.load(); }
  bool isStarted() const { return started_.load(); }

 protected:
  void InternalThreadEntry() override;

 private:
  GVGNativeConnection& connection_;
  const std::chrono::milliseconds interval_;
  std::atomic<bool> active_{false};
  std::atomic<bool> started_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};
