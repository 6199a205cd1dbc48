// zorvixrouter run as a process on a simulated FR2 with an IP board in slot
// 4 (lane 1, the frame's first IP board: processors at .10 and .11 of the
// board network), whose two processors are ipprocsim processes on a
// loopback network of the test's own: settings SETs reach the processors and
// the description, reboots answer per slot, and NMOS starts up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "platform/testing/WaitUntil.h"
#include "sim/board/FrameFile.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"

namespace {

using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

constexpr const char* kDescriptionFile = "/media/mmcblk0p1/data/deviceInfo.json";

class IpBoardOnTheFrame : public routertest::RouterProcessFixture {
 protected:
  IpBoardOnTheFrame() {
    zorvix::sim::FrameDescription frame = zorvix::sim::frameDescriptionOf(zorvix::sim::FrameKind::kFR2);
    frame.words.push_back({zorvix::sim::WordAddress{1, 0, 0, 0}, zorvix::sim::kIpBoardIdWord});
    root.write(zorvix::sim::kFrameFilePath, zorvix::sim::formatFrameFile(frame));
    root.write("/media/mmcblk0p1/data/.keep", "");
    const int pid = int(getpid());
    network = "127." + std::to_string(100 + (pid / 250) % 150) + "." + std::to_string(pid % 250) + ".";
  }

  // Both processors (the second on the first's port), then zorvixrouter.
  void start() {
    first = std::make_unique<ProgramProcess>(
        root, "sim/ipboard/ipprocsim", std::vector<std::string>{"--listen", network + "10", "--port", "0"},
        "listening on [0-9.]+:([0-9]+)");
    port = first->readyText();
    second = std::make_unique<ProgramProcess>(
        root, "sim/ipboard/ipprocsim", std::vector<std::string>{"--listen", network + "11", "--port", port},
        "listening on");
    startRouter({"--ip-board-network", network, "--ip-board-port", port, "--time-scale-percent", "10"});
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"device", bustest::kMarkerPath});
  }

  // The NOT "device" bodies among `messages` that hold `fragment`.
  static std::vector<std::string> notsWith(std::vector<TolkInternalMessage>& messages, const std::string& fragment) {
    std::vector<std::string> found;
    for (auto& m : messages) {
      if (m.header.verb != VERB_NOT || m.header.path != "device") continue;
      const std::string body(m.bodyText());
      if (body.find(fragment) != std::string::npos) found.push_back(body);
    }
    return found;
  }

  std::string network;
  std::string port;
  std::unique_ptr<ProgramProcess> first;
  std::unique_ptr<ProgramProcess> second;
};

TEST_F(IpBoardOnTheFrame, TheFirstProcessorGetsTheFramesNmosRole) {
  start();
  ASSERT_TRUE(first->waitForPrinted("request nmos_set_core_role"))
      << first->output() << router->output();
  const std::string out = first->output();
  EXPECT_NE(out.find("{\"chassis\":{\"ip\":\"192.168.1.10\",\"mac\":\"00:11:22:33:44:55\",\"name\":"), std::string::npos)
      << out;
  // Lane 1: the NMOS ports of the chassis.
  EXPECT_NE(out.find("\"is04port\":50015,\"is05port\":50015,\"jsonapi\":50011},\"mode\":\"active\",\"units\":["),
            std::string::npos)
      << out;
  EXPECT_FALSE(second->printed("nmos_set_core_role"));
}

