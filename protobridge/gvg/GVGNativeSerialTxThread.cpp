/*
 * Sends queued packets one by one on its own thread, repeating each until it is acknowledged or
 * kMaxSends is reached; a bare ACK or NAK is written once and not reported. put feeds the queue
 * under queueMutex_, ackReceived ends the wait under ackMutex_, and the outcome goes to the link's
 * packetDone with neither lock held.
 */
#include "protobridge/gvg/GVGNativeSerialTxThread.h"

#include "platform/Log.h"
#include "protobridge/gvg/GVGNativeSerial.h"

using zorvix::zlog;

GVGNativeSerialTxThread::GVGNativeSerialTxThread(GVGNativeSerial& link, std::chrono::milliseconds ackWait,
                                                 size_t queueLimit)
    : MyThreadClass("GVGNativeSerialTxThread"), link_(link), ackWait_(ackWait), queueLimit_(queueLimit) {}

bool GVGNativeSerialTxThread::put(const GVGNativePacket& packet) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!isRunning()) return false;
    if (queue_.size() >= queueLimit_) {
      zlog(LOG_ERR, "%s: transmit queue full (%zu packets); packet refused\n", link_.getUniqueID().c_str(),
           queue_.size());
      return false;
    }
    queue_.push_back(packet);
    busy_ = true;
  }
  notEmpty_.notify_one();
  return true;
}

void GVGNativeSerialTxThread::end() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    MyThreadClass::end();
  }
  notEmpty_.notify_all();
  {
    // Passing through ackMutex_ closes the gap between the thread's isRunning test and its wait;
    // without it the notification could fall in between and be missed.
    std::lock_guard<std::mutex> lock(ackMutex_);
  }
  ack_.notify_all();
}

std::optional<GVGNativePacket> GVGNativeSerialTxThread::ackReceived() {
  std::optional<GVGNativePacket> packet;
  {
    std::lock_guard<std::mutex> lock(ackMutex_);
    if (!isRunning()) return packet;
    acked_ = true;
    packet = inFlight_;
  }
  ack_.notify_all();
  return packet;
}

bool GVGNativeSerialTxThread::busy() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return busy_;
}

void GVGNativeSerialTxThread::InternalThreadEntry() {
  while (isRunning()) {
    GVGNativePacket packet;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      if (queue_.empty()) busy_ = false;
      notEmpty_.wait(lock, [this] { return !queue_.empty() || !isRunning(); });
      if (!isRunning()) break;
      packet = queue_.front();
      queue_.pop_front();
      busy_ = true;
    }
    const bool bare = packet.kind == GVGNativePacket::kAck || packet.kind == GVGNativePacket::kNak;
    const std::string wire = packet.encode();
    {
      std::lock_guard<std::mutex> lock(ackMutex_);
      // Cleared before the write, as the ACK can arrive before transmitText returns; clearing it
      // later would lose that ACK and cause a needless repeat.
      acked_ = bare;
      if (bare) {
        inFlight_.reset();
      } else {
        inFlight_ = packet;
      }
    }
    link_.transmitText(wire);
    if (bare) continue;
    int sends = 1;
    std::unique_lock<std::mutex> lock(ackMutex_);
    auto deadline = std::chrono::steady_clock::now() + ackWait_;
    while (!acked_ && isRunning()) {
      // A wake-up before the deadline only rechecks the loop condition. With a 1 s wait the writes
      // fall near 0, 1, 2, 3, 4 and 5 s, and the sixth time-out, near 6 s, gives up.
      if (ack_.wait_until(lock, deadline) != std::cv_status::timeout || acked_) continue;
      if (sends == kMaxSends) {
        zlog(LOG_WARNING, "GVGSerial Send: Maximum retries exceeded.\n");
        break;
      }
      // Unlocked so that a slow write does not hold up ackReceived; an ACK arriving meanwhile is
      // seen by the loop condition.
      lock.unlock();
      link_.transmitText(wire);
      lock.lock();
      ++sends;
      deadline += ackWait_;
    }
    const bool acknowledged = acked_;
    inFlight_.reset();
    lock.unlock();
    link_.packetDone(packet, acknowledged);
  }
}
