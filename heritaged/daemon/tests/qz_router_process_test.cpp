// heritaged -t on a simulated HBus line with a QZ router on it: the scan
// makes the router a device, the loader reads its configuration page, and
// the router's status reports reach the bus on its device path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "heritaged/gdp/GDPDataSupport.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/WaitUntil.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZRouterUnit.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::sim::GDPPageWriter;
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
  unit->setPage(GDPPageWriter()
                    .group("Configuration")
                    .maskTable("Partition Levels", {1})
                    .integer("First Output", 129)
                    .integer("First Input", 1)
                    .endGroup()
                    .bytes());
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
