#pragma once
// The one write of the protocol links: sends every byte of a frame on a
// socket without ever blocking the caller (MSG_DONTWAIT), continuing a short
// send as the peer makes room, for at most `timeoutMs`. A false result means
// the peer is gone or stalled (errno says which, ETIMEDOUT for a stall): the
// link should be disconnected, as a frame may have been left half sent.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace protoframework {

constexpr int kDefaultSendTimeoutMs = 1000;

bool sendAll(int socket, const void* data, size_t size, int timeoutMs = kDefaultSendTimeoutMs);

inline bool sendAll(int socket, const std::vector<uint8_t>& bytes, int timeoutMs = kDefaultSendTimeoutMs) {
  return sendAll(socket, bytes.data(), bytes.size(), timeoutMs);
}

// Connects `fd` within `timeoutMs`, so a dead address never holds a receive
// thread (and with it the daemon's shutdown) for minutes. False with errno
// set when it did not connect.
bool connectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs);

}  // namespace protoframework
