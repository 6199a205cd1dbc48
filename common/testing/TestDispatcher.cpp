/*
 * Runs a loopback TCP server on one thread, which polls the wake pipe, the listening socket and
 * the current client, and feeds what it reads through the parser into record(). The test's threads
 * change flags under mutex_ and write a byte to the pipe, so that the poll loop looks at the flags
 * again; the wait methods sleep on changed_ until their condition holds. Closing a client takes
 * both mutexes, sendMutex_ before mutex_, and sendRaw() takes them in the same order, so the two
 * can't deadlock.
 */
#include "common/testing/TestDispatcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zorvix::testkit {

std::string DispatchedMessage::bodyString(const char* key) const {
  CJSONPtr tree = body();
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(tree.get(), key);
  // The returned string is built before tree is freed, and item points into tree. cJSON_IsString()
  // is false for a null item, so an absent key gives an empty text too.
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

TestDispatcher::TestDispatcher(Start start) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("TestDispatcher: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("TestDispatcher: bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("TestDispatcher: pipe failed");
  }
  parser_.setMessageCallback([this](std::vector<TolkInternalMessage> batch) { record(std::move(batch)); });
  if (start == Start::Listening) listen();
  thread_ = std::thread([this] { run(); });
}

TestDispatcher::~TestDispatcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  {
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    closeClientLocked();
  }
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
}

void TestDispatcher::listen() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listening_) return;
  if (::listen(listenFd_, 8) != 0) throw std::runtime_error("TestDispatcher: listen failed");
  listening_ = true;
  // run() may be sleeping on a poll set without the listening socket; waking it makes it build a
  // new one.
  wake();
}

void TestDispatcher::wake() {
  char byte = 1;
  // The pipe doesn't block, so this may run with mutex_ held. A write that fails on a full pipe
  // loses nothing: the bytes already there wake the loop.
  ssize_t ignored = write(wakePipe_[1], &byte, 1);
  (void)ignored;
}

// The caller holds sendMutex_ and mutex_; without the first, sendRaw() could still be writing to
// the descriptor closed here.
void TestDispatcher::closeClientLocked() {
  if (clientFd_ >= 0) {
    ::close(clientFd_);
    clientFd_ = -1;
    changed_.notify_all();
  }
}

void TestDispatcher::record(std::vector<TolkInternalMessage> batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (TolkInternalMessage& message : batch) {
    DispatchedMessage m;
    // run() drains a replaced client before connections_ goes up, so its late messages keep the
    // old connection's number.
    m.connection = connections_;
    m.verb = message.header.verb;
    m.path = message.header.path;
    m.src = message.header.src;
    m.dst = message.header.dst;
    m.bodyText = std::string(message.bodyText());
    messages_.push_back(std::move(m));
  }
  changed_.notify_all();
}

void TestDispatcher::run() {
  for (;;) {
    int client;
    bool listening, reading, drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      // Just noted here: the close needs sendMutex_, which is taken before mutex_, so this lock
      // must be let go first.
      drop = dropRequested_;
    }
    if (drop) {
      // The test's writes hold sendMutex_: closing under it keeps a write
      // from landing on a reused descriptor.
      std::lock_guard<std::mutex> sendLock(sendMutex_);
      std::lock_guard<std::mutex> lock(mutex_);
      // Shutdown first: the client sees an orderly hang-up even if it has
      // unread bytes of ours queued.
      if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
      closeClientLocked();
      dropRequested_ = false;
      changed_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client = clientFd_;
      listening = listening_;
      reading = reading_;
    }
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wakePipe_[0], POLLIN, 0};
    // Index 0 is the wake pipe, so 0 can also mean "not polled". With a client being read, the
    // listener is at 1 and the client at 2; with reading off, clientIndex is 0 and the client is
    // not looked at.
    const nfds_t listenIndex = listening ? n : 0;
    if (listening) fds[n++] = {listenFd_, POLLIN, 0};
    const nfds_t clientIndex = client >= 0 && reading ? n : 0;
    if (clientIndex) fds[n++] = {client, POLLIN, 0};

    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (read(wakePipe_[0], buf, sizeof buf) > 0) {
      }
    }
    if (listenIndex && (fds[listenIndex].revents & POLLIN)) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client reconnects only after it closed the old connection, so
        // what it sent there is all in; keep it before letting go.
        if (client >= 0) drainClient(client);
        std::lock_guard<std::mutex> sendLock(sendMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        closeClientLocked();
        clientFd_ = fd;
        ++connections_;
        // Half a frame left from the old connection must not be joined to the new one's first
        // bytes.
        parser_.reset();
        changed_.notify_all();
        continue;  // the old descriptor may have been in this poll set
      }
    }
    if (clientIndex && (fds[clientIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[16384];
      ssize_t got = recv(client, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) {
        parser_.parse(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
        std::lock_guard<std::mutex> sendLock(sendMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        if (clientFd_ == client) closeClientLocked();
      }
    }
  }
}

void TestDispatcher::drainClient(int fd) {
  char buf[16384];
  ssize_t got;
  while ((got = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) parser_.parse(buf, static_cast<size_t>(got));
}

std::vector<DispatchedMessage> TestDispatcher::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

size_t TestDispatcher::messageCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

void TestDispatcher::clearMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

bool TestDispatcher::waitForMessages(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool TestDispatcher::waitFor(const std::function<bool(const std::vector<DispatchedMessage>&)>& predicate,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, so it must not call this object's locking methods, such
  // as messageCount().
  return changed_.wait_for(lock, timeout, [&] { return predicate(messages_); });
}

int TestDispatcher::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool TestDispatcher::isConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientFd_ >= 0;
}

bool TestDispatcher::waitForConnection(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Both must hold at the same moment: with count 2, a second connection that has already closed
  // does not satisfy this until a third comes.
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= count && clientFd_ >= 0; });
}

bool TestDispatcher::waitForDisconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return clientFd_ < 0; });
}

void TestDispatcher::dropConnection() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (clientFd_ < 0) return;
  dropRequested_ = true;
  wake();
  // The server thread clears the flag after the close, so the old connection is gone when this
  // returns.
  changed_.wait(lock, [&] { return !dropRequested_; });
}

void TestDispatcher::setReading(bool reading) {
  std::lock_guard<std::mutex> lock(mutex_);
  reading_ = reading;
  wake();
}

bool TestDispatcher::send(const TolkInternalMessage& message) {
  const std::string frame = message.frame();
  return !frame.empty() && sendRaw(frame);
}

bool TestDispatcher::sendRaw(const std::string& bytes) {
  // Held through the write: the server thread closes the descriptor only
  // under this lock.
  std::lock_guard<std::mutex> sendLock(sendMutex_);
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // mutex_ is let go before the write: send() may block on a full socket buffer, and the server
    // thread must still be able to record messages meanwhile.
    fd = clientFd_;
  }
  if (fd < 0) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test. A short write goes round again: if 4 of 10 bytes went out, the next call
    // offers 6 from offset 4.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zorvix::testkit
