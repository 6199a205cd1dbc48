/*
 * Plays the accepting end of a gateway link inside a test process. A single thread in run polls
 * the stop pipe, the listener and the current peer; it consumes the greeting, answers through
 * greet, then lets unwrap cut the stream into frames and record them. Test threads read the
 * recorded frames and counters, and can send or hang up through the same peer_ under mutex_. While
 * the thread runs, closing the peer is left to it.
 */
#pragma once
// A gateway on a loopback address for the link tests: it answers the
// greeting as told, unwraps the PAS2 and KEE2 frames it receives, answers a
// KEE2 ONLINE_REQ with its own identity (family 9807, type 1004) when told
// to, and lets the test send bare frames or hang up. One connection at a
// time; a new one replaces the old.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/protocol/GDPPacket.h"

namespace qzfake {

// An ONLINE_RSP to heritaged's station from unit `serial`.
inline GDPPacket onlineResponse(const std::string& serial, int family, int type, const std::string& name,
                                const char* destination = "TEST-APPRC") {
  uint8_t payload[71] = {};
  auto put16 = [&](size_t at, int value) {
    payload[at] = static_cast<uint8_t>(value >> 8);
    payload[at + 1] = static_cast<uint8_t>(value);
  };
  auto text = [&](size_t at, size_t width, const std::string& value) {
    // A longer value is cut to its field, a shorter one keeps the zeros payload began with.
    std::memcpy(payload + at, value.data(), std::min(width, value.size()));
  };
  put16(0, family);
  text(2, 8, "Zelk");
  put16(10, type);
  text(12, 8, family == 9807 && type == 1004 ? "IPS" : "QZ-3G64");
  text(20, 16, name);
  put16(64, 1);
  uint8_t source[GDPPacket::kNameLength] = {};
  std::memcpy(source, serial.data(), std::min(serial.size(), sizeof source));
  return GDPPacket(reinterpret_cast<const uint8_t*>(destination), source, gdpdatasupport::ONLINE_RSP, 0, 0, payload,
                   sizeof payload);
}

class FakeGateway {
 public:
  // The client takes an answer that is "Welcome\n" or a leading part of it: kWelcome and kWel
  // pass, while the 12 bytes of kWelcomeAndMore and kRefuse's text do not. kSilent makes it run
  // into its handshake timeout.
  enum class Greeting { kWelcome, kWelcomeAndMore, kWel, kRefuse, kSilent };
  struct Frame {
    std::string kind;
    std::vector<uint8_t> payload;
  };

