#pragma once
// The send side of one dispatcher connection. Routing appends whole framed
// texts to the queue and returns at once; this thread takes the whole queue in
// one lock hold and writes it to the socket in batches (one sendmsg of many
// frames), waiting for the socket with poll() when it is full. So a slow or
// stuck client costs its own queue (at most `limit` frames) and nothing else.
//
// The server thread may write the queue itself once it has handled a read
// (writeNowOrWake): only while this thread is idle, and only what the socket
// takes at once. What is left goes back to the head of the queue, ahead of
// anything queued meanwhile, and this thread takes over. One writer at a time
// holds the queue's frames, so the bytes leave in the order they were queued.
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

  // Queues a frame. When the thread may be idle it is woken, unless
  // `deferredWake` is given: then true is stored there and the caller calls
  // writeNowOrWake() soon (the server thread does so once per read).
  int push(SharedFrame frame, bool* deferredWake = nullptr);
  // When the thread is idle and the queue holds at most `budget` bytes:
  // writes the queue from the calling thread, as much as the socket takes
  // without blocking, takes what it wrote off `budget` and wakes the thread
  // for the rest. Otherwise wakes the thread (when it is writing, it takes
  // the queue itself next).
  void writeNowOrWake(size_t& budget);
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
  // push() under the lock; `wake` is set when the thread is to be woken.
  int pushLocked(SharedFrame frame, bool* deferredWake, bool& wake);
  // Under the lock: moves the queue into `batch` and makes the caller its
  // one writer; `offset` is what a writer before it sent of the first frame.
  void takeQueue(std::deque<SharedFrame>& batch, size_t& offset);
  // Under the lock: the writer is done; the frames of `batch` from `first`
  // on (`offset` bytes of it already out) go back to the head of the queue.
  void giveBack(std::deque<SharedFrame>& batch, size_t first, size_t offset);
  // One sendmsg of the batch from frame `first`, byte `offset` on,
  // advancing both over what went out. Returns what send returned;
  // `whole` tells whether everything offered went out.
  ssize_t sendSome(std::deque<SharedFrame>& batch, size_t& first, size_t& offset, bool& whole);
  bool writeBatch(std::deque<SharedFrame>& batch, size_t offset);
  void reportFull(const std::string& frame, size_t held, size_t heldBytes, bool byBytes);

  TolkInternalConnection* connection_;
  const int fd_;
  const size_t limit_;
  const size_t byteLimit_;

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<SharedFrame> queue_;
  size_t queuedBytes_ = 0;
  size_t headOffset_ = 0;  // bytes of the first queued frame already sent
  // This thread or the server thread holds frames taken from the queue: the
  // other leaves the socket alone.
  bool writing_ = false;
  // The frames writeNowOrWake() took; touched only by the holder of writing_.
  std::deque<SharedFrame> directBatch_;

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
