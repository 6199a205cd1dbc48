/*
 * Polls a control pipe beside one data descriptor and passes the bytes read to onData(). Other
 * threads change the descriptor under fdMutex_ and use the pipe to make the loop look again.
 * dataFd_ is what the owner set, watching_ says whether the loop may poll it, and inUseFd_ is what
 * the current round took.
 */
#include "protoframework/InterruptableRxThread.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

using zorvix::zlog;

// The buffer holds at least one byte, because a read of size 0 returns 0 and would pass for a
// hang-up.
InterruptableRxThread::InterruptableRxThread(const char* name, size_t bufferSize)
    : MyThreadClass(name), buffer_(bufferSize > 0 ? bufferSize : 1) {
  if (!pipe_.open()) {
    zlog(LOG_CRIT, "Error Creating InterruptableThread control pipe: %s\n", strerror(errno));
    abort();
  }
}

InterruptableRxThread::~InterruptableRxThread() = default;

void InterruptableRxThread::end() {
  // The wake-up comes after the base's end(): the loop polls without a timeout and checks
  // isRunning() only between rounds.
  MyThreadClass::end();
  notify();
}

void InterruptableRxThread::notify() {
  if (!pipe_.post(1)) zlog(LOG_ERR, "server client control pipe write:%s\n", strerror(errno));
}

// Does not wake the loop; a thread already in poll() keeps its old descriptor until something ends
// that wait.
void InterruptableRxThread::setFd(int fd) {
  std::lock_guard<std::mutex> lock(fdMutex_);
  dataFd_ = fd;
  watching_ = fd >= 0;
  zlog(LOG_DEBUG, "InterruptableRxThread: fdmax = %d\n", fd > pipe_.readFd() ? fd : pipe_.readFd());
}

void InterruptableRxThread::releaseFd() {
  std::unique_lock<std::mutex> lock(fdMutex_);
  const int old = dataFd_;
  dataFd_ = -1;
  watching_ = false;
  // The receive thread must not wait here, as only its own loop changes inUseFd_.
  if (old < 0 || !active_ || std::this_thread::get_id() == threadId_) return;
  lock.unlock();
  notify();
  lock.lock();
  // Returns once the loop has started a round without the old descriptor or has ended, so the
  // caller can then close it without the loop still polling it.
  fdReleased_.wait(lock, [&] { return inUseFd_ != old || !active_; });
}

int InterruptableRxThread::takeFd() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  inUseFd_ = watching_ ? dataFd_ : -1;
  fdReleased_.notify_all();
  return inUseFd_;
}

void InterruptableRxThread::resetFdSet() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  watching_ = dataFd_ >= 0;
}

int InterruptableRxThread::watchedFd() const {
  std::lock_guard<std::mutex> lock(fdMutex_);
  return watching_ ? dataFd_ : -1;
}

void InterruptableRxThread::dropFd() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  // dataFd_ stays set, so the next notify() makes the loop watch it again unless the owner has
  // released it.
  watching_ = false;
}

void InterruptableRxThread::InternalThreadEntry() {
  {
    std::lock_guard<std::mutex> lock(fdMutex_);
    active_ = true;
    threadId_ = std::this_thread::get_id();
  }
  if (isRunning()) resetFdSet();
  while (isRunning()) {
    const int fd = takeFd();
    // poll() ignores a negative descriptor, so with fd -1 only the pipe can wake the thread.
    pollfd fds[2] = {{pipe_.readFd(), POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      zlog(LOG_ERR, "InterruptableRxThread select error: %s\n", strerror(errno));
      // Never spin on a failing wait: without the descriptor only the pipe
      // is left, and the owner's next notify brings a fresh one.
      dropFd();
      continue;
    }
    if (fds[0].revents != 0) {
      uint8_t code = 0;
      const int got = pipe_.take(code);
      if (got < 0) zlog(LOG_ERR, "InterruptableRxThread control pipe read error: %s\n", strerror(errno));
      if (got == 1 && code == 1) {
        zlog(LOG_INFO, "InterruptableRxThread control notify received\n");
        if (isRunning()) resetFdSet();
      }
      // Starts a new round before any read, since the wake-up may mean that fd was released;
      // unread data shows up again in the next poll().
      continue;
    }
    if (fd < 0 || fds[1].revents == 0) continue;
    if (fds[1].revents & POLLNVAL) {
      // Closed under the thread by its owner.
      zlog(LOG_ERR, "InterruptableRxThread select error: %s\n", strerror(EBADF));
      dropFd();
      continue;
    }
    const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
    if (n > 0) {
      onData(buffer_.data(), static_cast<size_t>(n));
    } else if (n == 0) {
      zlog(LOG_INFO, "InterruptableRxThread socket %d hung up\n", fd);
      // A hung-up socket stays readable, so watching it further would make poll() return at once
      // every time.
      dropFd();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      zlog(LOG_ERR, "InterruptableRxThread recv err: %s\n", strerror(errno));
      dropFd();
    }
  }
  {
    std::lock_guard<std::mutex> lock(fdMutex_);
    active_ = false;
    // Lets a releaseFd() that is still waiting return although no further round will come.
    inUseFd_ = -1;
  }
  fdReleased_.notify_all();
  zlog(LOG_DEBUG, " InterruptableRxThread::InternalThreadEntry() Ended\n");
}
