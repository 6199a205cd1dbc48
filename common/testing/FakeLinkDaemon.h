#pragma once
// Plays the link daemon in tests: a unix datagram socket at the daemon's
// path under the current path root, answering each request through a
// handler and keeping the raw datagrams it received.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/qsli/QSLIMessage.h"
#include "platform/Paths.h"
#include "platform/testing/ScratchRoot.h"

namespace qsli_testing {

using Bytes = std::vector<uint8_t>;

inline sockaddr_un unixAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) throw std::runtime_error("path too long");
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// A reply that repeats the request's header with new `ec` and words.
inline Bytes replyTo(const qsliq::Message& req, uint32_t ec, std::vector<uint32_t> words) {
  qsliq::Message m;
  m.header = req.header;
  m.header.ec = ec;
  m.size = static_cast<uint32_t>(words.size());
  m.data = std::move(words);
  return m.serialize();
}

class FakeLinkDaemon {
 public:
  // Returns the datagrams to send back to the request's reply path, in order.
  using Handler = std::function<std::vector<Bytes>(const qsliq::Message& req)>;

  explicit FakeLinkDaemon(Handler handler, std::string framePath = "/tmp/qsli_lane")
      : handler_(std::move(handler)) {
    path_ = zorvix::rootedPath(framePath);
    const std::string& path = path_;
    zorvix::testkit::makeDirs(path.substr(0, path.rfind('/')));
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = unixAddress(path);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("cannot bind the fake link daemon");
    }
    thread_ = std::thread([this] { run(); });
  }

  ~FakeLinkDaemon() {
    stop_ = true;
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }

  std::vector<Bytes> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  // Sends raw bytes from the daemon's socket to a frame path.
  void sendTo(const std::string& framePath, const Bytes& bytes) const {
    const sockaddr_un a = unixAddress(zorvix::rootedPath(framePath));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }

 private:
  void run() {
    std::vector<uint8_t> buf(qsliq::kMaxDatagramBytes);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) continue;
      Bytes raw(buf.begin(), buf.begin() + n);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(raw);
      }
      qsliq::Message req;
      try {
        req = qsliq::Message::parse(raw.data(), raw.size());
      } catch (const qsliq::QSLIQMsgError&) {
        continue;
      }
      for (const Bytes& reply : handler_(req)) sendTo(req.header.rspEpText(), reply);
    }
  }

  Handler handler_;
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Bytes> received_;
};

}  // namespace qsli_testing
