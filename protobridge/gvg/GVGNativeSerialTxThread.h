#pragma once
// The transmit thread of a GVG Native serial link. Packets go out one at a
// time; each but a bare ACK or NAK waits for the peer's ACK, up to the ack
// wait (1 s), and is written again on each time-out, six writes at most
// ("GVGSerial Send: Maximum retries exceeded." and the next packet). The
// wait runs on the monotonic clock.
//
// The queue is bounded (1,500 packets, a setting): a packet put on a full
// queue is refused and logged.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "common/thread/MyThreadClass.h"
#include "protobridge/gvg/GVGNativePacket.h"

class GVGNativeSerial;

class GVGNativeSerialTxThread : public MyThreadClass {
 public:
  static constexpr std::chrono::milliseconds kDefaultAckWait{1000};
  static constexpr int kMaxSends = 6;
  static constexpr size_t kDefaultQueueLimit = 1500;

  GVGNativeSerialTxThread(GVGNativeSerial& link, std::chrono::milliseconds ackWait, size_t queueLimit);

  // Queues a copy; false when the thread has ended or the queue is full.
  bool put(const GVGNativePacket& packet);
  // Clears the running flag and wakes the thread.
  void end() override;
  // The peer's ACK: ends the wait of the packet in flight, which is
  // returned (none when nothing waits).
  std::optional<GVGNativePacket> ackReceived();
  // True while packets are queued or one is in flight.
  bool busy() const;

 protected:
  void InternalThreadEntry() override;

 private:
  GVGNativeSerial& link_;
  const std::chrono::milliseconds ackWait_;
  const size_t queueLimit_;

  mutable std::mutex queueMutex_;  // queue_, busy_
  std::condition_variable notEmpty_;
  std::deque<GVGNativePacket> queue_;
  bool busy_ = false;

  std::mutex ackMutex_;  // acked_, inFlight_
  std::condition_variable ack_;
  bool acked_ = true;
  std::optional<GVGNativePacket> inFlight_;
};
