/*
 * Sends frames one at a time, each holding the link through busy_ until it is acknowledged, given
 * up or needs no ACK. An idle link's frame is written by its caller in sendDirect(); other frames
 * wait in queue_ for the thread loop, which takes work, sends it, awaits the ACK and releases the
 * link. A direct frame moves to the thread when the link takes only part of it or its wait
 * expires. ackReceived() completes whichever side is waiting. queueMutex_ guards the hand-over
 * state, ackMutex_ the thread's own wait.
 */
#include "protobridge/probel/ProbelTxThread.h"

#include <algorithm>

#include "platform/Log.h"
#include "protobridge/probel/SWP08Frame.h"

using zorvix::zlog;

ProbelTxThread::ProbelTxThread(ProbelTxLink& link, std::chrono::milliseconds ackWait)
    : MyThreadClass("ProbelTxThread"), link_(link), ackWait_(ackWait) {}

ProbelTxThread::~ProbelTxThread() = default;

ProbelTxThread::PutResult ProbelTxThread::enqueue(std::vector<uint8_t> frame) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!isRunning()) return kEnded;
    // A handed-over frame the thread has not taken yet waits as a queued one.
    if (queue_.size() + (handedOver_ ? 1 : 0) >= kQueueCapacity) return kFull;
    if (busy_ || !queue_.empty()) {
      queue_.push_back(std::move(frame));
      notEmpty_.notify_one();
      return kQueued;
    }
    // Claimed under the lock, so a second caller arriving during the write queues behind this
    // frame instead of overtaking it.
    busy_ = true;
    direct_ = Direct::kSending;
    directAcked_ = false;
  }
  // Called with queueMutex_ released: sendDirect() takes it again itself, and ackReceived() needs
  // it to note an ACK during the write.
  sendDirect(std::move(frame));
  return kQueued;
}

void ProbelTxThread::sendDirect(std::vector<uint8_t> frame) {
  size_t sent = 0;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sent = link_.tryTransmit(frame);
  }
  const bool needsAck = !link_.doNotWaitForAckResponse() && !needsNoAck(frame);
  std::lock_guard<std::mutex> lock(queueMutex_);
  // busy_ stays true here, so no queued frame can slip in before the remainder. With 12 of 20
  // bytes taken, the thread writes the last 8.
  if (sent < frame.size()) {
    direct_ = Direct::kNone;
    handedOver_ = true;
    handedOverFrame_ = std::move(frame);
    handedOverSent_ = sent;
    notEmpty_.notify_one();
    return;
  }
  // The ACK can arrive before this lock is taken; directAcked_ keeps it from being lost and the
  // frame from waiting for a second one.
  if (!needsAck || directAcked_) {
    direct_ = Direct::kNone;
    busy_ = false;
    if (!queue_.empty()) notEmpty_.notify_one();
    return;
  }
  // Nobody is woken: the peer's ACK normally ends the wait first.
  direct_ = Direct::kAwaitingAck;
  directFrame_ = std::move(frame);
  directDeadline_ = std::chrono::steady_clock::now() + ackWait_;
}

bool ProbelTxThread::put(std::vector<uint8_t> frame) { return enqueue(std::move(frame)) == kFull; }

bool ProbelTxThread::queueMessage(const std::vector<uint8_t>& message) {
  const PutResult result = enqueue(wrapFrame(message));
  if (result == kFull) zlog(LOG_ERR, "Probel Tx Queue full. Check for client ACK responses.");
  return result == kQueued;
}

void ProbelTxThread::putItem2(uint8_t byte) {
  if (byte != swp08::ACK && byte != swp08::NAK) {
    zlog(LOG_ERR, "%s: Invalid rawData 0x%02x\n", "void ProbelTxThread::putItem2(unsigned char)", byte);
    return;
  }
  send({swp08::DLE, byte});
}

// An ACK during a direct write is only noted for sendDirect(), one during a direct wait frees the
// link here, and any other goes to the thread's awaitAck(). One that nobody awaits leaves
// ackReceived_ set until the next clearAckReceived().
void ProbelTxThread::ackReceived() {
  if (!isRunning()) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (direct_ == Direct::kSending) {
      directAcked_ = true;
      return;
    }
    if (direct_ == Direct::kAwaitingAck) {
      zlog(LOG_DEBUG, "Probel Tx: ACK received\n");
      direct_ = Direct::kNone;
      directFrame_.clear();
      busy_ = false;
      if (!queue_.empty()) notEmpty_.notify_one();
      return;
    }
  }
  std::lock_guard<std::mutex> lock(ackMutex_);
  ackReceived_ = true;
  ackCond_.notify_one();
}

void ProbelTxThread::end() {
  MyThreadClass::end();
  {
    // Taking each mutex before notifying closes the gap between a waiter's isRunning() check and
    // its sleep, where the wake-up would be missed.
    std::lock_guard<std::mutex> lock(queueMutex_);
    notEmpty_.notify_all();
  }
  std::lock_guard<std::mutex> lock(ackMutex_);
  ackCond_.notify_all();
}

