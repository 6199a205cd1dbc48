/*
 * Serves the control pipe, the socket and the timer from one poll loop, looked at in that order. A
 * connection that dials out is first brought up through link_; then received blocks go to the
 * connection's receive, and checkTimer runs a callback that is due. end and scheduleAt change the
 * state first and then post a byte, which ends a poll that may have no time limit. The deadline
 * and callback are shared under timerMutex_, which is released before the callback runs.
 */
#include "protoframework/ThirdPartyEthernetRxThread.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

using zorvix::zlog;

namespace {

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

void printMonotonicStamp() {
  const timespec now = monotonicNow();
  printf("%ld.%09ld\t", static_cast<long>(now.tv_sec), now.tv_nsec);
}

bool armed(const timespec& t) { return t.tv_sec != 0 || t.tv_nsec != 0; }

// Nanoseconds count only within the same second: 5.1 has reached 4.9 although its nanosecond part
// is smaller. An equal time counts as reached.
bool reached(const timespec& now, const timespec& deadline) {
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

}  // namespace

ThirdPartyEthernetRxThread::ThirdPartyEthernetRxThread(ThirdPartyConnectionPoint& connection,
                                                       IEthernetConnection& link)
    : MyThreadClass("ThirdPartyEthernetRxThread"), connection_(connection), link_(link) {
  if (!pipe_.open()) {
    const int err = errno;
    zlog(LOG_CRIT, "Error Creating ThirdPartyEthernetRxThread control pipe: %d(%s)\n", err, strerror(err));
    exit(1);
  }
}

// The pipe stays open until here, so a late notify never writes to a
// descriptor number that something else has taken.
ThirdPartyEthernetRxThread::~ThirdPartyEthernetRxThread() = default;

const char* ThirdPartyEthernetRxThread::eventName(uint8_t code) {
  switch (code) {
    case IP_DETAILS_CHANGED: return "IP_DETAILS_CHANGED";
    case DISCONNECT: return "DISCONNECT";
    case END: return "END";
    default: return "ERR FRAMESTR??";
  }
}

int ThirdPartyEthernetRxThread::notifyChange(uint8_t code) {
  zlog(LOG_DEBUG, "%s ThirdPartyEthernetRxThread notifyChange:%d\n", connection_.getUniqueID().c_str(), code);
  if (!pipe_.post(code)) {
    zlog(LOG_ERR, "ThirdPartyEthernetRxThread server control pipe write:%s\n", strerror(errno));
    return 0;
  }
  return 1;
}

// The flag is cleared before the byte goes out. The other way round, the thread could wake, still
// see itself running and sleep again with nothing left to wake it.
void ThirdPartyEthernetRxThread::end() {
  MyThreadClass::end();
  notifyChange(END);
}

void ThirdPartyEthernetRxThread::scheduleAt(time_t seconds, long nanoseconds, Callback callback) {
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    deadline_ = timespec{seconds, nanoseconds};
    callback_ = std::move(callback);
  }
  printMonotonicStamp();
  printf("scheduleAt: scheduled_time=%ld.%09ld\n", static_cast<long>(seconds), nanoseconds);
  // A thread asleep without a time-out must learn of the deadline.
  notifyChange(IP_DETAILS_CHANGED);
}

// Needs no wake-up: at the old deadline poll returns, checkTimer finds nothing armed and the loop
// waits again. A callback that checkTimer has already copied still runs.
void ThirdPartyEthernetRxThread::cancelTimer() {
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    deadline_ = timespec{0, 0};
    callback_ = nullptr;
  }
  printMonotonicStamp();
  printf("cancelTimer\n");
}

bool ThirdPartyEthernetRxThread::timerArmed() const {
  std::lock_guard<std::mutex> lock(timerMutex_);
  return armed(deadline_);
}

int ThirdPartyEthernetRxThread::timerTimeoutMs() {
  timespec deadline;
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    deadline = deadline_;
  }
  if (!armed(deadline)) return -1;
  const timespec now = monotonicNow();
  // With the deadline at 12.0 s and now at 10.25 s this is 2000000000 - 250000000 = 1750000000 ns,
  // a time-out of 1750 ms. A past deadline becomes 0, so poll returns at once.
  long long leftNs = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                     (deadline.tv_nsec - now.tv_nsec);
  if (leftNs < 0) leftNs = 0;
  printMonotonicStamp();
  printf("select timeout: now=%ld.%09ld, timeout=%lld.%06lld\n", static_cast<long>(now.tv_sec), now.tv_nsec,
         leftNs / 1000000000LL, (leftNs % 1000000000LL) / 1000);
  // Rounded up, so the thread never wakes just short of the deadline and spins.
  return static_cast<int>((leftNs + 999999) / 1000000);
}

