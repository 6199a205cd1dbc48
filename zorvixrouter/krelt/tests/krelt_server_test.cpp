// The Krelt server over loopback: one client at a time (a new one closes the
// current), the peer allow-list, a stop with a client connected, and a client
// that never reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  }
  ~Client() { ::close(fd_); }
  enum class Filled { kDropped, kFull, kNeither };
  // Requests until the server drops this client (a send fails) or stops
  // reading them (the socket stays full), never reading a reply.
  Filled sendWithoutReading(const std::string& request) {
    std::string burst;
    while (burst.size() < 64 * 1024) burst += request;
    for (size_t sent = 0; sent < (size_t{256} << 20);) {
      const ssize_t n = ::send(fd_, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Filled::kDropped;
      pollfd p{fd_, POLLOUT, 0};
      // A socket that stays full this long is one the server no longer reads.
      if (::poll(&p, 1, 2000) == 0) return Filled::kFull;
    }
    return Filled::kNeither;
  }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // `n` bytes; what came when the connection ended or nothing came within the deadline.
  std::string read(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) break;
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
      if (::poll(&p, 1, 20000) != 1) return false;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
    }
  }
  bool closedByServer() {
    pollfd p{fd_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 20000) == 1 && ::recv(fd_, &c, 1, 0) == 0;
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
// bound, and a new client is answered at once.
TEST(KreltServer, AClientThatNeverReadsDoesNotHoldThePort) {
  for (const size_t limit : {size_t{64} << 10, KreltSettings().unsentLimit}) {
    SCOPED_TRACE(limit);
    zorvix::testkit::ScratchRoot root;
    KreltFacts facts;
    KreltSettings settings = loopback();
    settings.unsentLimit = limit;
    KreltComm server(settings, facts);
    server.start();
    Client deaf(server.port());
    const Client::Filled filled = deaf.sendWithoutReading(kPing);
    ASSERT_NE(filled, Client::Filled::kNeither);
    // The small bound is passed long before the socket buffers fill up.
    if (limit == (size_t{64} << 10)) {
      EXPECT_EQ(filled, Client::Filled::kDropped);
    }
    const auto start = std::chrono::steady_clock::now();
    Client second(server.port());
    second.send(kPing);
    EXPECT_EQ(second.read(8), kPong) << "the second client got no answer";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ::testing::Test::RecordProperty("second_client_answer_ms", int(waited.count()));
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
