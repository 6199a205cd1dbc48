// A take on a QZ router, every piece a process: a ZelkTalk controller's XPT
// on protobridge's port becomes a take at Switchboard, which the tie-line
// stand-in forwards as a SET to the router's device path; heritaged -t
// switches the router on its simulated HBus line through the crosspoint
// retry thread, and once the router confirmed the switch the take is
// answered and the frame's SRAM holds the source.
#include <gtest/gtest.h>
#include <unistd.h>

#include "heritaged/protocol/QZPacket.h"
#include "platform/testing/PseudoTerminal.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZRouterUnit.h"
#include "tests/system/tests/SystemRun.h"

namespace {

using namespace std::chrono_literals;
using probeltest::Bytes;
using systemtest::Controller;
using zorvix::sim::routerConfigurationPage;
using zorvix::sim::QZLineSimulator;
using zorvix::sim::QZRouterUnit;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

const std::string kSerial = QZRouterUnit::Identity{}.serial;

// Destination 1 is the router's out[3]; sources 1 to 16 its in[1] to in[16],
// all on level 0.
zorvix::testkit::RouteDatabase qzRoom() {
  zorvix::testkit::RouteDatabase room;
  room.name = "qzRoom";
  room.devices = {{kSerial, kSerial}};
  zorvix::testkit::RouteRow destination{1, "QZ Out 3", {kSerial + ".slot1.out[3].SDI.ch1"}};
  destination.redirect = 0;
  room.destinations.push_back(destination);
  for (int id = 1; id <= 16; ++id) {
    room.sources.push_back(
        {id, "QZ In " + std::to_string(id), {kSerial + ".slot1.in[" + std::to_string(id) + "].SDI.ch1"}});
  }
  room.salvos = R"({"logicalSalvo": [{"name": "First", "id": 0, "key": 0,)"
                R"( "op": {"take": [{"level": [0], "status": [[1, [1]]]}]}}]})";
  return room;
}

systemtest::RouteChainOptions forwarding() {
  systemtest::RouteChainOptions options;
  options.room = qzRoom();
  options.tielineMode = "forward";
  return options;
}

class QZRouterChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::symlink("/dev/pts", chain.root().path("/dev/pts").c_str()), 0);
    unit->setPage(routerConfigurationPage(1, 1, 1));
    line.addUnit(unit);
    line.start();
    chain.root().write("/zelk/etc/active_connectionPoint/ZelkTalkConnectionPointMgr.json",
                       systemtest::listenerFile("ZelkTalk", zelkTalkPort));
    bridge = std::make_unique<zorvix::testkit::ProgramProcess>(
        chain.root(), "protobridge/protobridge",
        std::vector<std::string>{"--bus-port", chain.busPort(), "--listen", "127.0.0.1"}, "protobridge running");
    heritaged = std::make_unique<zorvix::testkit::ProgramProcess>(
        chain.root(), "heritaged/heritaged",
        std::vector<std::string>{"--bus-port", chain.busPort(), "-t", "--hbus-device", pty.slavePath(),
                                 "--hbus-echo-wait", "2000"},
        "heritaged running");
    ASSERT_TRUE(chain.hub().waitForSubscription("qz", "device." + kSerial)) << heritaged->output();
  }
  void TearDown() override {
    heritaged.reset();
    bridge.reset();
    line.stop();
  }

  // ZelkTalk counts from 1: destination 1, source `source`, level 0.
  bool xpt(int source) {
    Controller zelkTalk(zelkTalkPort);
    const std::string text = "XPT D:2 S:" + std::to_string(source + 1) + " L:1 I:7\r\n";
    return zelkTalk.connected && zelkTalk.send(Bytes(text.begin(), text.end()));
  }

  systemtest::RouteChain chain{forwarding()};
  const int zelkTalkPort = bustest::portOutsideEphemeralRange();
  PseudoTerminal pty;
  QZLineSimulator line{pty.master()};
  std::shared_ptr<QZRouterUnit> unit = std::make_shared<QZRouterUnit>(QZRouterUnit::Identity{});
  std::unique_ptr<zorvix::testkit::ProgramProcess> bridge;
  std::unique_ptr<zorvix::testkit::ProgramProcess> heritaged;
};

TEST_F(QZRouterChain, AZelkTalkXptSwitchesTheRouterAndTheSramHoldsTheSource) {
  // Until heritaged has read the router's configuration it refuses the
  // forwarded SET and the take fails: the take is made again until the
  // route is there.
  bool routed = false;
  for (int attempt = 0; attempt < 10 && !routed; ++attempt) {
    ASSERT_TRUE(xpt(12)) << bridge->output();
    routed = waitUntil([&] { return chain.sramSource(1, 0) == 12; }, 3000ms);
  }
  ASSERT_TRUE(routed) << "the take did not reach the SRAM\n"
                      << chain.tieline().output() << heritaged->output() << "\npacket log:\n"
                      << chain.root().read("/tmp/qz_packet0.log");

  // The router was asked for out[3] (2 on the line) from in[12] (11) on the
  // matrix's level mask, and holds it.
  bool asked = false;
  for (const auto& heard : line.heard()) {
    const auto* qz = dynamic_cast<const QZSwitchPacket*>(heard.packet.get());
    asked = asked || (qz != nullptr && qz->function() == qz::SWITCH_REQ && qz->out == 2 && qz->in == 11 &&
                      qz->lvl == 1u);
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(unit->crosspoints().at(2), 11);
}

}  // namespace
