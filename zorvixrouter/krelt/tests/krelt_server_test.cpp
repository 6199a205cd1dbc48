// The Krelt server over loopback: one client at a time (a new one closes the
// current), the peer allow-list, and a stop with a client connected.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
