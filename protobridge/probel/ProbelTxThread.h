#pragma once
// The send side of one Probel connection. Frames are queued (at most 1500)
// and sent one at a time; after each the thread waits for the peer's DLE ACK
// and, on silence, resends the frame up to five times, one wait apart, before
// giving it up. A DLE NAK from the peer changes nothing: the frame goes again
// when its wait runs out. Frames that are themselves acknowledgements are not
// waited for. With the link's doNotWaitForAckResponse the thread instead
// sends everything queued in one write and waits for nothing.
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
  // The next bytes to send and whether to skip the acknowledgement wait;
  // false when the thread was ended while it waited.
  bool takeWork(std::vector<uint8_t>& out, bool& noWait);
  static bool needsNoAck(const std::vector<uint8_t>& frame);
  // False when the thread was ended while it waited.
  bool awaitAck(const std::vector<uint8_t>& frame);
  void send(const std::vector<uint8_t>& bytes);

  ProbelTxLink& link_;
  const std::chrono::milliseconds ackWait_;

  std::mutex queueMutex_;
  std::condition_variable notEmpty_;
  std::deque<std::vector<uint8_t>> queue_;

  std::mutex ackMutex_;
  std::condition_variable ackCond_;
  bool ackReceived_ = false;

  std::mutex sendMutex_;
};
