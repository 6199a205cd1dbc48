/*
 * Sends one command to a board processor as an HTTP/1.0 POST over a fresh TCP connection and hands
 * back the reply from its first brace onward. executeCommand is the outer layer: it calls
 * postCommand for the transfer, then looks for a failure reported inside the JSON. postCommand
 * builds the request, connects, writes and reads until the peer closes, and its waits share one
 * deadline taken at the start. When settings_.exchange is set, it replaces that whole network
 * path.
 */
#include "zorvixrouter/boards/ZorvixIpBoardConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <cjson/cJSON.h>

#include "platform/Files.h"
#include "zorvixrouter/boards/LogTagged.h"

namespace zorvix::boards {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPath = "/cgi-bin/handleCommands";
constexpr const char* kExecuteTag = "ZorvixIpBoardConnection::executeCommand";
constexpr std::size_t kChunk = 8191;

// A socket closed on every path out.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Swapping hands the old descriptor to the source, whose destructor then closes it.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` until the per-call time-out or the exchange's deadline,
// whichever is first. 1 ready, 0 timed out, -1 failed (errno set).
int waitFor(int fd, short events, std::chrono::milliseconds ioTimeout, Clock::time_point deadline) {
  for (;;) {
    // Recomputed on each round, so a poll interrupted by a signal can't push the wait past the
    // deadline. With a time-out of 5000 ms and 1200 ms left, poll gets 1200; once the deadline has
    // passed it gets 0, which still reports a descriptor that is already ready.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto wait = std::min(ioTimeout, std::max(left, std::chrono::milliseconds(0)));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// "ERROR reading response from socket" and the like, with the reason.
void printFailure(const char* what, const std::string& address, const std::string& why) {
  std::printf("ZorvixIpBoardConnection::postCommand -> %s (IP:%s): %s\n", what, address.c_str(), why.c_str());
}

}  // namespace

// Drops everything before the first brace, which removes the HTTP headers, and keeps all bytes
// after it. The chunks "200 OK {"a"" and ":1}" give {"a":1}; without any brace the text stays
// empty.
void ReplyReducer::add(const char* data, std::size_t size) {
  if (started_) {
    text_.append(data, size);
    return;
  }
  const char* brace = static_cast<const char*>(std::memchr(data, '{', size));
  if (!brace) return;
  started_ = true;
  text_.append(brace, size - std::size_t(brace - data));
}

std::string reduceReply(const std::vector<std::string>& chunks) {
  ReplyReducer reducer;
  for (const std::string& chunk : chunks) reducer.add(chunk);
  return reducer.text();
}

// Only a JSON false under "success" counts as failure. A reply that doesn't parse yields a null
// tree, which the cJSON calls accept, so it is not reported as failed, and neither is one without
// the member.
bool replyReportsFailure(const std::string& reply) {
  cJSON* tree = cJSON_ParseWithLength(reply.data(), reply.size());
  const bool failed = cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(tree, "success"));
  cJSON_Delete(tree);
  return failed;
}

// Both arguments are inserted as they are: the payload must already be valid JSON, and the command
// must need no escaping. The command "x" with an empty payload gives {"command": "x","json" : {}}.
std::string commandBody(const std::string& command, const std::string& payload) {
  return "{\"command\": \"" + command + "\",\"json\" : " + (payload.empty() ? std::string("{}") : payload) + "}";
}

// The body is built first because Content-Length needs its size in bytes, 28 for command "x"
// without a payload.
std::string commandRequest(const std::string& command, const std::string& payload) {
  const std::string body = commandBody(command, payload);
  return std::string("POST ") + kPath + " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The last part of the address is 10 * board + processor + 10, so board 2, processor 1 gives 31.
// Processor indexes must stay within 0 to 9, since processor 10 of board 0 would share 20 with
// processor 0 of board 1. address_ must be initialised before settings_, which takes over the
// strings by move; the declaration order in the class decides that.
ZorvixIpBoardConnection::ZorvixIpBoardConnection(int processorIndex, int boardIndex, IpBoardLinkSettings settings)
    : address_(settings.network + std::to_string(10 * boardIndex + processorIndex + 10)),
      settings_(std::move(settings)) {}

int ZorvixIpBoardConnection::postCommand(const std::string& command, const std::string& payload,
                                         std::string& reply) const {
  reply.clear();
  if (settings_.exchange) return settings_.exchange(address_, command, payload, reply);
  const std::string request = commandRequest(command, payload);
  const auto deadline = Clock::now() + settings_.exchangeDeadline;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;  // an address, never a name to look up
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(address_.c_str(), std::to_string(settings_.port).c_str(), &hints, &found);
  if (resolved != 0) {
    std::printf("ZorvixIpBoardConnection::postCommand -> ERROR getting host address (IP:%s): %s\n", address_.c_str(),
                gai_strerror(resolved));
    return -1;
  }
  Socket connected;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and waitFor can limit the
    // wait.
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (s.fd() < 0) {
      std::printf("ZorvixIpBoardConnection::postCommand -> ERROR opening socket (IP:%s): %s\n", address_.c_str(),
                  std::strerror(errno));
      break;
    }
    int error = 0;
    if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        const int ready = waitFor(s.fd(), POLLOUT, settings_.ioTimeout, deadline);
        if (ready == 0) {
          std::printf("ZorvixIpBoardConnection::postCommand -> Timeout connecting to host (IP:%s)\n",
                      address_.c_str());
          continue;
        }
        socklen_t length = sizeof error;
        // A socket also becomes writable when its connect fails, so the real outcome is fetched
        // through SO_ERROR.
        error = ready < 0 ? errno : 0;
        if (ready > 0 && ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
    if (error != 0) {
      std::printf("ZorvixIpBoardConnection::postCommand -> ERROR connecting to host (IP:%s): %s\n",
                  address_.c_str(), std::strerror(error));
      continue;
    }
    connected = std::move(s);
    break;
  }
  ::freeaddrinfo(found);
  if (connected.fd() < 0) return -1;

  // The write gets whatever the connect left over, clamped so that a passed deadline gives 0 and
  // not a negative wait.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const auto writeWait = std::max(std::chrono::milliseconds(0), std::min(settings_.ioTimeout, left));
  if (!writeAllWithin(connected.fd(), request.data(), request.size(), static_cast<int>(writeWait.count()),
                      MSG_NOSIGNAL)) {
    printFailure("ERROR writing message to socket", address_, std::strerror(errno));
    return -1;
  }

  ReplyReducer reducer;
  std::size_t total = 0;
  char buffer[kChunk];
  for (;;) {
    const ssize_t n = ::recv(connected.fd(), buffer, sizeof buffer, 0);
    // The peer closing the connection marks the end of the reply; Content-Length is not consulted.
    if (n == 0) break;
    if (n > 0) {
      // Counts headers too, before the reducer drops them. With a limit of 1000, reads of 600 and
      // 500 bytes fail at 1100, and the reply holds only what the first read contributed.
      total += std::size_t(n);
      if (total > settings_.replyLimit) {
        reply = reducer.text();
        printFailure("ERROR reading response from socket", address_,
                     "reply longer than " + std::to_string(settings_.replyLimit) + " bytes");
        return -1;
      }
      reducer.add(buffer, std::size_t(n));
      continue;
    }
    if (errno == EINTR) continue;
    // Only an empty receive buffer is worth waiting for; other errors end the read, with the
    // partial reply kept for the caller to log.
    const int ready = errno == EAGAIN ? waitFor(connected.fd(), POLLIN, settings_.ioTimeout, deadline) : -1;
    if (ready > 0) continue;
    reply = reducer.text();
    printFailure("ERROR reading response from socket", address_, ready == 0 ? "timed out" : std::strerror(errno));
    return -1;
  }
  reply = reducer.text();
  return 0;
}

int ZorvixIpBoardConnection::executeCommand(const std::string& command, const std::string& payload,
                                            std::string& reply, bool echo) const {
  reply.clear();
  if (postCommand(command, payload, reply) == -1) {
    logTagged(kExecuteTag, "Command: '%s' failed to execute. Reply: ", command.c_str());
    if (!reply.empty()) logTagged("-> ", "%s", reply.c_str());
    // Callers tell a processor that did not answer by this text.
    reply = "ERROR";
    return -1;
  }
  if (echo) std::printf("Response:\n%s\n", reply.c_str());
  // The processor did answer here, so its reply is left intact, unlike the "ERROR" text of a
  // failed transfer, although both cases return -1.
  if (replyReportsFailure(reply)) {
    logTagged(kExecuteTag, "Command: '%s' failed during processing. Payload:", command.c_str());
    logTagged("-> ", "%s", payload.c_str());
    logTagged(kExecuteTag, "Reply: ");
    logTagged("-> ", "%s", reply.c_str());
    return -1;
  }
  return 0;
}

}  // namespace zorvix::boards
