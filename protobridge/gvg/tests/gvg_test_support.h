#pragma once
// A GVG Native connection in the TCP form (no ACK or NAK on the wire, but
// counted) over one end of a socketpair, the controller on the other end
// reading whole packets, and helpers for request packets and labels.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protoframework/tests/framework_test_support.h"
#include "protobridge/gvg/GVGNativeConnection.h"

namespace gvgtest {

// A request as a controller sends it; `checksum` overrides the right one.
inline std::string request(const std::string& code, const std::string& text = "", char sequence = '0',
                           const char* checksumFormat = "%02X") {
  std::string body = "N";
  body += sequence;
  body += code;
  if (!text.empty()) body += "\t" + text;
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  char checksum[3];
  snprintf(checksum, sizeof checksum, checksumFormat, (0x100 - (sum & 0xFF)) & 0xFF);
  return "\x01" + body + checksum + "\x04";
}

// The packet's text from its wire form (empty when there is none).
inline std::string textOf(const std::string& wire) {
  if (wire.size() < 8 || wire[5] != '\t') return {};
  return wire.substr(6, wire.size() - 9);
}

class SocketGVGConnection : public GVGNativeConnection {
 public:
  SocketGVGConnection(ITolkInternalClient* bus, int fd) : GVGNativeConnection("GVG Native", bus, nullptr), fd_(fd) {
    setUniqueID("GVGTest");
  }
  ~SocketGVGConnection() override { stopListening(); }

  bool transmitText(const std::string& wire) override { return frameworktest::sendAll(fd_, wire); }
  void deliver(const std::string& in) { receive(reinterpret_cast<const uint8_t*>(in.data()), in.size()); }

  std::atomic<int> acks{0}, naks{0}, acksReceived{0};

 protected:
  // What a serial link would send: counted here.
  void sendAck() override { ++acks; }
  void sendNak() override { ++naks; }
  void ackReceived() override { ++acksReceived; }

 private:
  int fd_;
};

// The controller's end: whole packets, SOH to EOT.
class Peer : public frameworktest::SocketPeer {
 public:
  explicit Peer(int fd) : SocketPeer(fd, cut) {}

 private:
  static std::pair<size_t, size_t> cut(const std::string& raw) {
    const size_t start = raw.find('\x01');
    const size_t stop = start == std::string::npos ? std::string::npos : raw.find('\x04', start);
    if (stop == std::string::npos) return {0, 0};
    return {start, stop - start + 1};
  }
};

// Replaces the label cache's lists with these names, ids from 0, as the
// route controller's "db" answer does.
inline void feedLabels(ThirdPartyDBCache& cache, const std::vector<std::string>& destinations,
                       const std::vector<std::string>& sources, const std::vector<std::string>& levels,
                       const std::vector<std::string>& salvos) {
  auto list = [](const char* item, const std::vector<std::string>& names) {
    std::string out = std::string("{\"") + item + "\":[";
    for (size_t id = 0; id < names.size(); ++id) {
      if (id > 0) out += ",";
      out += "{\"id\":" + std::to_string(id) + ",\"name\":\"" + names[id] + "\"}";
    }
    return out + "]}";
  };
  const std::string text = "[\"RSP\", \"db\", 1, 3, 0]\n{\"id\":\"db1\",\"param\":{\"logicalDests\":" +
                           list("logicalDest", destinations) + ",\"logicalSources\":" +
                           list("logicalSource", sources) + ",\"logicalLevels\":" + list("logicalLevel", levels) +
                           ",\"logicalSalvos\":" + list("logicalSalvo", salvos) + "}}";
  TolkInternalMessage answer(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
  if (!cache.handleRSP(answer)) throw std::runtime_error("labels not taken");
}

// Names "<stem><id>" for ids 0..count-1.
inline std::vector<std::string> numbered(const std::string& stem, int count) {
  std::vector<std::string> out;
  for (int id = 0; id < count; ++id) out.push_back(stem + std::to_string(id));
  return out;
}

// A connection on one end of a socketpair, the peer on the other; a
// description of `destinations` destinations and sources on levels 0-3.
struct Link {
  explicit Link(ITolkInternalClient* bus, TolkaStatusCache* cache = nullptr, int destinations = 32) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    if (cache == nullptr) {
      cache = &ownCache;
      auto description = std::make_unique<CacheDescription>();
      description->destinationRanges.ranges = {{0, destinations - 1}};
      description->sourceRanges.ranges = {{0, destinations - 1}};
      description->levelRanges.ranges = {{0, 3}};
      ownCache.setDescription(std::move(description));
    }
    conn = std::make_unique<SocketGVGConnection>(bus, fds[0]);
    conn->setStatusCache(cache);
    conn->setLabelCache(&labels);
    peer = std::make_unique<Peer>(fds[1]);
  }
  ~Link() {
    conn.reset();
    ::close(fds[0]);
    ::close(fds[1]);
  }

  int fds[2] = {-1, -1};
  TolkaStatusCache ownCache;
  ThirdPartyDBCache labels;
  std::unique_ptr<SocketGVGConnection> conn;
  std::unique_ptr<Peer> peer;
};

}  // namespace gvgtest
