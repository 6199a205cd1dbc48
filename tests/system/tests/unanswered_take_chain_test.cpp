// A take made while the route controller or the bus is gone is answered the
// way each protocol can say that it was not made: a SW-P-08 controller
// hears CROSSPOINT CONNECTED of the source its destination still holds, an
// NVISION controller gets its take reply with the result "not done" (255).
// The bridge learns it as soon as it can: Switchboard's logout on the bus,
// its own lost bus connection, or, for a take that went to nobody, the
// missing acknowledgement.
#include <gtest/gtest.h>

#include <csignal>

#include "protobridge/nvision/tests/nvision_test_support.h"
#include "tests/system/tests/SystemRun.h"

namespace unansweredtake {
namespace {

using probeltest::Bytes;
using systemtest::Controller;
namespace probel = systemtest::probel;
using zorvix::testkit::kProcessDeadline;

constexpr int kVideo = 0;
constexpr int kDestination = 3;  // "Program", level 0
constexpr uint32_t kTake = 0x50, kTakeReply = 0x80000050;

class UnansweredTakeChain : public ::testing::Test {
 protected:
  void SetUp() override {
    chain.root().write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
                       systemtest::listenerFile("Probel SW-P-08", probelPort));
    chain.root().write("/zelk/etc/active_connectionPoint/NvisionEthernetConnectionPointMgr.json",
                       systemtest::nvisionListenerFile(nvisionPort));
    bridge = std::make_unique<zorvix::testkit::ProgramProcess>(
        chain.root(), "protobridge/protobridge",
        std::vector<std::string>{"--bus-port", chain.busPort(), "--listen", "127.0.0.1"}, "protobridge running");
    probelController = std::make_unique<Controller>(probelPort);
    ASSERT_TRUE(probelController->connected) << bridge->output();
    ASSERT_TRUE(probelController->served()) << bridge->output();
    // The destination holds source 1, as the controller heard.
    ASSERT_TRUE(probelController->send(wrapFrame(probel::connect(kVideo, kDestination, 1))));
    ASSERT_TRUE(probelController->heard(probel::connected(kVideo, kDestination, 1))) << outputs();
  }
  void TearDown() override {
    if (bridge) {
      EXPECT_EQ(bridge->stop(), 0) << bridge->output();
    }
  }

  // A CONNECTED of `source` on the destination among what came after the
  // first `from` messages.
  bool heardConnectedAfter(size_t from, int source) {
    return probelController->heardMatching([&](const Bytes&) {
      const auto& messages = probelController->peer->messages();
      for (size_t i = from; i < messages.size(); ++i) {
        if (messages[i] == probel::connected(kVideo, kDestination, source)) return true;
      }
      return false;
    });
  }

  std::string outputs() {
    return "--- Switchboard\n" + chain.switchboard().output() + "--- protobridge\n" + bridge->output();
  }

  systemtest::RouteChain chain;
  const int probelPort = bustest::portOutsideEphemeralRange();
  const int nvisionPort = bustest::portOutsideEphemeralRange();
  std::unique_ptr<zorvix::testkit::ProgramProcess> bridge;
  std::unique_ptr<Controller> probelController;
};

TEST_F(UnansweredTakeChain, ATakeWhileTheRouteControllerIsGoneIsAnsweredAsNotMade) {
  int fd = -1;
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return (fd = zorvix::testkit::connectLoopback(nvisionPort)) >= 0; },
                                         kProcessDeadline));
  nvisiontest::Peer nvision(fd);
  chain.killSwitchboard();

  const size_t from = probelController->peer->messages().size();
  ASSERT_TRUE(probelController->send(wrapFrame(probel::connect(kVideo, kDestination, 2))));
  EXPECT_TRUE(heardConnectedAfter(from, 1)) << "no CONNECTED of the source the destination still holds\n"
                                            << outputs();

  // Take 7: source 2 onto the destination on level 0.
  const std::string take = nvisiontest::frame(7, kTake, {1, kVideo, 0, 2, kDestination});
  ASSERT_EQ(::send(fd, take.data(), take.size(), MSG_NOSIGNAL), static_cast<ssize_t>(take.size()));
  EXPECT_EQ(nvision.next(kProcessDeadline), nvisiontest::frame(7, kTakeReply, {7, 1, 255})) << outputs();
  ::close(fd);
}

TEST_F(UnansweredTakeChain, ATakeWhileTheBusIsGoneIsAnsweredAsNotMade) {
  ::kill(chain.hub().pid(), SIGKILL);
  chain.hub().process().waitExit();
  const size_t from = probelController->peer->messages().size();
  ASSERT_TRUE(probelController->send(wrapFrame(probel::connect(kVideo, kDestination, 2))));
  EXPECT_TRUE(heardConnectedAfter(from, 1)) << "no CONNECTED of the source the destination still holds\n"
                                            << bridge->output();
}

}  // namespace
}  // namespace unansweredtake
