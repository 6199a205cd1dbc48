#pragma once
// An NP0016 connection over one end of a socketpair, the controller on the
// other end reading whole frames, a clock the test moves, and frame and
// cache helpers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "protobridge/framework/BigEndianWords.h"
#include "protobridge/framework/tests/framework_test_support.h"
#include "protobridge/nvision/NvisionEthernetConnection.h"

namespace nvisiontest {

using Words = std::vector<uint32_t>;

// A frame: protocol word, id, length, type word, then the payload words.
inline std::string frame(uint32_t id, uint32_t typeWord, const Words& payload) {
  std::string out;
  for (uint32_t word : {12u, id, static_cast<uint32_t>(16 + 4 * payload.size()), typeWord}) appendUint32BE(out, word);
  for (uint32_t word : payload) appendUint32BE(out, word);
  return out;
}

// The words of a byte string (a trailing part word is dropped).
inline Words words(const std::string& bytes) {
  Words out;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    out.push_back(readUint32BE(reinterpret_cast<const uint8_t*>(bytes.data()) + at));
  }
  return out;
}

inline std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// A monotonic clock that moves only when told.
class ManualClock {
 public:
  Timer::Clock function() {
    return [this] { return timespec{seconds_, 0}; };
  }
  void advance(std::chrono::seconds by) { seconds_ += by.count(); }

 private:
  time_t seconds_ = 1000;
};

// Sends on its end of the pair.
class SocketNvisionConnection : public NvisionEthernetConnection {
 public:
  SocketNvisionConnection(ITolkInternalClient* bus, int fd, AbstractConnectionPointManager* manager = nullptr)
      : NvisionEthernetConnection(bus, manager), fd_(fd) {
    setUniqueID("NvisionTest");
  }

  bool nvision_send(const std::string& out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void deliver(const std::string& in) { receive(reinterpret_cast<const uint8_t*>(in.data()), in.size()); }

 private:
  int fd_;
};

// The controller's end: whole frames as they arrive.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}

  // Waits for the next frame; empty (with a test failure message left to
  // the caller) when none came in time.
  std::string next(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (raw_.size() >= 12) {
        const uint32_t length = readUint32BE(reinterpret_cast<const uint8_t*>(raw_.data()) + 8);
        if (length < 16 || length > 8192) return take(raw_.size());  // not a frame: hand over what is there
        if (raw_.size() >= length) return take(length);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) raw_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  std::string take(size_t n) {
    std::string out = raw_.substr(0, n);
    raw_.erase(0, n);
    return out;
  }

  int fd_;
  std::string raw_;
};

// A connection on one end of a socketpair, the peer on the other, a
// description of 288 destinations and sources on levels 0-7.
struct Link {
  explicit Link(ITolkInternalClient* bus, TolkaStatusCache* cache = nullptr) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    if (cache == nullptr) {
      cache = &ownCache;
      describe(ownCache, 288, 288, 8);
    }
    conn = std::make_unique<SocketNvisionConnection>(bus, fds[0]);
    conn->setStatusCache(cache);
    conn->setClock(clock.function());
    peer = std::make_unique<Peer>(fds[1]);
  }
  ~Link() {
    conn.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }

  static void describe(TolkaStatusCache& cache, int destinations, int sources, int levels) {
    auto description = std::make_unique<CacheDescription>();
    description->destinationRanges.ranges = {{0, destinations - 1}};
    description->sourceRanges.ranges = {{0, sources - 1}};
    description->levelRanges.ranges = {{0, levels - 1}};
    cache.setDescription(std::move(description));
  }

  int fds[2] = {-1, -1};
  ManualClock clock;
  TolkaStatusCache ownCache;
  std::unique_ptr<SocketNvisionConnection> conn;
  std::unique_ptr<Peer> peer;
};

}  // namespace nvisiontest
