#pragma once
// A test's end of a TCP stream on loopback: sends bytes whole and gathers
// what comes back, each read within a deadline. The line and netstring
// clients cut what it gathers into messages.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/testing/LoopbackConnect.h"

namespace zorvix::cardtest {

class LoopbackStream {
 public:
  explicit LoopbackStream(int port) : fd_(testkit::connectLoopback(port)) {}
  ~LoopbackStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // True once the peer has closed the connection (what came before it is
  // kept in pending()).
  bool waitForClose(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!closed_ && std::chrono::steady_clock::now() < end) fill(50);
    return closed_;
  }

  // Bytes received so far and not yet taken as messages.
  const std::string& pending() const { return pending_; }

 protected:
  // One read within `ms`; false on time-out or end of stream.
  bool fill(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Fills until `whole` finds a message in pending_ (returning true), the
  // deadline passes or the peer closes (false).
  template <typename Whole>
  bool fillUntil(Whole whole, std::chrono::steady_clock::time_point end) {
    for (;;) {
      if (whole()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return false;
    }
  }

  int fd_;
  std::string pending_;
  bool closed_ = false;
};

}  // namespace zorvix::cardtest
