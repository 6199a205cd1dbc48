/*
 * Joins a UDP multicast group and hands each received datagram to the protocol object, whose
 * callbacks read, set and reset unit parameters and send datagrams. The outer loop of run() makes
 * the socket and announces the unit as running; the inner one receives, and ticks when a wait
 * times out. A tick that sees eth0 go from down to up sends control back to the outer loop for a
 * new socket and a new group membership. Waits also watch the stop descriptor, so a stop cuts them
 * short.
 */
#include "virovovov/DiscoveryLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "virovovov/Console.h"
#include "virovovov/PlatformCommand.h"

namespace virovovov {

Eth0State readOperState() {
  std::ifstream in(zorvix::rootedPath("/sys/class/net/eth0/operstate"));
  // Kept apart from kUnknown, which covers an empty file and any other word: tick() logs no status
  // line for an unreadable state.
  if (!in.is_open()) return Eth0State::kUnreadable;
  std::string line;
  if (!std::getline(in, line)) return Eth0State::kUnknown;
  if (line == "up") return Eth0State::kUp;
  if (line == "down") return Eth0State::kDown;
  return Eth0State::kUnknown;
}

// The callbacks capture `this`, so they hold only while the object stays at its address. They
// reach the socket through send(), which uses the current socket_, so protocol_ outlives a remade
// socket.
DiscoveryLoop::DiscoveryLoop(UnitParameters& unit, LoopSettings settings, int stopFd)
    : unit_(unit),
      settings_(std::move(settings)),
      protocol_(DiscoveryCallbacks{
          [this] { return unit_.macText(); },
          [this](const std::string& datagram) { send(datagram); },
          [this](int index, std::string& text) { return unit_.get(index, text); },
          [this](int index, const std::string& text) { return unit_.set(index, text); },
          [this](int index) { return unit_.reset(index); },
      }),
      stopFd_(stopFd) {}

DiscoveryLoop::~DiscoveryLoop() { closeSocket(); }

// Stop is tested first and so wins over a datagram that is ready too. A negative `fd` waits for
// stop alone, as the join pause does. An interrupted poll counts as a timeout, so a tick can come
// early.
DiscoveryLoop::Wait DiscoveryLoop::wait(int fd, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
  const int n = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  if (n < 0) return errno == EINTR ? Wait::kTimeout : Wait::kError;
  if (fds[0].revents != 0) return Wait::kStop;
  if (n == 0) return Wait::kTimeout;
  return Wait::kReady;
}

// Gives 0 when joined, but also when a stop cut the join pause short. Any other value ends run();
// a socket already made stays in socket_ for closeSocket().
int DiscoveryLoop::openSocket() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    report(LOG_ERR, "virovovov: cant create socket:%s\n", std::strerror(errno));
    return -1;
  }
  const int one = 1;
  // Both options must be set before bind() to take effect on sharing the port.
  if (::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::setsockopt(socket_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
    std::fprintf(stderr, "setsockopt: %d\n", errno);
    return 1;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(settings_.port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    report(LOG_ERR, "virovovov: cannot bind port %d :%s\n", settings_.port, std::strerror(errno));
    return -1;
  }

  // The pause lets the network settle after the link came up.
  if (settings_.joinPause.count() > 0 && wait(-1, settings_.joinPause) == Wait::kStop) return 0;

  ip_mreq membership{};
  inet_pton(AF_INET, settings_.group.c_str(), &membership.imr_multiaddr);
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  // Without a listen address the system picks the interface; with one, sending and joining both
  // use it.
  if (!settings_.listen.empty()) {
    inet_pton(AF_INET, settings_.listen.c_str(), &membership.imr_interface);
    if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                     sizeof membership.imr_interface) != 0) {
      report(LOG_ERR, "virovovov: cannot send on %s:%s\n", settings_.listen.c_str(), std::strerror(errno));
      return -1;
    }
  }
  if (::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    report(LOG_ERR, "virovovov: cannot join multicast group:%s\n", std::strerror(errno));
    return -1;
  }
  report(LOG_INFO, "virovovov: listening to mgroup %s:%d\n", settings_.group.c_str(), settings_.port);
  return 0;
}

void DiscoveryLoop::closeSocket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

// Sends to the same group and port the loop listens on. Multicast loopback is not turned off, so
// the unit's own datagrams can come back to it. A failure is logged, not retried.
void DiscoveryLoop::send(const std::string& datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(settings_.port));
  inet_pton(AF_INET, settings_.group.c_str(), &to.sin_addr);
  const ssize_t sent = ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                sizeof to);
  if (sent != static_cast<ssize_t>(datagram.size())) {
    report(LOG_ERR, "myWalkSend:%s\n", sent < 0 ? std::strerror(errno) : "short send");
  }
}

void DiscoveryLoop::announceState(bool running) {
  unit_.setState(running ? '1' : '0');
  protocol_.announce(running ? '1' : '0');
}

void DiscoveryLoop::rebootUnit() {
  announceState(false);
  report(LOG_INFO, "virovovov: rebooting\n");
  runPlatform({"/sbin/reboot"});
}

// True only when one reading is down and the very next is up; that return skips the status line
// and tickLocate().
bool DiscoveryLoop::tick() {
  const Eth0State now = readOperState();
  if (now != lastEth0_) {
    if (lastEth0_ == Eth0State::kDown && now == Eth0State::kUp) {
      lastEth0_ = now;
      return true;
    }
    // Indexed by the enum's value. kUnreadable has no name here and is kept out by the test below.
    static const char* const kNames[] = {"UP", "DOWN", "UNKNOWN"};
    if (now != Eth0State::kUnreadable) {
      report(LOG_INFO, "Network status changed. Network is %s.\n", kNames[static_cast<int>(now)]);
    }
    lastEth0_ = now;
  }
  unit_.tickLocate();
  return false;
}

int DiscoveryLoop::run() {
  for (;;) {
    closeSocket();
    const int opened = openSocket();
    if (opened != 0 || socket_ < 0) return opened;
    // A stop during the join pause leaves the socket unjoined: go.
    pollfd stop{stopFd_, POLLIN, 0};
    // wait() does not read from the stop descriptor, so a stop that ended the pause still shows
    // here.
    if (::poll(&stop, 1, 0) > 0) return 0;
    announceState(true);

    bool remake = false;
    while (!remake) {
      switch (wait(socket_, settings_.receiveTimeout)) {
        case Wait::kStop:
          return 0;
        case Wait::kTimeout:
          remake = tick();
          break;
        case Wait::kError:
          report(LOG_ERR, "virovovov: cannot receive data:%s\n", std::strerror(errno));
          break;
        case Wait::kReady: {
          char buffer[DiscoveryProtocol::kMaxDatagram];
          const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
          if (n < 0) {
            if (errno != EINTR) report(LOG_ERR, "virovovov: cannot receive data:%s\n", std::strerror(errno));
            break;
          }
          // In UDP, n == 0 is an empty datagram, not an end of stream, and is passed on as an
          // empty view.
          protocol_.handleDatagram(std::string_view(buffer, static_cast<size_t>(n)));
          break;
        }
      }
    }
  }
}

}  // namespace virovovov
