// heritaged -t on a simulated HBus line (a pseudo-terminal whose far end
// echoes as the bus does and plays a panel), beside bushub, Switchboard and
// the tie-line stand-in: the panel's switch request becomes a take and its
// answer comes back over the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "heritaged/gdp/GDPDataSupport.h"
#include "platform/testing/PseudoTerminal.h"
#include "sim/qz/QZLineSimulator.h"
#include "tests/system/tests/SystemRun.h"

namespace {

using zorvix::sim::QZLineSimulator;
using zorvix::sim::QZPanelUnit;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

std::vector<uint8_t> panelRequest(uint8_t address, int out, int in, uint32_t lvl) {
  QZSwitchPacket request;
  request.setSwitchRequest(true, in, out, lvl, 0);
  request.setSource(address);
  request.setDestination(0);
  return request.encode();
}

class QZHBusChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    // The frame's files fill <root>/dev: only its pts folder leads out.
    ASSERT_EQ(::symlink("/dev/pts", chain.root().path("/dev/pts").c_str()), 0);
    line.start();
    heritaged = std::make_unique<systemtest::ProgramProcess>(
        chain.root(), "heritaged/heritaged",
        std::vector<std::string>{"--bus-port", chain.busPort(), "-t", "--hbus-device", pty.slavePath(),
                                 "--hbus-echo-wait", "2000"},
        "heritaged running");
    // Requests are taken once its bus client has subscribed.
    ASSERT_TRUE(chain.hub().waitForSubscription("qz", "controller"));
  }
  void TearDown() override {
    heritaged.reset();
    line.stop();
  }

  // A request that reaches the line while heritaged still reads back its
  // own frame's echo spoils that echo and is lost, as on the bus (units
  // there wait for a quiet line): ask again until the panel hears its answer.
  bool ask(QZPanelUnit& panel, int out, int in) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      panel.requestSwitch(line, out, in, 0x8);
      if (waitUntil([&] { return !panel.answers().empty(); }, std::chrono::milliseconds(3000))) return true;
    }
    return false;
  }

  systemtest::RouteChain chain;
  PseudoTerminal pty;
  QZLineSimulator line{pty.master()};
  std::unique_ptr<systemtest::ProgramProcess> heritaged;
};

TEST_F(QZHBusChain, StartScansThenAPanelTakeIsMadeAndAnsweredOnTheLine) {
  ASSERT_TRUE(waitUntil([&] { return line.count(gdpdatasupport::ONLINE_REQ, true) >= 1; }, kProcessDeadline))
      << heritaged->output();
  const auto* scan = dynamic_cast<const GDPPacket*>(line.heard()[0].packet.get());
  ASSERT_NE(scan, nullptr);
  EXPECT_TRUE(std::all_of(scan->destination(), scan->destination() + GDPPacket::kNameLength,
                          [](uint8_t b) { return b == 0xFF; }));

  // A panel whose request carries a data byte 0xFF (doubled on the line).
  uint8_t address = 1;
  while (address < 250) {
    const auto frame = panelRequest(address, 200, 5, 0x8);
    if (std::count(frame.begin(), frame.end(), 0xFF) > 0) break;
    ++address;
  }
  ASSERT_LT(address, 250);
  auto panel = std::make_shared<QZPanelUnit>(address);
  auto marker = std::make_shared<QZPanelUnit>(address == 7 ? 8 : 7);
  line.addUnit(panel);
  line.addUnit(marker);
  if (!ask(*panel, 200, 5)) {
    heritaged->stop();
    FAIL() << "no answer on the line; heritaged's packet log:\n" << chain.root().read("/tmp/qz_packet0.log");
  }
  EXPECT_EQ(chain.sramSource(200, 3), 5);
  const QZSwitchPacket answer = panel->answers()[0];
  EXPECT_EQ(answer.function(), qz::VIRTUAL_SWITCH_RSP);
  EXPECT_EQ(answer.contr, address);
  EXPECT_EQ(answer.out, 200);
  EXPECT_EQ(answer.in, 5);
  EXPECT_EQ(answer.flg, 0);

  // The marker's answer comes after any second one the first request got.
  ASSERT_TRUE(ask(*marker, 200, 6));
  EXPECT_EQ(panel->answers().size(), 1u);
  EXPECT_EQ(chain.sramSource(200, 3), 6);
}

}  // namespace
