// heritaged -t on a simulated HBus line with a QZ router on it: the scan
// makes the router a device, the loader reads its configuration page, the
// router's status reports reach the bus on its device path, and a SET on
// that path goes out as switch requests and is answered once the router
// confirmed them, or after the last resend when it never does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/protocol/QZPacket.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/WaitUntil.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZRouterUnit.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::sim::routerConfigurationPage;
using zorvix::sim::QZLineSimulator;
using zorvix::sim::QZRouterUnit;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

TEST(QZRouterProcess, TheScannedRouterLoadsItsConfigurationAndReportsItsCrosspoints) {
  BushubProcess hub;
  RawClient watcher(hub.port());
  watcher.loginOk(1, "Switchboard");
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // Only the root's pts folder leads out of it.
  std::filesystem::create_directories(hub.root().path("/dev"));
  ASSERT_EQ(::symlink("/dev/pts", hub.root().path("/dev/pts").c_str()), 0);
  QZLineSimulator line(pty.master());
  auto unit = std::make_shared<QZRouterUnit>(QZRouterUnit::Identity{});
  unit->setPage(routerConfigurationPage(1, 129, 1));
  line.addUnit(unit);
  line.start();
  const std::string serial = unit->identity().serial;
  ProgramProcess heritaged(hub.root(), "heritaged/heritaged",
                           {"--bus-port", std::to_string(hub.port()), "-t", "--hbus-device", pty.slavePath(),
                            "--hbus-echo-wait", "2000"},
                           "heritaged running");
  ASSERT_TRUE(hub.waitForSubscription("qz", "device." + serial))
      << heritaged.output() << "\nframes heard: " << line.heardCount() << " acks " << line.count(gdpdatasupport::ACK_RSP, true)
      << " data " << line.count(gdpdatasupport::GET_DATA_REQ, true) << "\npacket log:\n"
      << hub.root().read("/tmp/qz_packet0.log");
  // The whole page is one chunk: its chunk 0 answers the first request.
  ASSERT_TRUE(waitUntil([&] { return line.count(gdpdatasupport::GET_DATA_REQ, true) >= 1; })) << heritaged.output();
  watcher.subscribe({"device." + serial});

  // A report reaching the line while heritaged reads back its own frame's
  // echo is lost, as on the bus: the router reports until heard.
  const std::string expected =
      "\"slot1.out[3].SDI.ch1\":\"" + serial + ".slot1.in[6].SDI.ch1\"";
  bool heard = false;
  bool otherLevel = false;
  for (int attempt = 0; attempt < 10 && !heard; ++attempt) {
    line.send(QZRouterUnit::statusResponse(131, 5, 2));  // another level: no change
    line.send(QZRouterUnit::statusResponse(130, 5, 1));
    heard = watcher.waitFor(
        [&](TolkInternalMessage& m) {
          if (m.getVerb() != VERB_NOT || m.getPath() != "device." + serial) return false;
          otherLevel = otherLevel || m.bodyText().find("out[4]") != std::string_view::npos;
          return m.bodyText().find(expected) != std::string_view::npos;
        },
        3s);
  }
  EXPECT_TRUE(heard) << heritaged.output();
  EXPECT_FALSE(otherLevel);
  EXPECT_EQ(heritaged.stop(), 0);
  line.stop();
}

