// The main road end to end, every piece a process: a Probel SW-P-08
// controller on protobridge's port connects a crosspoint, which becomes a
// take at Switchboard, a SET answered by the tie-line stand-in, a route in
// the frame's SRAM and a CROSSPOINT CONNECTED back to every controller on the
// port. A ZelkTalk controller's XPT line travels the same road.
#include <gtest/gtest.h>

#include "tests/system/tests/SystemRun.h"

namespace {

using namespace std::chrono_literals;
using probeltest::Bytes;
using systemtest::Controller;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::waitUntil;

class ProbelChain : public ::testing::Test {
 protected:
  void SetUp() override {
    chain.root().write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
                       systemtest::listenerFile("Probel SW-P-08", probelPort));
    chain.root().write("/zelk/etc/active_connectionPoint/ZelkTalkConnectionPointMgr.json",
                       systemtest::listenerFile("ZelkTalk", zelkTalkPort));
    bridge = std::make_unique<zorvix::testkit::ProgramProcess>(
        chain.root(), "protobridge/protobridge",
        std::vector<std::string>{"--bus-port", chain.busPort(), "--listen", "127.0.0.1"}, "protobridge running");
  }
  void TearDown() override {
    if (bridge) {
      EXPECT_EQ(bridge->stop(), 0) << bridge->output();
    }
  }

  systemtest::RouteChain chain;
  const int probelPort = bustest::portOutsideEphemeralRange();
  const int zelkTalkPort = bustest::portOutsideEphemeralRange();
  std::unique_ptr<zorvix::testkit::ProgramProcess> bridge;
};

TEST_F(ProbelChain, AConnectRoutesIntoTheSramAndEveryControllerHearsTheConnected) {
  Controller first(probelPort);
  Controller second(probelPort);
  const int level0Before = chain.sramSource(200, 0);
  ASSERT_TRUE(first.connected && second.connected) << bridge->output();
  ASSERT_TRUE(first.served() && second.served()) << bridge->output();

  // CROSSPOINT CONNECT: matrix 0 level 3, destination 200 (the multiplier's
  // 1 and 72), source 5; its byte count and checksum. The DLE of the
  // multiplier byte 0x10 is doubled.
  const Bytes connect{0x10, 0x02, 0x02, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x99, 0x10, 0x03};
  const int acks = first.peer->acks();
  ASSERT_TRUE(first.send(connect));
  EXPECT_TRUE(first.peer->waitFor([&] { return first.peer->acks() > acks; }, kProcessDeadline));

  // CROSSPOINT CONNECTED of the same crosspoint, to both controllers.
  const Bytes connected{0x04, 0x03, 0x10, 0x48, 0x05};
  ASSERT_TRUE(first.heard(connected)) << chain.switchboard().output();
  ASSERT_TRUE(second.heard(connected));
  const Bytes frame{0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03};
  const Bytes& raw = first.peer->raw();
  EXPECT_NE(std::search(raw.begin(), raw.end(), frame.begin(), frame.end()), raw.end());
  // Switchboard stores the route before it announces it.
  EXPECT_EQ(chain.sramSource(200, 3), 5);
  EXPECT_EQ(chain.sramSource(200, 0), level0Before) << "only the connect's level is routed";
}

TEST_F(ProbelChain, AZelkTalkXptReachesTheSameRouteStatus) {
  Controller probel(probelPort);
  ASSERT_TRUE(probel.connected) << bridge->output();
  // What `printf ... | nc` does: connect, write, hang up. ZelkTalk counts
  // from 1: destination 1, source 6, level 3, user 7.
  Controller zelkTalk(zelkTalkPort);
  ASSERT_TRUE(zelkTalk.connected);
  const std::string line = "XPT D:2 S:7 L:4 I:7\r\n";
  ASSERT_TRUE(zelkTalk.send(Bytes(line.begin(), line.end())));
  ::close(zelkTalk.fd);
  zelkTalk.fd = -1;

  ASSERT_TRUE(probel.heard(Bytes{0x04, 0x03, 0x00, 0x01, 0x06})) << bridge->output();
  EXPECT_EQ(chain.sramSource(1, 3), 6);
}

}  // namespace