  // Listens on `address` at `port` (0: any free port).
  FakeGateway(const char* address, int port, Greeting greeting) : greeting_(greeting) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    // With port 0 the system chose, so the number actually bound is read back for port().
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~FakeGateway() {
    if (thread_.joinable()) {
      // The byte ends run's endless poll; descriptors are closed only after the join, when nothing
      // polls them any more.
      const char one = 1;
      (void)!::write(pipe_[1], &one, 1);
      thread_.join();
    }
    for (int fd : {listener_, peer_, pipe_[0], pipe_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }
  void setGreeting(Greeting greeting) { greeting_ = greeting; }
  // Answer a KEE2 ONLINE_REQ with this gateway's identity.
  void answerProbes(const std::string& serial, const std::string& name) {
    // With an empty serial, as at the start, probes are recorded but not answered.
    std::lock_guard<std::mutex> lock(mutex_);
    identitySerial_ = serial;
    identityName_ = name;
  }
  int accepted() const { return accepted_.load(); }
  int greetings() const { return greetings_.load(); }
  int hangUps() const { return hangUps_.load(); }
  bool connected() const { return peerOpen_.load(); }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t count(const std::string& kind, int function) const {
    size_t n = 0;
    for (const Frame& f : frames()) {
      // The size test comes first, as byte 23, where the function is read, exists only from 24
      // bytes on.
      if (f.kind == kind && f.payload.size() > 23 && f.payload[0] == 'G' && f.payload[23] == function) ++n;
    }
    return n;
  }
  // Bare bytes to heritaged, as a gateway sends them.
  bool send(const std::vector<uint8_t>& bytes) {
    // Held during the send so the thread cannot close the peer in between; a short send counts as
    // failure.
    std::lock_guard<std::mutex> lock(mutex_);
    return peer_ >= 0 && ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void hangUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shut down, not closed: the thread then reads the end of the stream, counts it in hangUps_
    // and closes the descriptor itself.
    if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
  }

 private:
  void run() {
    std::vector<uint8_t> pending;
    bool greeted = false;
    for (;;) {
      int peer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // peer_ changes only on this thread, so the copy stays good after the lock is released.
        peer = peer_;
      }
      pollfd fds[3] = {{pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {peer, POLLIN, 0}};
      if (::poll(fds, peer >= 0 ? 3 : 2, -1) < 0) continue;
      if (fds[0].revents != 0) return;
      // The old connection's end is seen before a new one is taken.
      if (peer >= 0 && fds[2].revents != 0) {
        uint8_t buffer[512];
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ++hangUps_;
          closePeer();
        } else {
          pending.insert(pending.end(), buffer, buffer + n);
          if (!greeted) {
            const std::string hello = "TolkaConnect\n";
            // The greeting may arrive in pieces, so it is taken by its length of 13 bytes. Frame
            // bytes that came with it stay in pending for unwrap.
            if (pending.size() >= hello.size()) {
              pending.erase(pending.begin(), pending.begin() + static_cast<long>(hello.size()));
              greeted = true;
              ++greetings_;
              greet();
            }
          }
          if (greeted) unwrap(pending);
        }
      }
      if (fds[1].revents != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          // Replacing a live peer does not add to hangUps_, which counts only ends seen by recv.
          closePeer();
          std::lock_guard<std::mutex> lock(mutex_);
          peer_ = fd;
          peerOpen_ = true;
          ++accepted_;
          // Leftover bytes of the old connection would otherwise be taken for part of the new
          // greeting.
          pending.clear();
          greeted = false;
        }
      }
    }
  }
  void greet() {
    const char* answer = nullptr;
    switch (greeting_.load()) {
      case Greeting::kWelcome:
        answer = "Welcome\n";
        break;
      case Greeting::kWelcomeAndMore:
        answer = "Welcome\nback";
        break;
      case Greeting::kWel:
        answer = "Wel";
        break;
      case Greeting::kRefuse:
        answer = "Go away\n";
        break;
      case Greeting::kSilent:
        // greetings_ was already raised, so a test can still see that the greeting came.
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    (void)!::send(peer_, answer, std::strlen(answer), MSG_NOSIGNAL);
  }
  void unwrap(std::vector<uint8_t>& pending) {
    while (pending.size() >= 6) {
      const size_t n = static_cast<size_t>(pending[4]) << 8 | pending[5];
      // A partial frame stays in pending until more bytes come: length bytes 0x01, 0x2C mean 300,
      // so nothing is cut before 306 bytes are there.
      if (pending.size() < 6 + n) return;
      Frame frame{std::string(pending.begin(), pending.begin() + 4),
                  std::vector<uint8_t>(pending.begin() + 6, pending.begin() + 6 + static_cast<long>(n))};
      pending.erase(pending.begin(), pending.begin() + 6 + static_cast<long>(n));
      // Copied out so the lock is released before send, which takes the same non-recursive mutex.
      std::string serial, name;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
        serial = identitySerial_;
        name = identityName_;
      }
      if (frame.kind == "KEE2" && frame.payload.size() > 23 && frame.payload[23] == gdpdatasupport::ONLINE_REQ &&
          !serial.empty()) {
        send(onlineResponse(serial, 9807, 1004, name).encode());
      }
    }
  }
  void closePeer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
    peerOpen_ = false;
  }

  std::atomic<Greeting> greeting_;
  int listener_ = -1;
  int port_ = 0;
  int pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  int peer_ = -1;
  // Follows peer_ for connected(), which reads it without the lock.
  std::atomic<bool> peerOpen_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> greetings_{0};
  std::atomic<int> hangUps_{0};
  std::vector<Frame> frames_;
  std::string identitySerial_;
  std::string identityName_;
  std::thread thread_;
};

}  // namespace qzfake