namespace {

// heritaged -t with a QZ router (first output and input 1, level mask 1) on
// its line and a bus client logged in as connID 12.
class QZRouterSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    client.loginOk(12, "Switchboard");
    ASSERT_TRUE(pty.ok());
    std::filesystem::create_directories(hub.root().path("/dev"));
    ASSERT_EQ(::symlink("/dev/pts", hub.root().path("/dev/pts").c_str()), 0);
    unit->setPage(routerConfigurationPage(1, 1, 1));
    line.addUnit(unit);
    line.start();
    heritaged = std::make_unique<ProgramProcess>(
        hub.root(), "heritaged/heritaged",
        std::vector<std::string>{"--bus-port", std::to_string(hub.port()), "-t", "--hbus-device", pty.slavePath(),
                                 "--hbus-echo-wait", "2000"},
        "heritaged running");
    ASSERT_TRUE(hub.waitForSubscription("qz", "device." + serial)) << heritaged->output();
    client.subscribe({"device." + serial});
  }
  void TearDown() override {
    if (heritaged) {
      EXPECT_EQ(heritaged->stop(), 0);
    }
    line.stop();
  }

  // SETs out[3] to in[12] until one is ACKed: until the router's
  // configuration is loaded it is refused (404). The ACKed SET's id.
  std::string setUntilAcked() {
    const std::string body = R"({"param": {"slot1.out[3].SDI.ch1": ")" + serial + R"(.slot1.in[12].SDI.ch1"}, "id": ")";
    std::string acked;
    const bool ok = waitUntil([&] {
      const std::string id = client.newId("set");
      client.sendParts("SET", "device." + serial, 12, 0, body + id + "\"}");
      bool ack = false;
      client.waitFor([&](TolkInternalMessage& m) {
        if (m.getUniqueID() != id) return false;
        ack = m.getVerb() == VERB_ACK;
        return m.getVerb() == VERB_ACK || m.getVerb() == VERB_RSP;
      });
      if (ack) acked = id;
      return ack;
    });
    return ok ? acked : std::string();
  }

  // The SWITCH_REQs heritaged sent on the line, in order.
  std::vector<QZSwitchPacket> switchRequests() const {
    std::vector<QZSwitchPacket> found;
    for (const auto& heard : line.heard()) {
      const auto* qz = dynamic_cast<const QZSwitchPacket*>(heard.packet.get());
      if (qz != nullptr && qz->function() == qz::SWITCH_REQ) found.push_back(*qz);
    }
    return found;
  }

  BushubProcess hub;
  RawClient client{hub.port()};
  PseudoTerminal pty;
  QZLineSimulator line{pty.master()};
  std::shared_ptr<QZRouterUnit> unit = std::make_shared<QZRouterUnit>(QZRouterUnit::Identity{});
  const std::string serial = unit->identity().serial;
  std::unique_ptr<ProgramProcess> heritaged;
};

TEST_F(QZRouterSwitch, ASetIsAnsweredOnceTheRouterConfirmedTheSwitch) {
  const std::string id = setUntilAcked();
  ASSERT_FALSE(id.empty()) << "no SET was ACKed\n" << heritaged->output();
  // The router's notification of the crosspoint, then the SET's answer.
  bool notified = false;
  ASSERT_TRUE(client.waitFor([&](TolkInternalMessage& m) {
    if (m.getVerb() == VERB_NOT && m.getPath() == "device." + serial &&
        m.bodyText().find("\"slot1.out[3].SDI.ch1\":\"" + serial + ".slot1.in[12].SDI.ch1\"") !=
            std::string_view::npos) {
      notified = true;
    }
    return m.getVerb() == VERB_RSP && m.getUniqueID() == id;
  })) << heritaged->output();
  EXPECT_TRUE(notified);
  TolkInternalMessage& rsp = client.last();
  EXPECT_EQ(rsp.getPath(), "device." + serial);
  EXPECT_EQ(rsp.getDst(), 12);
  EXPECT_NE(rsp.bodyText().find("\"statusCode\":200"), std::string_view::npos) << rsp.bodyText();

  const auto requests = switchRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().out, 2);
  EXPECT_EQ(requests.front().in, 11);
  EXPECT_EQ(requests.front().lvl, 1u);
  EXPECT_EQ(unit->crosspoints().at(2), 11);
}

TEST_F(QZRouterSwitch, ARouterThatNeverConfirmsGetsTheSwitchSixTimesAndTheSetTimesOut) {
  unit->setSwitchAnswer(QZRouterUnit::Answer::kNever);
  const std::string id = setUntilAcked();
  ASSERT_FALSE(id.empty()) << "no SET was ACKed\n" << heritaged->output();
  ASSERT_TRUE(client.waitForRsp(id)) << heritaged->output();
  EXPECT_NE(client.last().bodyText().find("\"statusCode\":408"), std::string_view::npos) << client.last().bodyText();
  EXPECT_EQ(client.last().getDst(), 12);
  // A frame whose echo was spoiled goes again on the line, so the line may
  // carry more than the six the retry thread sent.
  size_t sends = 0;
  for (const auto& request : switchRequests()) sends += request.out == 2 && request.in == 11 ? 1 : 0;
  EXPECT_GE(sends, 6u);
}

}  // namespace
