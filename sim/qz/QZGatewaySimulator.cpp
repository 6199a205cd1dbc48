/*
 * Plays the listening end of a gateway link over TCP. The constructor binds and starts one thread,
 * on which run polls the stop pipe, the listener and the current peer; receive gathers bytes until
 * the hello is complete, and unwrap then cuts frames out of them. PAS2 payloads go through parser_
 * and come back as handleQZPacket calls for the units, while a KEE2 online request is answered
 * directly. mutex_ is not recursive, so it must be free whenever send, heard, units or closePeer
 * is called.
 */
#include "sim/qz/QZGatewaySimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/passthrough/PassthroughFrames.h"

namespace zorvix::sim {

namespace {

constexpr const char kHello[] = "TolkaConnect\n";
constexpr size_t kHelloLength = sizeof kHello - 1;
// Where a GDP frame keeps its source name and its function.
constexpr size_t kSourceAt = 3 + GDPPacket::kNameLength;
constexpr size_t kFunctionAt = 3 + 2 * GDPPacket::kNameLength;

// The size test comes first, so a payload too short to hold a function byte is never read past its
// end.
bool isGDP(const std::vector<uint8_t>& payload, int function) {
  return payload.size() > kFunctionAt && payload[0] == 'G' && payload[kFunctionAt] == function;
}

}  // namespace

GDPPacket unitOnlineResponse(const std::string& serial, int family, int type, const std::string& name,
                             const char* destination) {
  uint8_t payload[71] = {};
  // High byte first: family 9807 goes out as 0x26 0x4F.
  auto put16 = [&](size_t at, int value) {
    payload[at] = static_cast<uint8_t>(value >> 8);
    payload[at + 1] = static_cast<uint8_t>(value);
  };
  // Cuts a value at its field's width and leaves the rest zero; one that fills the field has no
  // zero after it.
  auto text = [&](size_t at, size_t width, const std::string& value) {
    std::memcpy(payload + at, value.data(), std::min(width, value.size()));
  };
  put16(0, family);
  text(2, 8, "Zelk");
  put16(10, type);
  text(12, 8, family == QZGatewaySimulator::kFamily && type == QZGatewaySimulator::kType ? "IPS" : "QZ-3G64");
  text(20, 16, name);
  put16(64, 1);
  uint8_t source[GDPPacket::kNameLength] = {};
  // A short serial is padded with zeros, a long one cut to the name length.
  std::memcpy(source, serial.data(), std::min(serial.size(), sizeof source));
  return GDPPacket(reinterpret_cast<const uint8_t*>(destination), source, gdpdatasupport::ONLINE_RSP, 0, 0, payload,
                   sizeof payload);
}

QZGatewaySimulator::QZGatewaySimulator(const std::string& address, int port, Greeting greeting)
    : greeting_(greeting) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Any failure leaves listener_ at -1 and no thread, which is what listening() reports and what
  // lets the destructor skip the join.
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
      ::pipe2(pipe_, O_CLOEXEC) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  socklen_t length = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
  // Read back from the socket, because with port 0 the system has chosen the number.
  port_ = ntohs(a.sin_port);
  // Started last, since run uses the listener and the pipe without a lock.
  thread_ = std::thread([this] { run(); });
}

QZGatewaySimulator::~QZGatewaySimulator() {
  if (thread_.joinable()) {
    // run waits in poll with no timeout, so a byte in the pipe is what wakes it. The descriptors
    // are closed only after the join, as run uses them until it returns.
    const char one = 1;
    (void)!::write(pipe_[1], &one, 1);
    thread_.join();
  }
  closePeer();
  for (int fd : {listener_, pipe_[0], pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void QZGatewaySimulator::answerProbes(const std::string& serial, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  identitySerial_ = serial;
  identityName_ = name;
}

void QZGatewaySimulator::addUnit(std::shared_ptr<QZRouterUnit> unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  units_.push_back(std::move(unit));
}

std::vector<std::shared_ptr<QZRouterUnit>> QZGatewaySimulator::units() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return units_;
}

std::vector<QZGatewaySimulator::Frame> QZGatewaySimulator::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

size_t QZGatewaySimulator::count(const std::string& kind, int function) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(heard_.begin(), heard_.end(), [&](const HeardGDP& h) {
    return h.kind == kind && h.function == function;
  }));
}

std::string QZGatewaySimulator::lastDestination(const std::string& kind, int function) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto h = heard_.rbegin(); h != heard_.rend(); ++h) {
    if (h->kind == kind && h->function == function) return h->destination;
  }
  return {};
}

void QZGatewaySimulator::heard(const std::string& kind, int function, const uint8_t* destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The destination is kept at its full width, padding included, so a comparison with
  // lastDestination has to allow for that.
  heard_.push_back({kind, function, std::string(reinterpret_cast<const char*>(destination), GDPPacket::kNameLength)});
}

// The lock is held through the whole call so that answers from several threads do not mix on the
// stream. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
// would end the process.
bool QZGatewaySimulator::send(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_ >= 0 && ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void QZGatewaySimulator::hangUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only shut down, not closed: run may be polling this descriptor. It wakes, reads the end of the
  // stream and closes the peer itself.
  if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
}

void QZGatewaySimulator::closePeer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (peer_ >= 0) ::close(peer_);
  peer_ = -1;
  peerOpen_ = false;
}

