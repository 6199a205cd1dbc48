/*
 * Implements a multicast UDP endpoint that filters out its own traffic. The constructor binds and
 * joins the group, so an object that exists can send and receive at once. Sending records the
 * datagram in a multiset, and receiving removes one matching record for each looped-back copy it
 * drops. The search for a fragment is built on the plain receive and so inherits that filter. Both
 * waits run against a fixed deadline on the steady clock.
 */
#include "sim/discovery/DiscoveryClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zorvix::sim {

namespace {

// Reads errno, so it must be called before another system call can change it.
std::runtime_error failure(const std::string& step) {
  return std::runtime_error("discovery client: " + step + ": " + std::strerror(errno));
}

}  // namespace

DiscoveryClient::DiscoveryClient(const std::string& group, int port, const std::string& listen)
    : group_(group), port_(port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw failure("socket");
  // Both options must be set before bind to have effect there; they let other sockets on this host
  // that also set them share the port.
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq membership{};
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  // inet_pton returns 0 for malformed text without setting errno, hence the separate message here.
  // With an empty `listen` the interface stays INADDR_ANY and the system chooses one.
  if (inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr) != 1 ||
      (!listen.empty() && inet_pton(AF_INET, listen.c_str(), &membership.imr_interface) != 1)) {
    ::close(fd_);
    throw std::runtime_error("discovery client: not an IPv4 address: " + group + " / " + listen);
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (!listen.empty() && ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                                       sizeof membership.imr_interface) != 0) ||
      ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    // The exception is built before close, which could overwrite errno. The descriptor is closed
    // by hand because a constructor that throws does not run its destructor.
    const auto error = failure("bind or join");
    ::close(fd_);
    throw error;
  }
}

DiscoveryClient::~DiscoveryClient() {
  if (fd_ >= 0) ::close(fd_);
}

void DiscoveryClient::send(const std::string& datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port_));
  // The result needs no check: the constructor already parsed the same text.
  inet_pton(AF_INET, group_.c_str(), &to.sin_addr);
  if (::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    throw failure("sendto");
  }
  // Recorded only once sendto has succeeded, as a failed send has no copy to drop.
  pendingOwn_.insert(datagram);
}

std::optional<std::string> DiscoveryClient::receive(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout would make poll wait without limit, so an expired deadline is caught
    // first. A poll error, an interrupting signal included, ends the wait just as a timeout does.
    if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) continue;
    std::string datagram(buffer, static_cast<size_t>(n));
    // Our own request, looped back by the group.
    if (auto own = pendingOwn_.find(datagram); own != pendingOwn_.end()) {
      // Erasing by iterator removes one record; erasing by value would forget every identical
      // request still awaiting its copy.
      pendingOwn_.erase(own);
      continue;
    }
    return datagram;
  }
}

std::optional<std::string> DiscoveryClient::receiveHolding(const std::string& fragment,
                                                           std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    // Passing only the time left keeps skipped datagrams from extending the overall wait.
    auto datagram = receive(left);
    if (!datagram) return std::nullopt;
    if (datagram->find(fragment) != std::string::npos) return datagram;
  }
}

std::string DiscoveryClient::request(const std::string& target, const std::string& source, int operation, int index,
                                     const std::optional<std::string>& value) {
  char head[64];
  // Operation 1 with index 10 gives ",0,1,A"; a value "abc" then adds ",3,abc".
  std::snprintf(head, sizeof head, ",0,%X,%X", operation, index);
  std::string text = target + "," + source + head;
  if (value) {
    char length[16];
    std::snprintf(length, sizeof length, ",%zX,", value->size());
    text += length + *value;
  }
  return text;
}

}  // namespace zorvix::sim