void ThirdPartyEthernetRxThread::checkTimer() {
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (!armed(deadline_) || !reached(monotonicNow(), deadline_)) return;
    // Disarmed before the callback runs, which makes the timer one-shot and lets the callback set
    // the next deadline without it being wiped here.
    deadline_ = timespec{0, 0};
    // The callback stays set until replaced or cancelled.
    callback = callback_;
  }
  printMonotonicStamp();
  printf("TIMER ELAPSED\n");
  // Runs the copy with the mutex released: scheduleAt and cancelTimer lock it too and would
  // deadlock if called from the callback.
  if (callback) callback(std::error_code());
}

bool ThirdPartyEthernetRxThread::waitForControl(int timeoutMs) {
  pollfd p{pipe_.readFd(), POLLIN, 0};
  const int n = ::poll(&p, 1, timeoutMs);
  if (n == 1) {
    readControl();
    return true;
  }
  return false;
}

// Takes one byte at a time; if more are queued, the pipe stays readable and the next poll returns
// at once. The code is only logged.
void ThirdPartyEthernetRxThread::readControl() {
  uint8_t code = 0;
  const int got = pipe_.take(code);
  if (got < 0) {
    zlog(LOG_ERR, "%s control pipe read:%s\n", connection_.getUniqueID().c_str(), strerror(errno));
  } else if (got == 1) {
    zlog(LOG_DEBUG, "%s notifyEvent recvd:%s\n", connection_.getUniqueID().c_str(), eventName(code));
  }
}

void ThirdPartyEthernetRxThread::InternalThreadEntry() {
  threadId_ = std::this_thread::get_id();
  const bool accepted = connection_.isServerConnectionPoint();
  uint8_t buffer[kReadSize];
  while (isRunning()) {
    if (accepted) {
      if (!connection_.isConnected()) {
        zlog(LOG_INFO, "%s localServer disconnected. Break.\n",
             "virtual void ThirdPartyEthernetRxThread::InternalThreadEntry()");
        break;
      }
    } else {
      while (isRunning() && !connection_.isConnected()) {
        if (connection_.isEnabled() && link_.connectToServer() >= 0) {
          connection_.setConnected(true);
          break;
        }
        // The wait ends early for a control event (end, or new details).
        waitForControl(static_cast<int>(reconnectMs_.load()));
      }
      if (!isRunning()) break;
    }

    const int socket = link_.getSocket();
    // Built anew on each pass, as a reconnect may bring another descriptor. poll ignores a
    // negative one, so without a socket the pipe and the timer still work.
    pollfd fds[2] = {{pipe_.readFd(), POLLIN, 0}, {socket, POLLIN, 0}};
    const int n = ::poll(fds, 2, timerTimeoutMs());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      zlog(LOG_ERR, "%s select:%s\n", connection_.getUniqueID().c_str(), strerror(errno));
      zlog(LOG_DEBUG, "%s::%d fdmax=%d, &server_read_fds=%p\n", __func__, __LINE__, socket,
           static_cast<void*>(fds));
      connection_.disconnect();
      continue;
    }
    // Goes back to the top without reading the socket, because the running flag or connection
    // state may have changed. Unread bytes stay in the kernel for the next poll.
    if (fds[0].revents != 0) {
      readControl();
      continue;
    }
    if (socket >= 0 && (fds[1].revents & POLLNVAL)) {
      // The socket was closed under the thread: the link is gone.
      zlog(LOG_ERR, "%s select:%s\n", connection_.getUniqueID().c_str(), strerror(EBADF));
      connection_.disconnect();
      continue;
    }
    // Hang-up and error bits come here as well; recv then tells them apart, 0 for a closed peer
    // and -1 with errno for a failure. A wake-up without data gives EAGAIN and is passed over.
    if (socket >= 0 && fds[1].revents != 0) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) {
        zlog(LOG_INFO, "%s hung up\n", connection_.getUniqueID().c_str());
        connection_.disconnect();
        continue;
      }
      if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          zlog(LOG_WARNING, "%s error: %s\n", connection_.getUniqueID().c_str(), strerror(errno));
          connection_.disconnect();
          continue;
        }
      } else {
        connection_.receive(buffer, static_cast<size_t>(got));
      }
    }
    if (n == 0) {
      printMonotonicStamp();
      printf("TIMEOUT\n");
    }
    // Reached after received data too, so steady traffic does not hold back a due timer until the
    // line goes quiet.
    checkTimer();
  }
  zlog(LOG_DEBUG, "%s thread end\n", connection_.getUniqueID().c_str());
  threadId_ = std::thread::id();
}
