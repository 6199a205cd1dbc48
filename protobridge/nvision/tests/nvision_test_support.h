#pragma once
// An NP0016 connection over one end of a socketpair, the controller on the
// other end reading whole frames, a clock the test moves, and frame and
// cache helpers.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "protoframework/BigEndianWords.h"
#include "protoframework/tests/framework_test_support.h"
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

  bool nvision_send(const std::string& out) override { return frameworktest::sendAll(fd_, out); }

  void deliver(const std::string& in) { receive(reinterpret_cast<const uint8_t*>(in.data()), in.size()); }

 private:
  int fd_;
};

// The controller's end: whole frames by their length word; bytes that are
// no frame are handed over as they are.
class Peer : public frameworktest::SocketPeer {
 public:
  explicit Peer(int fd) : SocketPeer(fd, cut) {}

 private:
  static std::pair<size_t, size_t> cut(const std::string& raw) {
    if (raw.size() < 12) return {0, 0};
    const uint32_t length = readUint32BE(reinterpret_cast<const uint8_t*>(raw.data()) + 8);
    if (length < 16 || length > 8192) return {0, raw.size()};
    return {0, raw.size() >= length ? length : 0};
  }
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
