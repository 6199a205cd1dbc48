#pragma once
// The sender of one TSL link. Queued packets go out at once, in queue
// order; besides, every display ever sent is sent again in a slow refresh
// cycle, one display per inter-message delay, in ascending display id, so a
// display that missed a packet or was switched on late catches up. A cycle
// starts when the previous one has reached its end and a refresh period has
// passed since the last one began (the first two periods after the start).
//
// Deadlines run on the monotonic clock, so a step of the wall clock neither
// stalls nor bursts the refresh.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/thread/MyThreadClass.h"
#include "protobridge/tsl/UMDTallyPacket.h"

class TslTxStreamThread : public MyThreadClass {
 public:
  using Send = std::function<void(const UMDTallyPacket&)>;
  static constexpr std::chrono::milliseconds kDefaultInterMessageDelay{1000};
  static constexpr std::chrono::seconds kDefaultRefreshCyclePeriod{60};

  // `send` runs on this thread only.
  explicit TslTxStreamThread(Send send);

  // Ignored unless running.
  void enqueue(std::shared_ptr<const UMDTallyPacket> packet);
  // Clears the running flag and wakes the thread; join() then returns
  // promptly.
  void end() override;

  // ---- settings (any time; the next tick uses them) ----
  void setInterMessageDelay(std::chrono::milliseconds delay) { delayMs_ = delay.count(); }
  void setRefreshCyclePeriod(std::chrono::milliseconds period) { periodMs_ = period.count(); }
  std::chrono::milliseconds interMessageDelay() const { return std::chrono::milliseconds(delayMs_.load()); }
  std::chrono::milliseconds refreshCyclePeriod() const { return std::chrono::milliseconds(periodMs_.load()); }

 protected:
  void InternalThreadEntry() override;

 private:
  Send send_;
  std::atomic<int64_t> delayMs_{kDefaultInterMessageDelay.count()};
  std::atomic<int64_t> periodMs_{std::chrono::milliseconds(kDefaultRefreshCyclePeriod).count()};

  std::mutex mutex_;  // queue_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<const UMDTallyPacket>> queue_;
  // This thread's alone.
  std::map<uint32_t, UMDTallyPacket> displays_;
};