void ProbelTxThread::send(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  link_.transmit(bytes);
}

void ProbelTxThread::clearAckReceived() {
  std::lock_guard<std::mutex> lock(ackMutex_);
  ackReceived_ = false;
}

bool ProbelTxThread::takeWork(Work& work) {
  // While idle the thread looks in at least every quarter wait, for a
  // directly written frame whose wait has run out.
  const auto idleLook = std::max(std::chrono::milliseconds(1), ackWait_ / 4);
  std::unique_lock<std::mutex> lock(queueMutex_);
  while (isRunning()) {
    work.noWait = link_.doNotWaitForAckResponse();
    work.firstWaitOver = false;
    if (handedOver_) {
      handedOver_ = false;
      work.bytes = std::move(handedOverFrame_);
      work.alreadySent = handedOverSent_;
      // ACKs before the rest of the frame has gone are not for it.
      clearAckReceived();
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (direct_ == Direct::kAwaitingAck && now >= directDeadline_) {
      direct_ = Direct::kNone;
      work.bytes = std::move(directFrame_);
      // Marked as fully sent so the loop does not write it first; awaitAck() then times out at
      // once and makes the first resend. busy_ is still set from enqueue().
      work.alreadySent = work.bytes.size();
      work.firstWaitOver = true;
      // Cleared under the queue lock: an ACK from now on is seen by awaitAck.
      clearAckReceived();
      return true;
    }
    if (!busy_ && !queue_.empty()) {
      busy_ = true;
      work.alreadySent = 0;
      // Without ACKs the whole queue is joined into one write; otherwise a single frame is taken,
      // because each needs its own ACK.
      if (work.noWait) {
        work.bytes.clear();
        for (const auto& frame : queue_) work.bytes.insert(work.bytes.end(), frame.begin(), frame.end());
        queue_.clear();
      } else {
        work.bytes = std::move(queue_.front());
        queue_.pop_front();
      }
      return true;
    }
    if (direct_ == Direct::kAwaitingAck) {
      notEmpty_.wait_until(lock, directDeadline_);
    } else {
      notEmpty_.wait_for(lock, idleLook);
    }
  }
  return false;
}

void ProbelTxThread::finishWork() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  // No notify is needed: the thread that waits on notEmpty_ is the one running this, and it checks
  // the queue next.
  busy_ = false;
}

bool ProbelTxThread::needsNoAck(const std::vector<uint8_t>& frame) {
  using namespace swp08;
  if (frame.size() <= 2) return true;
  if (frame[0] == DLE && (frame[1] == ACK || frame[1] == NAK)) return true;
  // A message frame whose first message bytes are a stuffed DLE and ACK/NAK.
  return frame.size() >= 5 && frame[0] == DLE && frame[1] == STX && frame[2] == DLE && frame[3] == DLE &&
         (frame[4] == ACK || frame[4] == NAK);
}

// Returns true both when acknowledged and when given up, so the loop moves on either way. With a
// 1000 ms wait, resends go out at 1000 to 5000 ms and the sixth timeout, at 6000 ms, gives up.
bool ProbelTxThread::awaitAck(const std::vector<uint8_t>& frame, bool firstWaitOver) {
  // The monotonic clock: a step of the wall clock must neither cut the wait
  // short nor stretch it.
  auto deadline = std::chrono::steady_clock::now() + (firstWaitOver ? std::chrono::milliseconds(0) : ackWait_);
  int timeouts = 0;
  std::unique_lock<std::mutex> lock(ackMutex_);
  while (!ackReceived_) {
    if (!isRunning()) return false;
    if (ackCond_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    // An ACK may land just as the wait times out; looping again lets it count instead of causing a
    // resend.
    if (ackReceived_ || !isRunning()) continue;
    ++timeouts;
    zlog(LOG_WARNING, "Probel Tx: Timeout waiting for physical switch responses. (%d)\n", timeouts);
    if (timeouts > kMaxResends) {
      zlog(LOG_WARNING, "Probel Tx: Maximum retries exceeded.\n");
      break;
    }
    // Released during the write so ackReceived() is not blocked; an ACK arriving meanwhile stays
    // set and ends the loop.
    lock.unlock();
    send(frame);
    lock.lock();
    deadline += ackWait_;
  }
  if (ackReceived_) zlog(LOG_DEBUG, "Probel Tx: ACK received\n");
  return true;
}

void ProbelTxThread::InternalThreadEntry() {
  Work work;
  while (isRunning()) {
    if (!takeWork(work)) return;
    if (work.alreadySent == 0) {
      // Clears a late ACK for an earlier frame, which would otherwise acknowledge this one. It
      // must come before the write, or a quick reply would be erased.
      clearAckReceived();
      send(work.bytes);
    } else if (work.alreadySent < work.bytes.size()) {
      send(std::vector<uint8_t>(work.bytes.begin() + long(work.alreadySent), work.bytes.end()));
    }
    if (!work.noWait && !needsNoAck(work.bytes) && !awaitAck(work.bytes, work.firstWaitOver)) return;
    finishWork();
  }
}
