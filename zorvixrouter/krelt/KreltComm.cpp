/*
 * Serves one TCP client at a time from a single thread. Each round of the loop polls a stop event,
 * the listening socket and the client; received bytes go to a KreltSession, whose replies come
 * back through sendReply into an outbox that later rounds flush. The client descriptor, session,
 * outbox and drop flag belong together and are reset together by closeClient. They have no lock,
 * so other threads may touch them only once the server thread is joined.
 */
#include "zorvixrouter/krelt/KreltComm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace zorvix::krelt {

namespace {
constexpr const char* kBuildProp = "/etc/build.prop";
// A timeout only starts another round; stopping does not wait for it, because the stop event wakes
// the poll.
constexpr int kPollMs = 5000;
constexpr size_t kReadChunk = 1023;
}  // namespace

// Splits at commas and accepts nothing but plain IPv4 text, so a space, an empty text or a
// trailing comma makes it fail. On failure peers keeps the entries read before the bad one; use it
// only after true.
bool parseKreltPeers(const std::string& text, std::vector<std::string>& peers) {
  peers.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string peer = text.substr(start, end - start);
    in_addr parsed{};
    if (::inet_pton(AF_INET, peer.c_str(), &parsed) != 1) return false;
    peers.push_back(peer);
    // For a text of 3 characters the last item ends at 3 and start becomes 4, which ends the loop;
    // a trailing comma leaves start at 3 and yields one more, empty item.
    start = end + 1;
  }
  return !peers.empty();
}

// The outbox takes its limit from settings_, not from the moved-from parameter, so settings_ must
// stay declared before outbox_. The facts are kept by reference and must outlive the server.
KreltComm::KreltComm(KreltSettings settings, const KreltFacts& facts)
    : settings_(std::move(settings)), facts_(facts), outbox_(settings_.unsentLimit) {
  // An unreadable file gives an empty text, which parses to version 0, 0, 0.
  version_ = parseBuildVersion(readWholeFile(rootedPath(kBuildProp)).value_or(""));
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    std::fprintf(stderr, "Socket Failed to Create: %s\n", std::strerror(errno));
    return;
  }
  const int yes = 1;
  // Also SO_REUSEADDR: a restart must not wait for the last client's TIME_WAIT.
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::setsockopt(listener_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0)
    std::fprintf(stderr, "Failed to set socket options: %s\n", std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(settings_.port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!settings_.listenAddress.empty() && ::inet_pton(AF_INET, settings_.listenAddress.c_str(), &a.sin_addr) != 1)
    std::fprintf(stderr, "Krelt: listen address %s is no IPv4 address -- every address\n",
                 settings_.listenAddress.c_str());
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "Failed to Bind Socket to Port %d\n: %s\n", settings_.port, std::strerror(errno));
    return;
  }
  if (::listen(listener_, 1) != 0) {
    std::fprintf(stderr, "Failed to Listen on fd=%d\n: %s\n", listener_, std::strerror(errno));
    return;
  }
  socklen_t length = sizeof a;
  // With a configured port of 0 only the bound socket knows the real number. If an earlier step
  // failed, port_ stays 0.
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0) port_ = ntohs(a.sin_port);
}

KreltComm::~KreltComm() {
  // The thread polls both descriptors, so it must be joined before they are closed.
  stop();
  if (listener_ >= 0) ::close(listener_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void KreltComm::start() {
  // The thread stays joinable until stop joins it, even after its loop has ended. Assigning over a
  // joinable std::thread would terminate the program.
  if (!thread_.joinable()) thread_ = std::thread([this] { threadEntry(); });
}

// Must not be called from the server thread, for instance inside a fact callback, since a thread
// cannot join itself. The client is closed after the join because the loop uses it without a lock.
void KreltComm::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) != sizeof one) std::perror("Krelt stop");
    thread_.join();
  }
  closeClient();
}

void KreltComm::threadEntry() {
  while (pollOnce()) {
  }
  std::printf("KreltThreadEntry has ended on port=%d\n", port_);
  std::fflush(stdout);
}

// Handles one round of events and returns false when the thread should end: on the stop event or a
// poll error other than an interrupting signal. Without a client its entry has descriptor -1,
// which poll ignores.
bool KreltComm::pollOnce() {
  // POLLOUT is asked for only while replies wait; an idle socket is nearly always writable and
  // would wake the loop continuously.
  const short clientEvents = short(POLLIN | (outbox_.pending() ? POLLOUT : 0));
  pollfd set[3] = {{stopFd_, POLLIN, 0}, {listener_, POLLIN, 0}, {client_, clientEvents, 0}};
  const int res = ::poll(set, 3, kPollMs);
  if (res < 0) {
    if (errno == EINTR) return true;
    std::fprintf(stderr, "Select Error: %s\n", std::strerror(errno));
    return false;
  }
  if (res == 0) return true;
  if (set[0].revents & POLLIN) return false;
  if (set[1].revents & POLLIN) {
    acceptClient();
    // The client may just have been replaced, and the events in set[2] belong to the old
    // descriptor, so the round ends here.
    return true;
  }
  if (client_ >= 0 && (set[2].revents & POLLOUT)) writeClient();
  // Writing may have closed the client, hence the second check. Hang-up and error events are
  // included so that recv reports them and the client is closed.
  if (client_ >= 0 && (set[2].revents & ~POLLOUT) != 0) readClient();
  return true;
}