void QZGatewaySimulator::run() {
  std::vector<uint8_t> pending;
  bool greeted = false;
  for (;;) {
    int peer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      peer = peer_;
    }
    // Without a peer the third entry is left out of the poll. The timeout of -1 means only an
    // event or a signal ends the wait.
    pollfd fds[3] = {{pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {peer, POLLIN, 0}};
    if (::poll(fds, peer >= 0 ? 3 : 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    // The old connection's end is seen before a new one is taken.
    if (peer >= 0 && fds[2].revents != 0 && !receive(pending, greeted)) {
      // Counts ends seen by receive, a refused hello among them; a peer replaced by a new
      // connection is not counted.
      ++hangUps_;
      closePeer();
    }
    if (fds[1].revents != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      closePeer();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        peer_ = fd;
      }
      peerOpen_ = true;
      ++accepted_;
      pending.clear();
      greeted = false;
      // A fresh parser for each connection, so half a packet from the old peer cannot join up with
      // the new one's bytes.
      parser_ = std::make_unique<HBusStreamHandler>();
      parser_->addQZPacketListener(*this);
      parser_->addGDPPacketListener(this);
    }
  }
}

bool QZGatewaySimulator::receive(std::vector<uint8_t>& pending, bool& greeted) {
  uint8_t buffer[512];
  int peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that recv runs without the lock. The descriptor stays valid because, while the
    // thread runs, only the thread itself closes or replaces it.
    peer = peer_;
  }
  const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  pending.insert(pending.end(), buffer, buffer + n);
  if (!greeted) {
    // The hello is 13 bytes and may arrive in pieces; nothing is judged before all of them are
    // there.
    if (pending.size() < kHelloLength) return true;
    if (!std::equal(pending.begin(), pending.begin() + kHelloLength, kHello)) {
      // Not a link partner: refused as any unknown caller is.
      static const char refusal[] = "Go away\n";
      send(std::vector<uint8_t>(refusal, refusal + sizeof refusal - 1));
      return false;
    }
    // Frames sent right behind the hello stay in `pending` and are unwrapped in this same call.
    pending.erase(pending.begin(), pending.begin() + kHelloLength);
    greeted = true;
    ++greetings_;
    greet();
  }
  unwrap(pending);
  return true;
}

void QZGatewaySimulator::greet() {
  const char* answer = nullptr;
  switch (greeting_.load()) {
    case Greeting::kWelcome:
    case Greeting::kSilentLater:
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
      // The connection stays open and its frames are still unwrapped and recorded; only the
      // greeting is missing.
      return;
  }
  send(std::vector<uint8_t>(answer, answer + std::strlen(answer)));
}

void QZGatewaySimulator::unwrap(std::vector<uint8_t>& pending) {
  const bool mute = greeting_.load() == Greeting::kSilentLater;
  size_t at = 0;
  for (;;) {
    const passthroughframes::Found found = passthroughframes::scan(pending.data() + at, pending.size() - at);
    // The unfinished tail is not counted in `at`, so the erase at the end keeps it for the next
    // read to complete.
    if (found.kind == passthroughframes::Kind::kIncomplete) break;
    at += found.consumed;
    if (found.kind != passthroughframes::Kind::kKeep && found.kind != passthroughframes::Kind::kPass) continue;
    Frame frame{found.kind == passthroughframes::Kind::kKeep ? "KEE2" : "PAS2",
                std::vector<uint8_t>(found.payload, found.payload + found.length)};
    std::string serial, name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(frame);
      // Copied out under the lock, because the send further down takes the same mutex.
      serial = identitySerial_;
      name = identityName_;
    }
    if (frame.kind == "PAS2") {
      // Parsed even when mute, so what was heard is recorded; the units
      // behind are told only when not.
      parser_->process_byte("GATE", reinterpret_cast<const char*>(frame.payload.data()),
                            static_cast<unsigned>(frame.payload.size()));
      continue;
    }
    // Passing the payload's own function byte makes the test hold for any function, so every KEE2
    // GDP frame is recorded.
    if (isGDP(frame.payload, frame.payload.size() > kFunctionAt ? frame.payload[kFunctionAt] : -1)) {
      heard(frame.kind, frame.payload[kFunctionAt], frame.payload.data() + 3);
    }
    if (mute) continue;
    if (isGDP(frame.payload, gdpdatasupport::ONLINE_REQ) && !serial.empty()) {
      // The request's source name becomes the answer's destination.
      const std::string requester(frame.payload.begin() + kSourceAt,
                                  frame.payload.begin() + kSourceAt + GDPPacket::kNameLength);
      send(unitOnlineResponse(serial, kFamily, kType, name, requester.c_str()).encode());
    }
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
}

void QZGatewaySimulator::handleQZPacket(const QZPacketList& packets) {
  if (greeting_.load() == Greeting::kSilentLater) return;
  const auto answer = [this](const std::vector<uint8_t>& bytes) { send(bytes); };
  // units() returns a copy, so the mutex is free when a unit answers through send.
  for (const auto& unit : units()) {
    for (const auto& packet : packets) unit->hear(*packet, answer);
  }
}

void QZGatewaySimulator::handleQZPacket(const char*, const GDPPacket& packet) {
  // Recorded before the mute test, so count sees packets that kSilentLater keeps from the units.
  heard("PAS2", packet.function(), packet.destination());
  if (greeting_.load() == Greeting::kSilentLater) return;
  const auto answer = [this](const std::vector<uint8_t>& bytes) { send(bytes); };
  for (const auto& unit : units()) unit->hear(packet, answer);
}

}  // namespace zorvix::sim
