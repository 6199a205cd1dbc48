// The Krelt server over loopback: one client at a time (a new one closes the
// current), the peer allow-list, a stop with a client connected, and a client
// that never reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/krelt/KreltComm.h"

namespace {

using namespace zorvix::krelt;

const std::string kPing = std::string("\0\x0e\0\0\0\0", 6);
const std::string kPong = std::string("\0\x0e\0\0\0\x02\xfa\0", 8);

class Client {
 public:
  // With `buffer`, the socket's own buffers are that small, so that what the
  // client leaves unread piles up on the server's side.
  explicit Client(int port, int buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  }
  ~Client() { ::close(fd_); }
  // Sends `request` over and over, never reading a reply, until the server
  // drops this client (a send fails); the bytes sent by then, or 0 when the
  // client was not dropped within `most` bytes or the deadline. A full
  // socket is only a server that has not read yet (a busy machine): the
  // client waits for it.
  size_t bytesUntilDropped(const std::string& request, size_t most) {
    std::string burst;
    while (burst.size() < 64 * 1024) burst += request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t sent = 0;
    while (sent < most && std::chrono::steady_clock::now() < deadline) {
      // On from where the last send stopped: the stream stays whole requests.
      const size_t at = sent % burst.size();
      const ssize_t n =
          ::send(fd_, burst.data() + at, std::min(burst.size() - at, most - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return sent;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    }
    return 0;
  }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // `n` bytes; what came when the connection ended or nothing came within the deadline.
  std::string read(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) break;
      char buffer[64];
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, size_t(got));
    }
    return out;
  }
  // Reads whatever waits until the server's close (an end of stream, or a
  // reset when it closed with requests unread).
  bool closedAfterItsReplies() {
    char buffer[65536];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) return false;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
    }
  }
  bool closedByServer() {
    pollfd p{fd_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 60000) == 1 && ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

KreltSettings loopback(std::vector<std::string> peers = {}) {
  KreltSettings s;
  s.listenAddress = "127.0.0.1";
  s.port = 0;
  s.peers = std::move(peers);
  return s;
}

TEST(KreltServer, ASecondClientClosesTheFirst) {
  zorvix::testkit::ScratchRoot root;
  KreltFacts facts;
  KreltComm server(loopback(), facts);
  ASSERT_NE(server.port(), 0);
  server.start();
  Client first(server.port());
  first.send(kPing);
  ASSERT_EQ(first.read(8), kPong);
  Client second(server.port());
  EXPECT_TRUE(first.closedByServer());
  second.send(kPing);
  EXPECT_EQ(second.read(8), kPong);
}

TEST(KreltServer, OnlyAllowedPeersAreServed) {
  zorvix::testkit::ScratchRoot root;
  KreltFacts facts;
  KreltComm refusing(loopback({"10.9.9.9"}), facts);
  refusing.start();
  Client stranger(refusing.port());
  EXPECT_TRUE(stranger.closedByServer());
  KreltComm allowing(loopback({"10.9.9.9", "127.0.0.1"}), facts);
  allowing.start();
  Client friendly(allowing.port());
  friendly.send(kPing);
  EXPECT_EQ(friendly.read(8), kPong);

  std::vector<std::string> peers;
  EXPECT_TRUE(parseKreltPeers("10.0.0.1,127.0.0.1", peers));
  EXPECT_EQ(peers, (std::vector<std::string>{"10.0.0.1", "127.0.0.1"}));
  EXPECT_FALSE(parseKreltPeers("10.0.0.1,,x", peers));
  EXPECT_FALSE(parseKreltPeers("", peers));
}

// A client that sends without ever reading its replies costs its own outbox:
// the server keeps serving and drops it once the unread replies pass the
// bound (the default's too, not only a small one a test sets), before any
// other client comes, and a new client is answered at once. The client's
// socket buffers are kept small, so that its unread replies wait in the
// server's outbox after a few kilobytes: the default bound is reached within
// seconds.
TEST(KreltServer, AClientThatNeverReadsDoesNotHoldThePort) {
  // The bound as set, and the default one a frame runs with: 4 MiB.
  const struct {
    bool set;
    size_t limit;
  } bounds[] = {{true, size_t{64} << 10}, {false, size_t{4} << 20}};
  for (const auto& [set, limit] : bounds) {
    SCOPED_TRACE(limit);
    zorvix::testkit::ScratchRoot root;
    KreltFacts facts;
    KreltSettings settings = loopback();
    if (set) settings.unsentLimit = limit;
    KreltComm server(settings, facts);
    server.start();
    Client deaf(server.port(), 4096);
    // Each 6-byte ping owes 8 bytes of reply. The requests the server has
    // not read yet wait in its socket, which grows to megabytes on
    // loopback: the client may send well beyond the bound before the drop.
    const size_t most = 2 * limit + (size_t{64} << 20);
    const size_t sent = deaf.bytesUntilDropped(kPing, most);
    ASSERT_GT(sent, 0u) << "not dropped within " << most << " bytes of requests";
    EXPECT_GE(sent / kPing.size() * kPong.size(), limit) << "dropped before its replies passed the bound";
    Client second(server.port());
    second.send(kPing);
    EXPECT_EQ(second.read(8), kPong) << "the second client got no answer";
    EXPECT_TRUE(deaf.closedAfterItsReplies());
  }
}

TEST(KreltServer, StopEndsTheThreadAndClosesTheClient) {
  zorvix::testkit::ScratchRoot root;
  KreltFacts facts;
  KreltComm server(loopback(), facts);
  server.start();
  Client client(server.port());
  client.send(kPing);
  ASSERT_EQ(client.read(8), kPong);
  server.stop();
  EXPECT_TRUE(client.closedByServer());
}

}  // namespace