// Compares text exactly, against the dotted form that inet_ntop writes.
bool KreltComm::allowed(const std::string& peer) const {
  return settings_.peers.empty() || std::find(settings_.peers.begin(), settings_.peers.end(), peer) != settings_.peers.end();
}

void KreltComm::acceptClient() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "Failed to accept a connection: %s\n", std::strerror(errno));
    return;
  }
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  if (!allowed(address)) {
    zlog(LOG_WARNING, "Krelt: connection from %s refused: not an allowed peer\n", address);
    std::printf("Krelt: connection from %s refused: not an allowed peer\n", address);
    ::close(fd);
    // Returning before closeClient keeps the current client connected when a refused peer tries to
    // connect.
    return;
  }
  // Clears the old client's unsent bytes and partial request before the new descriptor is set, so
  // neither reaches the new connection.
  closeClient();
  client_ = fd;
  const int noDelay = 1;  // small replies, each awaited: no Nagle
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  const std::string peerText = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
  zlog(LOG_INFO, "Krelt: accepted %s on port %d\n", peerText.c_str(), port_);
  const uint32_t ip = ntohl(peer.sin_addr.s_addr);
  std::printf("Accepted connection on fd=%d from %d.%d.%d.%d:%d (fd=%d)\n", listener_, int(ip >> 24),
              int(ip >> 16 & 0xFF), int(ip >> 8 & 0xFF), int(ip & 0xFF), int(ntohs(peer.sin_port)), fd);
  std::fflush(stdout);
  // A new session per connection starts with an empty buffer and its own memory of which lists
  // were sent. The lambda may hold this because the session is owned by the server.
  session_ = std::make_unique<KreltSession>(
      facts_, version_,
      [this](const std::string& frame) { sendReply(frame); },
      peerText);
}

void KreltComm::readClient() {
  uint8_t bytes[kReadChunk];
  // Only as much as the buffer can take: the rest waits in the socket.
  const size_t want = std::min(kReadChunk, session_->room());
  // A recv of 0 bytes would return 0 and look like an end of stream, so a full buffer is handled
  // apart.
  if (want == 0) {
    closeClient();
    return;
  }
  const ssize_t n = ::recv(client_, bytes, want, 0);
  if (n < 0) {
    std::fprintf(stderr, "Failed to read from fd=%d\n", client_);
    closeClient();
    return;
  }
  if (n == 0) {
    std::printf("Received EOF from fd=%d\n", client_);
    closeClient();
    return;
  }
  bool keep = true;
  session_->receive(bytes, size_t(n), keep);
  // Replies sent during receive may have set dropClient_. Closing has to wait until receive
  // returns, because closeClient destroys the session.
  if (!keep || dropClient_) closeClient();
}

void KreltComm::sendReply(const std::string& frame) {
  // After an overflow the remaining replies of the same request are discarded.
  if (client_ < 0 || dropClient_) return;
  switch (outbox_.send(client_, frame)) {
    case zorvix::SocketOutbox::Result::kSent:
    case zorvix::SocketOutbox::Result::kPending:
      break;
    case zorvix::SocketOutbox::Result::kOverflow:
      // Closed once the request being handled is done, not under the session.
      zlog(LOG_WARNING, "Krelt: client fd=%d on port %d left %zu reply bytes unread: dropped\n", client_, port_,
           outbox_.waiting());
      std::printf("Krelt: client fd=%d left %zu reply bytes unread: dropped\n", client_, outbox_.waiting());
      dropClient_ = true;
      break;
    case zorvix::SocketOutbox::Result::kFailed:
      std::printf("Krelt: write to fd=%d failed: %s\n", client_, std::strerror(errno));
      break;
  }
}

// Runs outside the session's receive, so unlike sendReply it can close the client directly.
void KreltComm::writeClient() {
  if (outbox_.flush(client_) == zorvix::SocketOutbox::Result::kFailed) {
    std::printf("Krelt: write to fd=%d failed: %s\n", client_, std::strerror(errno));
    closeClient();
  }
}

// Also works without a client. It must not run inside the session's receive. Clearing dropClient_
// matters: left set, it would silence the next client.
void KreltComm::closeClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  session_.reset();
  outbox_.clear();
  dropClient_ = false;
}

}  // namespace zorvix::krelt
