#pragma once
// An NP0010 connection over one end of a socketpair, the controller on the
// other end reading whole frames, and frame helpers.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protoframework/tests/framework_test_support.h"
#include "protobridge/nvision/NvisionSerialConnection.h"
#include "protobridge/nvision/tests/nvision_test_support.h"

namespace nvisionserialtest {

using nvisiontest::bytes;

// A request frame FF FE, level, F0 00, N, command, data, with its checksum.
inline std::string request(int level, int command, std::initializer_list<int> data) {
  std::string out = bytes({0xFF, 0xFE, level, 0xF0, 0x00, static_cast<int>(data.size()) + 1, command});
  for (int b : data) out.push_back(static_cast<char>(b));
  out.push_back(static_cast<char>(
      nvisionserial::checksum(reinterpret_cast<const uint8_t*>(out.data()) + 1, out.size() - 1)));
  return out;
}

class SocketSerialConnection : public NvisionSerialConnection {
 public:
  SocketSerialConnection(ITolkInternalClient* bus, int fd) : NvisionSerialConnection(bus, nullptr), fd_(fd) {
    setUniqueID("NvisionSerialTest");
  }
  bool nvision_send(const std::string& out) override { return frameworktest::sendAll(fd_, out); }
  void deliver(const std::string& in) { receive(reinterpret_cast<const uint8_t*>(in.data()), in.size()); }

 private:
  int fd_;
};

// Whole frames: a status reply by its N, an error reply as six bytes, a
// request by its N.
class Peer : public frameworktest::SocketPeer {
 public:
  explicit Peer(int fd) : SocketPeer(fd, cut) {}

 private:
  static std::pair<size_t, size_t> cut(const std::string& raw) {
    if (raw.size() < 6) return {0, 0};
    const auto at = [&](size_t i) { return static_cast<uint8_t>(raw[i]); };
    size_t length = 6;
    if (at(1) == 0xFE || at(5) == 3 || at(5) == 5) length = size_t{at(5)} + 7;
    return {0, raw.size() >= length ? length : 0};
  }
};

// A connection on a socketpair, the controller on the other end, and a
// description of 288 destinations and sources on levels 0-7.
struct Link {
  explicit Link(ITolkInternalClient* bus, TolkaStatusCache* cache = nullptr) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    if (cache == nullptr) {
      cache = &ownCache;
      nvisiontest::Link::describe(ownCache, 288, 288, 8);
    }
    conn = std::make_unique<SocketSerialConnection>(bus, fds[0]);
    conn->setStatusCache(cache);
    conn->setClock(clock.function());
    peer = std::make_unique<Peer>(fds[1]);
  }
  ~Link() {
    conn.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }

  int fds[2] = {-1, -1};
  nvisiontest::ManualClock clock;
  TolkaStatusCache ownCache;
  std::unique_ptr<SocketSerialConnection> conn;
  std::unique_ptr<Peer> peer;
};

}  // namespace nvisionserialtest
