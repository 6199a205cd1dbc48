/*
 * Moves framed messages from a queue to a socket without letting a slow client hold up the threads
 * that queue them. Frames enter through push() and leave in batches, written by the sender
 * thread's loop or by a caller of writeNowOrWake(). Both writers follow one cycle: takeQueue()
 * under the lock, sendSome() outside it, giveBack() under the lock again. The writing_ flag, set
 * by the first step, keeps the other writer off the socket until the last.
 */
#include "bushub/TolkInternalSenderThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bushub/TolkInternalConnection.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

constexpr size_t kMaxIov = 256;                 // frames per sendmsg
constexpr size_t kMaxBytesPerSend = 1 << 20;    // bytes per sendmsg
constexpr int kWritablePollMs = 100;            // how soon end() is noticed while the socket is full

}  // namespace

// A byteLimit below kMinByteLimit is raised to it, so 1000 becomes 20000016; the frame limit is
// taken as given.
TolkInternalSenderThread::TolkInternalSenderThread(TolkInternalConnection* connection, int fd,
                                                   size_t limit, size_t byteLimit)
    : MyThreadClass("TolkInternalSender"),
      connection_(connection),
      fd_(fd),
      limit_(limit),
      byteLimit_(byteLimit < kMinByteLimit ? kMinByteLimit : byteLimit) {}

TolkInternalSenderThread::~TolkInternalSenderThread() = default;

int TolkInternalSenderThread::push(SharedFrame frame, bool* deferredWake) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int result = pushLocked(std::move(frame), deferredWake, wake);
    if (!wake) return result;
  }
  // Woken after the lock is released, so that the thread does not wake only
  // to wait for the lock.
  cond_.notify_one();
  return kQueued;
}

int TolkInternalSenderThread::pushLocked(SharedFrame frame, bool* deferredWake, bool& wake) {
  if (!isRunning()) return kNotRunning;
  // Frames a writer has taken still count: with a limit of 15000, 14000 in flight and 1000 queued,
  // the next push is dropped.
  const size_t held = queue_.size() + inFlight_.load(std::memory_order_acquire);
  const size_t heldBytes = queuedBytes_ + inFlightBytes_.load(std::memory_order_acquire);
  const bool overCount = held >= limit_;
  // With nothing held, a frame of any size passes; otherwise one that exactly fills the limit
  // still fits.
  const bool overBytes = heldBytes != 0 && heldBytes + frame->size() > byteLimit_;
  if (overCount || overBytes) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    droppedBytes_.fetch_add(frame->size(), std::memory_order_relaxed);
    reportFull(*frame, held, heldBytes, !overCount);
    return kQueueFull;
  }
  // The first frame accepted after a drop ends the episode and reports the drops not yet logged,
  // which would otherwise be added to the next episode's sum.
  if (fullEpisode_) {
    fullEpisode_ = false;
    if (unreportedDrops_ != 0) {
      printf("sendQueue: %zu further messages (%zu bytes) dropped (%s)\n", unreportedDrops_,
             unreportedDropBytes_, connection_->getName().c_str());
      zlog(LOG_CRIT, "sendQueue: %zu further messages (%zu bytes) dropped (%s)\n", unreportedDrops_,
           unreportedDropBytes_, connection_->getName().c_str());
      unreportedDrops_ = 0;
      unreportedDropBytes_ = 0;
    }
  }
  queuedBytes_ += frame->size();
  const bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(frame));
  depth_.store(held + 1, std::memory_order_relaxed);
  total_.store(queuedBytes_, std::memory_order_relaxed);
  // The thread waits only on an empty queue.
  if (wasEmpty) {
    // A deferred wake is only noted. Unless the caller then calls writeNowOrWake(), the frame can
    // sit here, because later pushes find the queue non-empty and wake no one.
    if (deferredWake) {
      *deferredWake = true;
    } else {
      wake = true;
    }
  }
  return kQueued;
}

