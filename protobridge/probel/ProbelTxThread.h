#pragma once
// The send side of one Probel connection. Frames are queued (at most 1500)
// and sent one at a time; after each the thread waits for the peer's DLE ACK
// and, on silence, resends the frame up to five times, one wait apart, before
// giving it up. A DLE NAK from the peer changes nothing: the frame goes again
// when its wait runs out. Frames that are themselves acknowledgements are not
// waited for. With the link's doNotWaitForAckResponse the thread instead
// sends everything queued in one write and waits for nothing.
//
// A frame queued while the link is idle (nothing queued, nothing being sent
// or awaiting its DLE ACK) is written at once on the caller's thread with the
// link's write that never waits, and the peer's DLE ACK ends its wait on the
// receiving thread: a reply then wakes no other thread. Only what the link
// did not take at once, and a wait that runs out, fall to the thread, which
// looks for such a deadline at least every quarter wait while idle. A
// stalled peer so still holds up only this thread, never the caller.
//
// The acknowledgements this side owes the peer (putItem2) bypass the queue.
// All writes to the link are serialised by one send lock.
//
// Lifecycle: construct -> start -> end -> join -> delete. Frames still queued
// when the thread ends are discarded with it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "common/thread/MyThreadClass.h"
#include "protobridge/probel/ProbelTxLink.h"

class ProbelTxThread : public MyThreadClass {
 public:
  static constexpr size_t kQueueCapacity = 1500;
  static constexpr int kMaxResends = 5;
  static constexpr std::chrono::milliseconds kDefaultAckWait{1000};

  // `link` must outlive the thread. `ackWait` is the time given the peer to
  // acknowledge each transmission (shortened by tests).
  explicit ProbelTxThread(ProbelTxLink& link, std::chrono::milliseconds ackWait = kDefaultAckWait);
  ~ProbelTxThread() override;

  // Queues a complete frame. True when the queue is full and the frame was
  // dropped; false when it was queued, or dropped because the thread was
  // ended.
  bool put(std::vector<uint8_t> frame);

  // Frames a message and queues it; logs when the queue is full. True when
  // the frame was queued.
  bool queueMessage(const std::vector<uint8_t>& message);

  // Sends DLE and `byte` at once, for byte ACK or NAK only; any other byte is
  // refused with an error log line and nothing is sent.
  void putItem2(uint8_t byte);

  // The peer's DLE ACK has arrived (from the connection's receive thread).
  void ackReceived();

  // Stops the thread, waking it at once whether it waits for work or for an
  // acknowledgement.
  void end() override;

 protected:
  void InternalThreadEntry() override;

 private:
  enum PutResult { kQueued, kFull, kEnded };
  PutResult enqueue(std::vector<uint8_t> frame);
  // Writes an idle link's frame on the caller's thread (see above).
  void sendDirect(std::vector<uint8_t> frame);
  // The thread's next work: the bytes, how many of them have gone already,
  // whether its first acknowledgement wait is already over, and whether to
  // skip the acknowledgement wait. False when the thread was ended.
  struct Work {
    std::vector<uint8_t> bytes;
    size_t alreadySent = 0;
    bool firstWaitOver = false;
    bool noWait = false;
  };
  bool takeWork(Work& work);
  void finishWork();
  static bool needsNoAck(const std::vector<uint8_t>& frame);
  // False when the thread was ended while it waited.
  bool awaitAck(const std::vector<uint8_t>& frame, bool firstWaitOver);
  void send(const std::vector<uint8_t>& bytes);
  void clearAckReceived();

  ProbelTxLink& link_;
  const std::chrono::milliseconds ackWait_;

  // Guards the queue and the in-flight frame's state below; taken before
  // ackMutex_ where both are held.
  std::mutex queueMutex_;
  std::condition_variable notEmpty_;
  std::deque<std::vector<uint8_t>> queue_;
  // A frame is being written or awaits its DLE ACK (by either thread).
  bool busy_ = false;
  // The frame written on a caller's thread: being written, then awaiting
  // its ACK until the deadline.
  enum class Direct { kNone, kSending, kAwaitingAck };
  Direct direct_ = Direct::kNone;
  bool directAcked_ = false;  // an ACK came while it was being written
  std::vector<uint8_t> directFrame_;
  std::chrono::steady_clock::time_point directDeadline_;
  // What the link did not take of a directly written frame, for the thread.
  bool handedOver_ = false;
  std::vector<uint8_t> handedOverFrame_;
  size_t handedOverSent_ = 0;

  std::mutex ackMutex_;
  std::condition_variable ackCond_;
  bool ackReceived_ = false;

  std::mutex sendMutex_;
};