TEST_F(IpBoardOnTheFrame, SystemSettingsReachBothProcessorsAndTheDescription) {
  start();
  auto messages = request(
      "SET", "all",
      R"("param":{"deviceInfo":{"oid":"params.PluffSystemAll","data":[)"
      R"({"oid":"params.pluffsystem","data":{"cmdtype":"pluffsystem","emberport":9100}},)"
      R"({"oid":"params.pluffnet","data":{"cmdtype":"pluffnet","id":"slot4.port2","name":"port2","mode":0,"ip":"10.1.2.3","subnet":"255.255.0.0","redundant":1}},)"
      R"({"oid":"params.pluffptp","data":{"cmdtype":"pluffptp","timingprofile":1,"override":{"timingslave":true,"timingdomain":9,)"
      R"("timingpriority1":100,"timingpriority2":101,"port":[{"id":"slot4.port3","name":"port3","syncinterval":-4,)"
      R"("announceinterval":-1,"announcetimeout":5}]}}}]}})");

  // The commands, each to the processors it belongs to.
  std::string seen;
  for (auto& m : messages) seen += std::string(m.bodyText()) + "\n";
  ASSERT_TRUE(first->waitForPrinted("request sysmgr_set_system_parameter", 2)) << first->output() << seen
                                                                              << router->output();
  EXPECT_TRUE(first->printed("request sysmgr_set_system_parameter {\"ember-tcp-port\":9100}"));
  EXPECT_TRUE(first->printed(
      "{\"add-eth-cfg\":{\"eth\":\"eth2\",\"mode\":{\"mode\":\"static\"},\"static\":{\"ip\":\"10.1.2.3\","
      "\"mask\":\"255.255.0.0\"}},\"redundancy-enable\":true}"))
      << first->output();
  EXPECT_TRUE(second->printed("request sysmgr_set_system_parameter {\"ember-tcp-port\":9100}")) << second->output();
  EXPECT_TRUE(second->printed("\"port\":[{\"port\":1,")) << second->output();
  EXPECT_TRUE(first->printed("request ptp_set_parameter {\"profile\":\"aes67\",\"slaveOnly\":true,"));

  // What the processors took, announced.
  EXPECT_EQ(notsWith(messages, "\"oid\":\"params.pluffsystem\",\"data\":{\"emberport\":9100}").size(), 1u);
  EXPECT_EQ(notsWith(messages, "\"oid\":\"params.pluffnet\",\"data\":{\"id\":\"slot4.port2\"").size(), 1u);
  EXPECT_EQ(notsWith(messages, "\"oid\":\"params.pluffptp\",\"data\":{\"timingslave\":1,\"timingcustomptp\":1,"
                               "\"timingprofile\":1,\"timingdomain\":9,")
                .size(),
            1u);
  EXPECT_EQ(notsWith(messages, "\"oid\":\"params.pluffportptp\",\"data\":{\"id\":\"slot4.port3\"").size(), 1u);

  // deviceInfo.json keeps them; a restart reads the PTP settings back.
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] {
    const std::string text = root.exists(kDescriptionFile) ? root.read(kDescriptionFile) : "";
    return text.find("\"timingdomain\":\t9") != std::string::npos &&
           text.find("\"announcetimeout\":\t5") != std::string::npos;
  })) << (root.exists(kDescriptionFile) ? root.read(kDescriptionFile) : "no file");
  router.reset();
  startRouter({"--ip-board-network", network, "--ip-board-port", port, "--time-scale-percent", "10"});
  const std::string id = observer->newId("get");
  observer->sendParts("GET", "device", 50, 0, "{\"id\":\"" + id + "\",\"objectName\":[\"deviceInfo\"]}");
  std::string answer;
  ASSERT_TRUE(observer->waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb != VERB_RSP || m.getUniqueID() != id) return false;
    answer = std::string(m.bodyText());
    return true;
  }));
  EXPECT_NE(answer.find("\"pluffptp\":{\"timingslave\":1,\"timingcustomptp\":1,\"timingprofile\":1,\"timingdomain\":9"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("\"id\":\"slot4.port3\",\"name\":\"port3\",\"syncinterval\":-4,\"announceinterval\":-1,"
                        "\"announcetimeout\":5"),
            std::string::npos)
      << answer;
}

TEST_F(IpBoardOnTheFrame, ARebootFromATrustedClientAnswersPerSlot) {
  start();
  RawClient trusted(hub.port());
  trusted.loginOk(490, "trusted");
  trusted.subscribe({"device"});
  const std::string param =
      R"({"deviceInfo":{"oid":"params.PluffReboot","data":[{"oid":"params.PluffReboot","type":"soft",)"
      R"("data":[{"id":"slot4"},{"id":"slot1"}]}]}})";
  trusted.sendParts("SET", "device", 490, 0, "{\"id\":\"reboot\",\"param\":" + param + "}");
  ASSERT_TRUE(trusted.waitFor([&](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.bodyText().find("PluffReboot") != std::string_view::npos;
  })) << router->output();
  const std::string echo(trusted.last().bodyText());
  // The board's slot answers; the empty slot gets no "error".
  EXPECT_NE(echo.find("{\"id\":\"slot4\",\"error\":\"OK\"},{\"id\":\"slot1\"}"), std::string::npos) << echo;
  EXPECT_TRUE(second->waitForPrinted("request reboot {}"));
  EXPECT_TRUE(first->waitForPrinted("request reboot {}"));
}

}  // namespace
