#pragma once
// A TCP port for a listener that a test configures by number.
//
// Ports come from below the system's range for outgoing connections (so no
// client socket can be holding one) at a random place, and each one stays
// reserved for the life of the test process: a socket bound to it with
// SO_REUSEADDR, never listening. Another test process probing the same port
// finds it taken, while the listener under test (which binds with
// SO_REUSEADDR) can still bind and listen on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace zorvix::testkit {

namespace detail {

// A port that nobody holds for `socketType` (SOCK_STREAM or SOCK_DGRAM),
// reserved for the life of the process.
inline int reserveFreePort(int socketType) {
  static std::mutex mutex;
  static std::vector<int> reservations;
  static std::mt19937 pick{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  for (;;) {
    const int port = 20000 + static_cast<int>(pick() % 12000);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);  // taken on any address is taken
    // Free means nobody holds it, reserved or listening.
    const int probe = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(probe);
    if (!free) continue;
    const int reservation = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(reservation, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(reservation, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(reservation);
      continue;
    }
    reservations.push_back(reservation);
    return port;
  }
}

}  // namespace detail

inline int freePort() { return detail::reserveFreePort(SOCK_STREAM); }

// A UDP port for a program a test starts on it (a multicast group's port),
// reserved the same way: a UDP socket bound with SO_REUSEADDR holds it, so
// another test process probing it finds it taken, while the program under
// test (binding with SO_REUSEADDR) shares it.
inline int freeUdpPort() { return detail::reserveFreePort(SOCK_DGRAM); }

}  // namespace zorvix::testkit
