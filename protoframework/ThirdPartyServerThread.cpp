/*
 * Serves one TCP port: binds a listener, retrying until it succeeds or the thread is ended, then
 * accepts connections and passes each descriptor to the manager. InternalThreadEntry drives both
 * phases and closes the listener on the way out. The pipe can end either wait, the timed one
 * between bind attempts and the untimed select, so end() takes effect without a client having to
 * connect.
 */
#include "protoframework/ThirdPartyServerThread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protoframework/ThirdPartyConnectionManager.h"

namespace {
constexpr uint8_t kEndByte = 1;
}

ThirdPartyServerThread::ThirdPartyServerThread(const ConnectionPointTCPServer& server,
                                               ThirdPartyConnectionManager* manager, std::string listenAddress,
                                               std::chrono::milliseconds bindRetryPeriod)
    : MyThreadClass("ThirdPartyServerThread"),
      server_(server),
      manager_(manager),
      listenAddress_(std::move(listenAddress)),
      bindRetryPeriod_(bindRetryPeriod) {
  // Without the pipe, end() could not wake a select that has no time-out, so the process stops
  // here.
  if (!pipe_.open()) {
    const char* where = "ThirdPartyServerThread::ThirdPartyServerThread()";
    zorvix::zlog(LOG_ERR, "%s Error creating self-pipe: %s\n", where, strerror(errno));
    fprintf(stderr, "%s Error creating self-pipe: %s\n", where, strerror(errno));
    abort();
  }
}

// Repeats the thread's own clean-up; with listener_ already -1 nothing is closed twice.
ThirdPartyServerThread::~ThirdPartyServerThread() { serverMainLoopCleanup(); }

void ThirdPartyServerThread::end() {
  MyThreadClass::end();
  if (!pipe_.post(kEndByte)) {
    zorvix::zlog(LOG_ERR, "%s Error writing to self-pipe: %s", "virtual void ThirdPartyServerThread::end()",
                 strerror(errno));
  }
}

// Tries the resolved addresses in order and keeps the first that both binds and listens, so one
// socket serves the port. A descriptor whose bind or listen fails is closed before the next try.
// False sends InternalThreadEntry into its retry wait.
bool ThirdPartyServerThread::serverMainLoopInit() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  // A given address must be numeric, which avoids a name lookup. An empty one is passed as
  // nullptr, and AI_PASSIVE turns that into the wildcard address.
  if (!listenAddress_.empty()) hints.ai_flags |= AI_NUMERICHOST;
  const std::string service = std::to_string(server_.getPort());
  addrinfo* addresses = nullptr;
  const int rv = getaddrinfo(listenAddress_.empty() ? nullptr : listenAddress_.c_str(), service.c_str(), &hints,
                             &addresses);
  if (rv != 0) {
    zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: %s\n", gai_strerror(rv));
    return false;
  }
  const addrinfo* bound = nullptr;
  for (const addrinfo* p = addresses; p != nullptr; p = p->ai_next) {
    const int fd = socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) {
      zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: socket:%s\n", strerror(errno));
      continue;
    }
    const int yes = 1;
    // Lets a restarted process bind while old connections of the port are still in TIME_WAIT. A
    // failure is only logged, as bind may succeed without it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
      zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: setsockopt:%s\n", strerror(errno));
    }
    if (bind(fd, p->ai_addr, p->ai_addrlen) != 0) {
      zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: bind:%s\n", strerror(errno));
      CJSONPtr json(server_.toJSON());
      zorvix::zlog(LOG_ERR, "%s\n", jsonToString(json).c_str());
      ::close(fd);
      continue;
    }
    if (listen(fd, kBacklog) != 0) {
      zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: listen:%s\n", strerror(errno));
      ::close(fd);
      continue;
    }
    listener_ = fd;
    bound = p;
    break;
  }
  // bound points into this list, so from here on it is only compared with null.
  freeaddrinfo(addresses);
  if (bound == nullptr) {
    zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: failed to bind:%s\n", service.c_str());
    return false;
  }
  zorvix::zlog(LOG_DEBUG, "ThirdPartyServerThread: fdmax = %d\n", std::max(listener_, pipe_.readFd()));
  listening_ = true;
  return true;
}

bool ThirdPartyServerThread::waitForEnd(std::chrono::milliseconds period) {
  pollfd fd{pipe_.readFd(), POLLIN, 0};
  const int n = poll(&fd, 1, static_cast<int>(period.count()));
  if (n > 0) {
    uint8_t event = 0;
    // Reads on until the end byte or an empty pipe; other bytes left behind would cut the next
    // wait short.
    while (pipe_.take(event) == 1) {
      if (event == kEndByte) return true;
    }
  }
  return !isRunning();
}

void ThirdPartyServerThread::InternalThreadEntry() {
  while (isRunning() && !serverMainLoopInit()) {
    failedBinds_++;
    zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: port %d not served, trying again in %lld ms\n",
                 server_.getPort(), static_cast<long long>(bindRetryPeriod_.count()));
    if (waitForEnd(bindRetryPeriod_)) break;
  }
  while (isRunning() && listener_ >= 0) {
    fd_set readSet;
    // select overwrites the set with the ready descriptors, so it is filled again on each pass.
    FD_ZERO(&readSet);
    FD_SET(listener_, &readSet);
    FD_SET(pipe_.readFd(), &readSet);
    const int fdmax = std::max(listener_, pipe_.readFd());
    if (select(fdmax + 1, &readSet, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: select:%s\n", strerror(errno));
      zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: server_fdmax=%d, &server_read_fds=%p\n", fdmax,
                   static_cast<void*>(&readSet));
      continue;
    }
    // Looked at before the listener, so a pending end request wins over a waiting client.
    if (FD_ISSET(pipe_.readFd(), &readSet)) {
      uint8_t event = 0;
      const int got = pipe_.take(event);
      if (got < 0) zorvix::zlog(LOG_ERR, "server control pipe read:%s\n", strerror(errno));
      if (got == 1 && event == kEndByte) break;
    }
    if (FD_ISSET(listener_, &readSet)) acceptOne();
  }
  serverMainLoopCleanup();
}

void ThirdPartyServerThread::acceptOne() {
  sockaddr_storage remote{};
  socklen_t length = sizeof remote;
  const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    zorvix::zlog(LOG_ERR, "ThirdPartyServerThread: accept:%s\n", strerror(errno));
    return;
  }
  char text[INET6_ADDRSTRLEN] = {0};
  if (remote.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&remote)->sin_addr, text, sizeof text);
  } else if (remote.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&remote)->sin6_addr, text, sizeof text);
  }
  // Failed accepts have returned above and take no number. The descriptor goes to the manager and
  // is not closed here.
  const int count = ++acceptCount_;
  manager_->acceptConnection(server_, fd, text, count);
}

void ThirdPartyServerThread::serverMainLoopCleanup() {
  listening_ = false;
  if (listener_ >= 0) {
    if (::close(listener_) != 0) {
      zorvix::zlog(LOG_ERR, "%s Error closing listener socket: %s\n",
                   "void ThirdPartyServerThread::serverMainLoopCleanup()", strerror(errno));
    }
    // Also set when close failed: Linux has released the number by then, and a second close could
    // hit another descriptor.
    listener_ = -1;
  }
}