// Runs under the queue lock. Drops at 0, 0.3, 0.7 and 1.2 seconds give two reports: the first
// alone, with up to 512 characters of its frame, then one at 1.2 seconds for 3 messages.
void TolkInternalSenderThread::reportFull(const std::string& frame, size_t held, size_t heldBytes,
                                          bool byBytes) {
  const auto now = std::chrono::steady_clock::now();
  if (!fullEpisode_) {
    fullEpisode_ = true;
    lastFullReport_ = now;
    if (byBytes) {
      printf("sendQueue.push(%zu bytes) Q FULL by bytes: %zu held, cap %zu (%.512s)\n", held, heldBytes,
             byteLimit_, frame.c_str());
      fflush(stdout);
      zlog(LOG_CRIT, "sendQueue.push(%zu bytes) Q FULL by bytes: %zu held, cap %zu (%.512s)\n", held, heldBytes,
           byteLimit_, frame.c_str());
    } else {
      printf("sendQueue.push(%zu bytes) Q FULL (%.512s)\n", held, frame.c_str());
      fflush(stdout);
      zlog(LOG_CRIT, "sendQueue.push(%zu bytes) Q FULL (%.512s)\n", held, frame.c_str());
    }
    return;
  }
  ++unreportedDrops_;
  unreportedDropBytes_ += frame.size();
  if (now - lastFullReport_ >= std::chrono::seconds(1)) {
    lastFullReport_ = now;
    const char* cap = byBytes ? "bytes" : "messages";
    printf("sendQueue.push(%zu bytes) Q FULL (%s), %zu more messages (%zu bytes) dropped (%s)\n", held, cap,
           unreportedDrops_, unreportedDropBytes_, connection_->getName().c_str());
    fflush(stdout);
    zlog(LOG_CRIT, "sendQueue.push(%zu bytes) Q FULL (%s), %zu more messages (%zu bytes) dropped (%s)\n", held,
         cap, unreportedDrops_, unreportedDropBytes_, connection_->getName().c_str());
    unreportedDrops_ = 0;
    unreportedDropBytes_ = 0;
  }
}

void TolkInternalSenderThread::end() {
  // The flag changes under the lock, so it cannot slip in between the thread's test of its wait
  // condition and its going to sleep, where the notify would be lost.
  std::lock_guard<std::mutex> lock(mutex_);
  MyThreadClass::end();
  cond_.notify_all();
}

// The batch must come in empty, since the swap puts its old contents into the queue. Bytes are
// counted in whole frames, even for a first frame already partly sent, to match what sendSome()
// subtracts.
void TolkInternalSenderThread::takeQueue(std::deque<SharedFrame>& batch, size_t& offset) {
  batch.swap(queue_);
  offset = headOffset_;
  headOffset_ = 0;
  writing_ = true;
  inFlight_.store(batch.size(), std::memory_order_release);
  inFlightBytes_.store(queuedBytes_, std::memory_order_release);
  queuedBytes_ = 0;
  depth_.store(batch.size(), std::memory_order_relaxed);
  total_.store(0, std::memory_order_relaxed);
}

void TolkInternalSenderThread::giveBack(std::deque<SharedFrame>& batch, size_t first, size_t offset) {
  writing_ = false;
  // Walking backwards keeps the order: with batch A, B, C, first = 1 and D queued meanwhile, C and
  // then B go to the front, giving B, C, D.
  if (first < batch.size()) {
    // What was queued meanwhile goes behind the rest of the batch.
    for (size_t i = batch.size(); i-- > first;) {
      queuedBytes_ += batch[i]->size();
      queue_.push_front(std::move(batch[i]));
    }
    headOffset_ = offset;
  }
  batch.clear();
  inFlight_.store(0, std::memory_order_release);
  inFlightBytes_.store(0, std::memory_order_release);
  depth_.store(queue_.size(), std::memory_order_relaxed);
  total_.store(queuedBytes_, std::memory_order_relaxed);
}

void TolkInternalSenderThread::writeNowOrWake(size_t& budget) {
  std::deque<SharedFrame>& batch = directBatch_;
  size_t offset = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!isRunning() || writing_ || queue_.empty()) return;
    if (queuedBytes_ > budget) {
      lock.unlock();
      cond_.notify_one();
      return;
    }
    takeQueue(batch, offset);
  }
  size_t first = 0;
  while (first < batch.size()) {
    bool whole = false;
    const ssize_t sent = sendSome(batch, first, offset, whole);
    if (sent > 0) budget -= std::min(budget, static_cast<size_t>(sent));
    if (sent < 0 && errno == EINTR) continue;
    // A full socket, a short write or an error: the thread carries on (and
    // reports an error when it meets it again).
    if (sent < 0 || !whole) break;
  }
  bool rest = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    giveBack(batch, first, offset);
    rest = !queue_.empty();
  }
  // A push during this write may have woken the thread, but it went back to sleep because writing_
  // was set; without this wake those frames could stay unsent.
  if (rest) cond_.notify_one();
}

