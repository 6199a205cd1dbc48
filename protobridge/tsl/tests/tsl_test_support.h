#pragma once
// Test doubles for TSL links: a bus client that records what the links send,
// and a loopback listener standing in for a display system.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/testing/WaitUntil.h"

namespace tsltest {

using Bytes = std::vector<uint8_t>;

struct Sent {
  unsigned verb;
  std::string path;
  std::string param;  // the body's "param", "" when absent
};

class RecordingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({message.getVerb(), message.getPath(), param ? jsonToString(param) : ""});
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  std::vector<Sent> sent(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  bool waitFor(const std::string& path, size_t count) const {
    return zorvix::testkit::waitUntil([&] { return sent(path).size() >= count; }, std::chrono::seconds(20));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// A TCP listener on a free loopback port.
class Listener {
 public:
  // A `receiveBuffer` above 0 is set before listening, so accepted sockets
  // advertise a small window from the start.
  explicit Listener(int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // The accepted socket, or -1 after `timeoutMs`.
  int accept(int timeoutMs = 20000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Reads from `fd` until `count` bytes have come (or 20 s pass).
inline Bytes readBytes(int fd, size_t count) {
  Bytes got;
  zorvix::testkit::waitUntil(
      [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
          uint8_t buf[512];
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got.size() >= count;
      },
      std::chrono::seconds(20));
  return got;
}

}  // namespace tsltest
