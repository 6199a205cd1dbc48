#pragma once
// The send side of one dispatcher connection. Routing appends whole framed
// texts to the queue and returns at once; this thread takes the whole queue in
// one lock hold and writes it to the socket in batches (one sendmsg of many
// frames), waiting for the socket with poll() when it is full. So a slow or
// stuck client costs its own queue (at most `limit` frames) and nothing else.
//
// Frames are shared: one routed message is framed once and the same text is
// queued to every receiver.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/thread/MyThreadClass.h"

class TolkInternalConnection;

using SharedFrame = std::shared_ptr<const std::string>;

class TolkInternalSenderThread : public MyThreadClass {
 public:
  static constexpr size_t kDefaultLimit = 15000;
  static constexpr size_t kDefaultByteLimit = size_t{64} << 20;
  // The byte limit is never below one frame of the largest size.
  static constexpr size_t kMinByteLimit = 20000000 + 16;
  static constexpr int kMaxPartialSends = 100;

  enum PushResult { kQueued = 0, kQueueFull = 1, kNotRunning = 3 };

  // `fd` is the connection's socket; the connection (not owned) is told when
  // the sender stops by itself. A frame that would take the queue past
  // either limit is dropped; an empty queue takes any frame.
  TolkInternalSenderThread(TolkInternalConnection* connection, int fd, size_t limit = kDefaultLimit,
                           size_t byteLimit = kDefaultByteLimit);
  ~TolkInternalSenderThread() override;

  // Queues a frame. When the thread may be asleep on an empty queue it is
  // woken, unless `deferredWake` is given: then true is stored there and the
  // caller calls wake() soon (routing wakes each sender once per burst).
  int push(SharedFrame frame, bool* deferredWake = nullptr);
  void wake() { cond_.notify_one(); }
  // Clears the running flag and wakes the thread (also out of a wait for a
  // full socket, within its poll period).
  void end() override;

  // As last recorded; read without the lock by the statistics.
  size_t depth() const { return depth_.load(std::memory_order_relaxed); }
  size_t total() const { return total_.load(std::memory_order_relaxed); }
  // Frames dropped at a full queue since the start, and their bytes.
  size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  size_t droppedBytes() const { return droppedBytes_.load(std::memory_order_relaxed); }
  size_t byteLimit() const { return byteLimit_; }

 protected:
  void InternalThreadEntry() override;

 private:
  bool writeBatch(std::deque<SharedFrame>& batch);
  void reportFull(const std::string& frame, size_t held, size_t heldBytes, bool byBytes);

  TolkInternalConnection* connection_;
  const int fd_;
  const size_t limit_;
  const size_t byteLimit_;

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<SharedFrame> queue_;
  size_t queuedBytes_ = 0;

  // Frames taken into the batch being written and not yet out: they count
  // against the limit, so a stuck client holds at most `limit` frames.
  std::atomic<size_t> inFlight_{0};
  std::atomic<size_t> inFlightBytes_{0};
  std::atomic<size_t> depth_{0};
  std::atomic<size_t> total_{0};
  std::atomic<size_t> dropped_{0};
  std::atomic<size_t> droppedBytes_{0};

  // Drops while the queue stays full are summed up instead of logged one by
  // one: a stuck client must not flood the log or slow routing.
  bool fullEpisode_ = false;
  size_t unreportedDrops_ = 0;
  size_t unreportedDropBytes_ = 0;
  std::chrono::steady_clock::time_point lastFullReport_;
};
