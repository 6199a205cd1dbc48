// The Krelt servers in the running daemon: a layout picked by name becomes
// the head layout SET on the bus (the layout list having come from the head
// controller's NOT "mv"), the reboot runs the root's /sbin/reboot, and
// SIGTERM ends the daemon with a client connected.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/WaitUntil.h"
#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"

namespace {

using bustest::RawClient;

std::string frame(int command, const std::string& payload = "") {
  std::string out{char(command >> 8), char(command & 0xFF)};
  const uint32_t n = uint32_t(payload.size());
  out += std::string{char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)};
  return out + payload;
}

class KreltProcess : public routertest::RouterProcessFixture {
 protected:
  void start() {
    root.write("/sbin/reboot", "#!/bin/sh\necho rebooted > \"$ZORVIX_ROOT/tmp/rebooted\"\n");
    ::chmod(root.path("/sbin/reboot").c_str(), 0755);
    startRouter({"--listen", "127.0.0.1", "--krelt-port-1", std::to_string(port)});
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"mv", "device"});
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << router->output();
  }
  ~KreltProcess() override {
    if (client >= 0) ::close(client);
  }
  void send(const std::string& bytes) { ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  std::string read(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) break;
      char buffer[64];
      const ssize_t got = ::recv(client, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, size_t(got));
    }
    return out;
  }

  const int port = bustest::portOutsideEphemeralRange();
  int client = -1;
};

TEST_F(KreltProcess, ALayoutPickedByNameBecomesTheHeadLayoutSet) {
  start();
  observer->sendParts("NOT", "mv", 50, 0,
                      R"({"param":{"all_layouts":[{"name":"news.lay","uuid":3},{"name":"quad.lay","uuid":16}]}})");
  // The bus is handled in order: once a GET sent after it is answered, the
  // layout list is in place.
  untilRouterAnswers();
  send(frame(10));
  EXPECT_EQ(read(32), frame(10, std::string{0, 8} + "news.lay") + frame(10, std::string{1, 8} + "quad.lay"))
      << router->output();
  send(frame(12, std::string{11} + "slot1.head1" + std::string{0} + std::string{4} + "quad"));
  EXPECT_TRUE(observer->waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_SET && m.header.path == "mv" &&
           m.bodyText().find(R"({"head_layout":[{"head":"slot1.head1","layout_id":16}]})") != std::string_view::npos;
  })) << router->output();
}

TEST_F(KreltProcess, RebootRunsTheRootsRebootCommand) {
  start();
  send(frame(18));
  EXPECT_EQ(read(7), frame(18, std::string{1}));
  send(frame(17));
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return root.exists("/tmp/rebooted"); })) << router->output();
}

TEST_F(KreltProcess, SigtermEndsTheDaemonWithAClientConnected) {
  start();
  send(frame(14));
  ASSERT_EQ(read(8).size(), 8u);
  EXPECT_EQ(router->stop(), 0) << router->output();
}

}  // namespace
