/*
 * Connects a TCP socket, exchanges one login line on the caller's thread, then leaves the socket's
 * input to a reader thread. login() has to come before start(), since both read the same socket.
 * Frames reach onFrame_ in two ways: from the codec through the handleQZPacket overloads, and as
 * switch answers found in the raw bytes. Sending stays on the calling thread, and a pipe wakes the
 * reader when the client is destroyed.
 */
#include "sim/qz/QZPassthroughClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/qz/QZLineSimulator.h"

namespace zorvix::sim {

namespace {

// How long the login answer may take.
constexpr int kLoginWaitMs = 10000;

}  // namespace

QZPassthroughClient::QZPassthroughClient(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The range check is needed because the cast above keeps only 16 bits: 65616 would become port
  // 80. Each early return leaves fd_ at -1, so connected() stays false.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  parser_.addQZPacketListener(*this);
  parser_.addGDPPacketListener(this);
}

QZPassthroughClient::~QZPassthroughClient() {
  // The reader is joined before the descriptors close, so it never polls a closed one. A callback
  // must not destroy the client, as the thread would then join itself.
  if (thread_.joinable()) {
    const char byte = 0;
    (void)!::write(stopPipe_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
  if (fd_ >= 0) ::close(fd_);
}

std::string QZPassthroughClient::login(const std::string& line) {
  const std::string text = line + "\n";
  if (!connected() || !sendAll(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return "";
  // Byte by byte, so nothing after the answer's newline is taken from the
  // frames that follow it.
  std::string answer;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kLoginWaitMs) <= 0) return "";
    char c;
    if (::recv(fd_, &c, 1, 0) != 1) return "";
    if (c == '\n') return answer;
    answer += c;
  }
}

void QZPassthroughClient::start(OnFrame onFrame, std::function<void()> onClosed) {
  if (!connected() || thread_.joinable() || ::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  // The callbacks are stored before the thread exists, so the reader can use them without a lock.
  onFrame_ = std::move(onFrame);
  onClosed_ = std::move(onClosed);
  thread_ = std::thread([this] { run(); });
}

bool QZPassthroughClient::sendHeartbeat() { return sendAll(reinterpret_cast<const uint8_t*>("HI"), 2); }

std::vector<uint8_t> QZPassthroughClient::gdpRequest(const std::string& name, int function) {
  uint8_t everyone[GDPPacket::kNameLength];
  std::memset(everyone, 0xFF, sizeof everyone);
  uint8_t source[GDPPacket::kNameLength];
  std::memset(source, ' ', sizeof source);
  std::memcpy(source, name.data(), std::min(name.size(), sizeof source));
  return GDPPacket(everyone, source, function, 0, 0, nullptr, 0).encode();
}

std::vector<uint8_t> QZPassthroughClient::frame(const char* word, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(word, word + 4);
  // High byte first: a 300-byte payload gives 1, 44. The length has 16 bits, so a payload may hold
  // at most 65535 bytes.
  out.push_back(static_cast<uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool QZPassthroughClient::sendAll(const uint8_t* bytes, size_t n) {
  while (connected() && n > 0) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the process.
    const ssize_t sent = ::send(fd_, bytes, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    n -= static_cast<size_t>(sent);
  }
  return n == 0;
}

void QZPassthroughClient::run() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop pipe is checked first and returns past onClosed_, which is thus called for a closed
    // or failed connection but not for the client's own shutdown.
    if (fds[1].revents != 0) return;
    char buffer[1024];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    parser_.process_byte("PASS", buffer, static_cast<unsigned>(n));
    for (const auto& answer : findSwitchAnswers(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n))) {
      if (onFrame_) onFrame_(*answer);
    }
  }
  if (onClosed_) onClosed_();
}

void QZPassthroughClient::handleQZPacket(const QZPacketList& packets) {
  for (const auto& packet : packets) {
    if (onFrame_) onFrame_(*packet);
  }
}

void QZPassthroughClient::handleQZPacket(const char*, const GDPPacket& packet) {
  if (onFrame_) onFrame_(packet);
}

}  // namespace zorvix::sim
