#include "protobridge/probel/ProbelTxThread.h"

#include "platform/Log.h"
#include "protobridge/probel/SWP08Frame.h"

using zorvix::zlog;

ProbelTxThread::ProbelTxThread(ProbelTxLink& link, std::chrono::milliseconds ackWait)
    : MyThreadClass("ProbelTxThread"), link_(link), ackWait_(ackWait) {}

ProbelTxThread::~ProbelTxThread() = default;

ProbelTxThread::PutResult ProbelTxThread::enqueue(std::vector<uint8_t> frame) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (!isRunning()) return kEnded;
  if (queue_.size() >= kQueueCapacity) return kFull;
  queue_.push_back(std::move(frame));
  notEmpty_.notify_one();
  return kQueued;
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

void ProbelTxThread::ackReceived() {
  if (!isRunning()) return;
  std::lock_guard<std::mutex> lock(ackMutex_);
  ackReceived_ = true;
  ackCond_.notify_one();
}

void ProbelTxThread::end() {
  MyThreadClass::end();
  {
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

bool ProbelTxThread::takeWork(std::vector<uint8_t>& out, bool& noWait) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  while (queue_.empty()) {
    if (!isRunning()) return false;
    notEmpty_.wait(lock);
  }
  if (!isRunning()) return false;
  noWait = link_.doNotWaitForAckResponse();
  if (noWait) {
    out.clear();
    for (const auto& frame : queue_) out.insert(out.end(), frame.begin(), frame.end());
    queue_.clear();
  } else {
    out = std::move(queue_.front());
    queue_.pop_front();
  }
  return true;
}

bool ProbelTxThread::needsNoAck(const std::vector<uint8_t>& frame) {
  using namespace swp08;
  if (frame.size() <= 2) return true;
  if (frame[0] == DLE && (frame[1] == ACK || frame[1] == NAK)) return true;
  // A message frame whose first message bytes are a stuffed DLE and ACK/NAK.
  return frame.size() >= 5 && frame[0] == DLE && frame[1] == STX && frame[2] == DLE && frame[3] == DLE &&
         (frame[4] == ACK || frame[4] == NAK);
}

bool ProbelTxThread::awaitAck(const std::vector<uint8_t>& frame) {
  // The monotonic clock: a step of the wall clock must neither cut the wait
  // short nor stretch it.
  auto deadline = std::chrono::steady_clock::now() + ackWait_;
  int timeouts = 0;
  std::unique_lock<std::mutex> lock(ackMutex_);
  while (!ackReceived_) {
    if (!isRunning()) return false;
    if (ackCond_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    if (ackReceived_ || !isRunning()) continue;
    ++timeouts;
    zlog(LOG_WARNING, "Probel Tx: Timeout waiting for physical switch responses. (%d)\n", timeouts);
    if (timeouts > kMaxResends) {
      zlog(LOG_WARNING, "Probel Tx: Maximum retries exceeded.\n");
      break;
    }
    lock.unlock();
    send(frame);
    lock.lock();
    deadline += ackWait_;
  }
  if (ackReceived_) zlog(LOG_DEBUG, "Probel Tx: ACK received\n");
  return true;
}

void ProbelTxThread::InternalThreadEntry() {
  std::vector<uint8_t> work;
  bool noWait = false;
  while (isRunning()) {
    if (!takeWork(work, noWait)) return;
    {
      std::lock_guard<std::mutex> lock(ackMutex_);
      ackReceived_ = false;
    }
    send(work);
    if (noWait || needsNoAck(work)) continue;
    if (!awaitAck(work)) return;
  }
}
