/*
 * Runs a small command server: the accept thread starts a thread per connection, which reads one
 * request, picks the answer, runs the callback, records the request, wakes the waiters and then
 * sends the answer. The script, state, callback and recorded requests are shared under one mutex,
 * which is not held during the callback or socket traffic. One byte written to the stop pipe is
 * never read back, so it stays readable and ends the polls of all threads.
 */
#include "sim/ipboard/FakeProcessor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <system_error>
#include <utility>

#include "common/util/Utilities.h"

namespace zorvix::sim {

namespace {

// Both limits are tested before a receive, so the buffer can pass them by up to one read of 8192
// bytes.
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kBodyLimit = 16 * 1024 * 1024;

// Takes the cause from errno, so errno must still hold it when this is called.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The Content-Length header's value; -1 when there is none.
long long contentLength(const std::string& headers) {
  // Each match begins after a line break, so the request line is never taken for a header.
  size_t at = 0;
  while ((at = headers.find("\r\n", at)) != std::string::npos) {
    at += 2;
    static const char kName[] = "content-length:";
    if (headers.size() - at >= sizeof kName - 1 && ::strncasecmp(headers.c_str() + at, kName, sizeof kName - 1) == 0) {
      // strtoll skips the blanks after the colon and stops at the line break; a value without
      // digits counts as 0.
      return std::strtoll(headers.c_str() + at + sizeof kName - 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace

bool parseCommandBody(const std::string& body, std::string& command, std::string& payload) {
  // A body that is not JSON gives a null tree, which cJSON's lookups accept, so it fails the same
  // test as a missing command. Neither output is changed then.
  CJSONPtr tree(cJSON_ParseWithLength(body.data(), body.size()));
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(tree.get(), "command");
  if (!cJSON_IsString(name)) return false;
  command = name->valuestring;
  const cJSON* json = cJSON_GetObjectItemCaseSensitive(tree.get(), "json");
  payload = json ? jsonToString(json) : "";
  return true;
}

FakeProcessor::FakeProcessor(const std::string& address, int port, ProcessorScript script)
    : address_(address), script_(std::move(script)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    errno = EINVAL;
    fail("not an IPv4 address: " + address);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket");
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0) {
    // close can change errno, so the cause is put aside for fail to report.
    const int error = errno;
    ::close(listener_);
    errno = error;
    fail("listening on " + address + ":" + std::to_string(port));
  }
  // With port 0 the kernel chooses at bind, so the real number is read back from the socket.
  socklen_t length = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    ::close(listener_);
    fail("pipe");
  }
  // Started last, because the thread uses the listener and the stop pipe.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeProcessor::~FakeProcessor() {
  // Set before the wake byte, so the accept loop finds it true when the pipe wakes it.
  stopping_ = true;
  const char wake = 1;
  (void)!::write(stopPipe_[1], &wake, 1);
  // The accept thread goes first, as it alone changes the list of connections; after that the list
  // can be walked without a lock. The descriptors close last because the threads poll them.
  acceptThread_.join();
  for (Connection& connection : connections_) connection.thread.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void FakeProcessor::setAnswer(const std::string& command, ProcessorAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.set(command, std::move(answer));
}

void FakeProcessor::keepState() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call keeps the state built up so far.
  if (!state_) state_ = std::make_unique<ProcessorState>(address_);
}

void FakeProcessor::setAlarms(long session, const std::string& alarmsJson) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Has no effect until keepState has been called.
  if (state_) state_->setAlarms(session, alarmsJson);
}

void FakeProcessor::onRequest(std::function<void(const ProcessorRequest&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

void FakeProcessor::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

std::vector<ProcessorRequest> FakeProcessor::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeProcessor::payloadsOf(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> payloads;
  for (const ProcessorRequest& request : requests_) {
    if (request.command == command) payloads.push_back(request.payload);
  }
  return payloads;
}

bool FakeProcessor::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Requests from before the call count too, but not those dropped by clearRequests.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

int FakeProcessor::waitFor(int fd, short events, int timeoutMs) {
  pollfd p[2] = {{fd, events, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    // The stop wins when fd is ready as well, and a failed poll also gives 0.
    if (n <= 0 || (p[1].revents & POLLIN)) return 0;
    return p[0].revents;
  }
}

void FakeProcessor::acceptLoop() {
  while (!stopping_) {
    if (waitFor(listener_, POLLIN, -1) == 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished threads are joined at the next accept, so the list does not grow with every
    // connection served. done is set as a thread's last step, so the join hardly waits.
    connections_.remove_if([](Connection& c) {
      if (!c.done) return false;
      c.thread.join();
      return true;
    });
    // A std::list never moves its elements, so the thread's reference holds while others come and
    // go.
    Connection& connection = connections_.emplace_back();
    connection.thread = std::thread([this, fd, &connection] {
      serve(fd);
      ::close(fd);
      connection.done = true;
    });
  }
}

bool FakeProcessor::readRequest(int fd, std::string& raw, std::string& body) {
  size_t headerEnd = std::string::npos;
  long long length = -1;
  char buffer[8192];
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = raw.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        headerEnd += 4;
        length = contentLength(raw.substr(0, headerEnd));
      } else if (raw.size() > kHeaderLimit) {
        return false;
      }
    }
    // With 100 bytes of headers and a length of 20, reading ends once raw holds 120 bytes. Bytes
    // beyond that stay in raw but are cut from body.
    if (headerEnd != std::string::npos && length >= 0 && raw.size() - headerEnd >= size_t(length)) break;
    if (raw.size() > kHeaderLimit + kBodyLimit) return false;
    if (waitFor(fd, POLLIN, -1) == 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Without a length the body ends with the sender's half of the connection.
      if (n == 0 && headerEnd != std::string::npos && length < 0) break;
      return false;
    }
    raw.append(buffer, size_t(n));
  }
  body = raw.substr(headerEnd, length >= 0 ? size_t(length) : std::string::npos);
  return true;
}

void FakeProcessor::serve(int fd) {
  ProcessorRequest request;
  std::string body;
  if (!readRequest(fd, request.raw, body)) return;
  // A body that is no command leaves both texts empty; the request is still recorded and answered.
  parseCommandBody(body, request.command, request.payload);
  std::function<void(const ProcessorRequest&)> callback;
  ProcessorAnswer reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the callback runs unlocked and may call setAnswer or requests without a
    // deadlock. This request's answer is already drawn by then, so a setAnswer made there applies
    // to later ones.
    callback = callback_;
    std::string stateful;
    if (state_ && !script_.names(request.command) && state_->answer(request.command, request.payload, stateful)) {
      reply = ProcessorAnswer::reply(stateful);
    } else {
      reply = script_.next(request.command);
    }
  }
  if (callback) callback(request);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer goes out, so a client that has its answer will find its request
    // in the list.
    requests_.push_back(request);
  }
  changed_.notify_all();
  answer(fd, reply);
}

void FakeProcessor::answer(int fd, const ProcessorAnswer& reply) {
  switch (reply.kind) {
    // Only the option is set here; the reset goes out when the connection's thread closes fd.
    case ProcessorAnswer::Kind::kRefuse: {
      // A reset instead of an answer: the client's read fails.
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      return;
    }
    case ProcessorAnswer::Kind::kStall: {
      // Until the client gives up and closes, or the server stops.
      char buffer[256];
      // Incoming bytes are read and dropped so that the client's close shows up as a receive of 0.
      while (waitFor(fd, POLLIN, -1) != 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
      }
      return;
    }
    case ProcessorAnswer::Kind::kReply:
      break;
  }
  // Without this, small parts could be held back and merged, which would undo the split into
  // pieces.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  std::vector<std::string> parts;
  parts.push_back(reply.status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(reply.body.size()) + "\r\n\r\n");
  const size_t pieces = size_t(std::max(1, reply.pieces));
  for (size_t i = 0; i < pieces; ++i) {
    // A body of 10 bytes in 3 pieces is cut at 3 and 6, giving 3, 3 and 4 bytes. Pieces beyond the
    // body's length come out empty and are skipped.
    const size_t from = reply.body.size() * i / pieces;
    const size_t to = reply.body.size() * (i + 1) / pieces;
    if (to > from) parts.push_back(reply.body.substr(from, to - from));
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // Part 0 is the header and part 1 the first piece, so these go out together; 3 pieces with a
    // pause of 100 ms wait twice, 200 ms in all.
    if (i > 1 && reply.pause.count() > 0) {
      // The pause is part of the answer; the stop cuts it short.
      pollfd p{stopPipe_[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(reply.pause.count())) != 0) return;
    }
    for (size_t sent = 0; sent < parts[i].size();) {
      // May take only some of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client into
      // an error instead of a SIGPIPE that could end the process.
      const ssize_t n = ::send(fd, parts[i].data() + sent, parts[i].size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the client has gone
      sent += size_t(n);
    }
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace zorvix::sim
