/*
 * Opens a UDP socket on construction, learns which port the kernel gave it, and hands out one
 * datagram per call. A test passes port() to the sender first; a datagram sent before receive() is
 * called waits in the socket's queue.
 */
#pragma once
// A test's receiver of the frame-name datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace virovovov::tests {

// A UDP socket on a port the kernel picks, on every local address of both
// families where it can, as "localhost" may name either.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0) {
      // Turning V6ONLY off lets the IPv6 socket take IPv4 datagrams too; it has to happen before
      // the bind.
      const int no = 0;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        // The -1 sends a failed bind into the same IPv4 fallback as a missing IPv6 socket.
        fd_ = -1;
      }
    }
    if (fd_ < 0) {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("udp bind failed");
    }
    // The bind asked for port 0, so the real number has to be read back, from whichever family was
    // bound.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }

  int port() const { return port_; }
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out and a poll error both give nullopt, whereas an empty datagram gives an empty
    // string.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace virovovov::tests
