// heritaged with a link to a gateway on 127.0.0.2 from the database's
// connection points, and -t on a simulated HBus line, a QZ router behind
// each: the link comes up, the gateway's identity starts the scan behind it,
// both routers become devices and read their configuration, and the
// gateway's router's status reports reach the bus on its device path, and a
// SET on that path switches it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "heritaged/gdp/GDPDataSupport.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/WaitUntil.h"
#include "sim/qz/QZGatewaySimulator.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZRouterUnit.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::sim::QZGatewaySimulator;
using zorvix::sim::QZLineSimulator;
using zorvix::sim::QZRouterUnit;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

namespace {

std::shared_ptr<QZRouterUnit> router(const std::string& serial) {
  QZRouterUnit::Identity identity;
  identity.serial = serial;
  auto unit = std::make_shared<QZRouterUnit>(identity);
  unit->setPage(zorvix::sim::routerConfigurationPage(1, 129, 1));
  return unit;
}

}  // namespace

TEST(QZGatewayProcess, RoutersBehindTheGatewayAndOnTheLineAreScannedAndReport) {
  BushubProcess hub;
  RawClient watcher(hub.port());
  watcher.loginOk(1, "Switchboard");
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  std::filesystem::create_directories(hub.root().path("/dev"));
  ASSERT_EQ(::symlink("/dev/pts", hub.root().path("/dev/pts").c_str()), 0);
  QZLineSimulator line(pty.master());
  auto onLine = router("QZLINERTR1");
  line.addUnit(onLine);
  line.start();

  QZGatewaySimulator gateway("127.0.0.2", 0, QZGatewaySimulator::Greeting::kWelcome);
  ASSERT_TRUE(gateway.listening());
  gateway.answerProbes("QZGATEWAY1", "gateway");
  auto behind = router("QZGATERTR1");
  gateway.addUnit(behind);

  // The link as the database lists it: the phy's port is not the one used.
  const std::string databases = "/zelk/app/tolka/node/userdata/databases/";
  hub.root().write(databases + "activeDatabase.json", "qz\n");
  hub.root().write(databases + "qz/connectionPoints.json",
                   R"({"connectionPoint": [{"type": "Zelk QZ", "name": "gw1", "uniqueID": "gw1", "enabled": true,)"
                   R"( "phy": [{"type": "tcp", "ipAddress": "127.0.0.2", "port": 7000}]}]})");
  // No passthrough server: the test owns no fixed port.
  hub.root().write("/zelk/etc/active_connectionPoint/QZConnectionPointMgr.json",
                   R"({"version": 1, "connectionPointManager": {"type": "QZ", "tcpServer": [{"enabled": false,)"
                   R"( "port": 5000, "protocol": "tcp", "type": "QZ", "connectionLimit": 100, "numConnections": 0}]}})");

  watcher.subscribe({"device"});
  ProgramProcess heritaged(hub.root(), "heritaged/heritaged",
                           {"--bus-port", std::to_string(hub.port()), "--ips-port", std::to_string(gateway.port()),
                            "--ips-tick", "50", "-t", "--hbus-device", pty.slavePath(), "--hbus-echo-wait", "2000"},
                           "heritaged running");
  // The gateway's answer to the probe fills the link's details.
  EXPECT_TRUE(watcher.waitFor(
      [&](TolkInternalMessage& m) {
        return m.getVerb() == VERB_NOT && m.getPath() == "device" &&
               m.bodyText().find("\"gw1\"") != std::string_view::npos &&
               m.bodyText().find("QZGATEWAY1") != std::string_view::npos;
      },
      20s))
      << heritaged.output();
  ASSERT_TRUE(hub.waitForSubscription("qz", "device.QZGATERTR1"))
      << heritaged.output() << "\ngreetings " << gateway.greetings() << ", probes "
      << gateway.count("KEE2", gdpdatasupport::ONLINE_REQ) << ", scans "
      << gateway.count("PAS2", gdpdatasupport::ONLINE_REQ);
  // The scan behind the gateway started from the gateway's own answer.
  EXPECT_GE(gateway.count("KEE2", gdpdatasupport::ONLINE_REQ), 1u);
  EXPECT_TRUE(waitUntil([&] { return gateway.count("PAS2", gdpdatasupport::ACK_RSP) >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return !behind->dataRequests().empty(); })) << heritaged.output();
  // The line's scan finds its own router beside it.
  ASSERT_TRUE(hub.waitForSubscription("qz", "device.QZLINERTR1")) << heritaged.output();
  ASSERT_TRUE(waitUntil([&] { return !onLine->dataRequests().empty(); })) << heritaged.output();

  watcher.subscribe({"device.QZGATERTR1"});
  // The configuration may still be loading when the first report comes.
  const std::string expected = "\"slot1.out[3].SDI.ch1\":\"QZGATERTR1.slot1.in[6].SDI.ch1\"";
  bool heard = false;
  for (int attempt = 0; attempt < 10 && !heard; ++attempt) {
    ASSERT_TRUE(gateway.send(QZRouterUnit::statusResponse(130, 5, 1)));
    heard = watcher.waitFor(
        [&](TolkInternalMessage& m) {
          return m.getVerb() == VERB_NOT && m.getPath() == "device.QZGATERTR1" &&
                 m.bodyText().find(expected) != std::string_view::npos;
        },
        3s);
  }
  EXPECT_TRUE(heard) << heritaged.output();

  // A SET on the bus switches the router behind the gateway and is answered
  // once the router confirmed it.
  const std::string body = R"({"param": {"slot1.out[3].SDI.ch1": "QZGATERTR1.slot1.in[12].SDI.ch1"}, "id": ")";
  std::string acked;
  ASSERT_TRUE(waitUntil([&] {
    const std::string id = watcher.newId("set");
    watcher.sendParts("SET", "device.QZGATERTR1", 1, 0, body + id + "\"}");
    bool ack = false;
    watcher.waitFor([&](TolkInternalMessage& m) {
      if (m.getUniqueID() != id) return false;
      ack = m.getVerb() == VERB_ACK;
      return m.getVerb() == VERB_ACK || m.getVerb() == VERB_RSP;
    });
    if (ack) acked = id;
    return ack;
  })) << heritaged.output();
  ASSERT_TRUE(watcher.waitForRsp(acked)) << heritaged.output();
  EXPECT_NE(watcher.last().bodyText().find("\"statusCode\":200"), std::string_view::npos) << watcher.last().bodyText();
  const auto crosspoints = behind->crosspoints();
  const auto out = crosspoints.find(130);
  ASSERT_NE(out, crosspoints.end()) << "the router behind the gateway was not switched";
  EXPECT_EQ(out->second, 11);
  EXPECT_EQ(heritaged.stop(), 0);
  line.stop();
}