void TolkInternalSenderThread::InternalThreadEntry() {
  std::deque<SharedFrame> batch;
  while (isRunning()) {
    size_t offset = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cond_.wait(lock, [this] { return (!queue_.empty() && !writing_) || !isRunning(); });
      if (!isRunning()) break;
      takeQueue(batch, offset);
    }
    const bool ok = writeBatch(batch, offset);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Nothing goes back to the queue: either everything was written, or the connection is ending
      // and the unsent frames are discarded.
      giveBack(batch, batch.size(), 0);
    }
    if (!ok) {
      // From here on push() answers kNotRunning. The base class call is enough, as the only thread
      // that waits on the condition is this one.
      MyThreadClass::end();
      break;
    }
  }
  connection_->senderStopped();
  printf("TolkInternalSenderThread thread finished.\n");
}

ssize_t TolkInternalSenderThread::sendSome(std::deque<SharedFrame>& batch, size_t& first, size_t& offset,
                                           bool& whole) {
  iovec iov[kMaxIov];
  size_t count = 0;
  size_t bytes = 0;
  // Both caps are tested before a frame is added, so the last one may run past 1 MiB and a single
  // 20 MB frame is offered whole.
  for (size_t i = first; i < batch.size() && count < kMaxIov && bytes < kMaxBytesPerSend; ++i) {
    const std::string& f = *batch[i];
    const size_t skip = (i == first) ? offset : 0;
    iov[count].iov_base = const_cast<char*>(f.data()) + skip;
    iov[count].iov_len = f.size() - skip;
    bytes += iov[count].iov_len;
    ++count;
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  // MSG_DONTWAIT makes a full socket return EAGAIN instead of blocking the caller, which may be
  // the server thread. MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE,
  // which by default ends the process.
  const ssize_t sent = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  whole = sent >= 0 && static_cast<size_t>(sent) == bytes;
  if (sent <= 0) return sent;
  // Advance over what went out.
  size_t left = static_cast<size_t>(sent);
  // With offset 40 in frames of 100, 50 and 80 bytes, 90 bytes sent finish the first (60 remained)
  // and put 30 into the second: first moves on by one and offset becomes 30.
  while (left > 0 && first < batch.size()) {
    const size_t remaining = batch[first]->size() - offset;
    if (left >= remaining) {
      left -= remaining;
      inFlightBytes_.fetch_sub(batch[first]->size(), std::memory_order_release);
      batch[first].reset();  // release shared text as soon as it is out
      inFlight_.fetch_sub(1, std::memory_order_release);
      ++first;
      offset = 0;
    } else {
      offset += left;
      left = 0;
    }
  }
  return sent;
}

// Writes every frame of the batch in order, the first from byte `offset`;
// false when the connection must end (send error, a frame that would not go
// out in kMaxPartialSends pieces, or end() while waiting).
bool TolkInternalSenderThread::writeBatch(std::deque<SharedFrame>& batch, size_t offset) {
  size_t first = 0;         // first frame not completely written
  int partialSends = 0;     // sends that ended inside the current first frame
  while (first < batch.size()) {
    if (!isRunning()) return false;
    const size_t firstBefore = first;
    bool whole = false;
    const ssize_t sent = sendSome(batch, first, offset, whole);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, kWritablePollMs);
        continue;
      }
      zlog(LOG_ERR, "TolkInternalSenderThread send error (fd=%d, %s) : %m\n", fd_,
           connection_->getName().c_str());
      return false;
    }
    // Finishing a frame clears the count, so only a frame still incomplete after 100 partial sends
    // ends the connection; waits on a full socket are not counted.
    if (first != firstBefore) partialSends = 0;
    if (offset != 0) {
      ++partialSends;
      if (partialSends >= 2) {
        printf("fd%d partial send: %zd bytes out of %zu (%d of %d retries)\n", fd_, sent,
               batch[first]->size(), partialSends, kMaxPartialSends);
      }
      if (partialSends >= kMaxPartialSends) {
        printf("%s::%d MaxRetries. Exit.\n", __func__, __LINE__);
        return false;
      }
    }
  }
  return true;
}
