/*
 * Feeds a connection from a UDP socket: the thread binds the port named by the connection's phy,
 * marks the connection connected, then polls the control pipe and the socket together and passes
 * the bytes on through receive(). end() is called from outside and reaches the thread through the
 * running flag and the pipe, so both the wait between binds and the wait for data can be cut
 * short. The loop also stops once the connection is no longer connected. Only the thread itself
 * opens sockets, and it closes its own on the way out.
 */
#include "protoframework/ThirdPartyUDPServerThread.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

ThirdPartyUDPServerThread::ThirdPartyUDPServerThread(ThirdPartyConnectionPoint& connection)
    : MyThreadClass("ThirdPartyUDPServerThread"), connection_(connection) {
  if (!pipe_.open()) {
    zlog(LOG_CRIT, "Error Creating ThirdPartyUDPServerThread control pipe: %s\n", strerror(errno));
    exit(1);
  }
}

ThirdPartyUDPServerThread::~ThirdPartyUDPServerThread() {
  if (socket_ >= 0) ::close(socket_);
  printTimestamp();
  printf("%s - %p\n", "~ThirdPartyUDPServerThread", static_cast<void*>(this));
}

// The flag is cleared before the byte is written, so a thread woken by the pipe already finds
// isRunning() false.
void ThirdPartyUDPServerThread::end() {
  MyThreadClass::end();
  if (!pipe_.post(1)) zlog(LOG_ERR, "server client control pipe write:%s\n", strerror(errno));
}

// A missing phy needs no test of its own: cJSON lookups on null give null, and the type checks
// then fail. On false, port is left untouched.
bool ThirdPartyUDPServerThread::connectionPort(int& port) const {
  CJSONPtr phy(connection_.phyToJSON(0));
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(phy.get(), "type");
  const cJSON* number = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  if (!cJSON_IsString(type) || strcmp(type->valuestring, "udp") != 0 || !cJSON_IsNumber(number)) return false;
  port = number->valueint;
  return true;
}

int ThirdPartyUDPServerThread::bindSocket() {
  int port = 0;
  if (!connectionPort(port)) {
    zlog(LOG_ERR, "ThirdPartyUDPConnection: %s\n", "no udp phy");
    return -1;
  }
  // With no bind address the node is null, and AI_PASSIVE then makes getaddrinfo return wildcard
  // addresses. AF_UNSPEC allows IPv4 and IPv6 results; the loop below keeps the first that binds.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(bindAddress_.empty() ? nullptr : bindAddress_.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    zlog(LOG_ERR, "ThirdPartyUDPConnection: %s\n", gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  // Kept apart from errno, which the later close and freeaddrinfo calls may change before the
  // final message is logged.
  int lastError = 0;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      zlog(LOG_ERR, "ThirdPartyUDPConnection: socket:%s\n", strerror(errno));
      continue;
    }
    const int yes = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
      zlog(LOG_ERR, "ThirdPartyUDPConnection: setsockopt:%s\n", strerror(errno));
    }
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      lastError = errno;
      zlog(LOG_ERR, "ThirdPartyUDPConnection: bind:%s\n", strerror(errno));
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    zlog(LOG_ERR, "ThirdPartyUDPConnection: failed to bind:%s\n", strerror(lastError));
    return -1;
  }
  // The kernel is asked for the port because a phy with port 0 gets one chosen at bind. If either
  // lookup fails the socket is still used and boundPort_ stays as it was.
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&local), length, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      boundPort_ = atoi(serv);
    }
  }
  return fd;
}

void ThirdPartyUDPServerThread::InternalThreadEntry() {
  const std::string id = connection_.getUniqueID();
  while (isRunning() && socket_ < 0) {
    socket_ = bindSocket();
    if (socket_ >= 0) break;
    // This poll is the pause between attempts. The pipe is watched but not read here: a byte from
    // end() cuts the pause short, and the loop condition does the rest.
    pollfd p{pipe_.readFd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(retryMs_.load()));
  }
  // Remembers that this thread did the connecting, so the closing step below never disconnects a
  // connection that it had not marked connected.
  const bool connectedHere = socket_ >= 0 && isRunning();
  if (connectedHere) connection_.setConnected(true);

  uint8_t buffer[kDatagramSize];
  while (isRunning() && connection_.isConnected()) {
    pollfd fds[2] = {{pipe_.readFd(), POLLIN, 0}, {socket_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      zlog(LOG_ERR, "%s select:%s\n", id.c_str(), strerror(errno));
      zlog(LOG_DEBUG, "ThirdPartyUDPServerThread fdmax=%d, &server_read_fds=%p\n", socket_, static_cast<void*>(fds));
      connection_.disconnect();
      break;
    }
    if (fds[0].revents != 0) {
      uint8_t code = 0;
      if (pipe_.take(code) == 1 && code == 1) {
        connection_.disconnect();
        break;
      }
      continue;
    }
    // MSG_DONTWAIT matters because poll may report a datagram that the kernel then drops; a
    // blocking read would wait there, out of reach of the pipe.
    if (fds[1].revents != 0) {
      // A longer datagram is cut to the buffer: the rest is discarded by
      // the socket, which is what the receivers expect.
      const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        printf("%s error: %s\n", id.c_str(), strerror(errno));
        zlog(LOG_WARNING, "%s error: %s\n", id.c_str(), strerror(errno));
        connection_.disconnect();
        break;
      }
      // Zero is a valid empty datagram in UDP, not the end of a stream, so it is skipped and the
      // loop goes on.
      if (got > 0) connection_.receive(buffer, static_cast<size_t>(got));
    }
  }
  // Ended between two waits, before the pipe's byte was read: the
  // connection ends as the byte would have ended it, instead of staying
  // connected with nothing reading it.
  if (connectedHere && !isRunning() && connection_.isConnected()) connection_.disconnect();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  boundPort_ = 0;
  zlog(LOG_DEBUG, "%s thread end\n", id.c_str());
}
