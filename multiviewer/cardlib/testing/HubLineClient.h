#pragma once
// A test's client of the event hub (or any newline protocol on loopback):
// sends lines and waits, with a deadline, for the lines that come back.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/testing/LoopbackConnect.h"

namespace zorvix::cardtest {

class HubLineClient {
 public:
  explicit HubLineClient(int port) : fd_(testkit::connectLoopback(port)) {}
  ~HubLineClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  HubLineClient(const HubLineClient&) = delete;
  HubLineClient& operator=(const HubLineClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next whole line without its newline; "" with `ok` false when none
  // came within the deadline or the peer closed.
  std::string readLine(bool* ok = nullptr, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (ok) *ok = true;
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) {
        if (ok) *ok = false;
        return "";
      }
    }
  }

  // Reads lines until one equals `line`; false when it never comes.
  bool waitForLine(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      bool ok = false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (readLine(&ok, left) == line) return true;
      if (!ok) return false;
    }
  }

  // True once the peer has closed the connection (all data before it read).
  bool waitForClose(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (!fill(50)) {
        if (closed_) return true;
      }
    }
    return closed_;
  }

  // Bytes received so far and not yet returned as lines.
  const std::string& pending() const { return pending_; }

 private:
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

  int fd_;
  std::string pending_;
  bool closed_ = false;
};

}  // namespace zorvix::cardtest
