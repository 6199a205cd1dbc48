// zorvixrouter run as a process on a simulated FR2 with an IP board in slot
// 4 (lane 1, the frame's first IP board: processors at .10 and .11 of the
// board network), whose two processors are ipprocsim processes on a
// loopback network of the test's own: settings SETs reach the processors and
// the description, reboots answer per slot, and NMOS starts up.
#include <gtest/gtest.h>
#include <signal.h>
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
    const int pid = int(getpid());
    network = "127." + std::to_string(100 + (pid / 250) % 150) + "." + std::to_string(pid % 250) + ".";
    root.write("/media/mmcblk0p1/data/.keep", "");
    ipBoardsOnLanes({1});
  }

  // IP boards on these lanes of the FR2 frame file, in place of its boards.
  void ipBoardsOnLanes(std::initializer_list<int> lanes) {
    zorvix::sim::FrameDescription frame = zorvix::sim::frameDescriptionOf(zorvix::sim::FrameKind::kFR2);
    for (int lane : lanes) {
      frame.words.push_back(
          {zorvix::sim::WordAddress{static_cast<uint32_t>(lane), 0, 0, 0}, zorvix::sim::kIpBoardIdWord});
    }
    root.write(zorvix::sim::kFrameFilePath, zorvix::sim::formatFrameFile(frame));
  }

  // The two processors of the frame's IP board `board` (at .10 b + 10 and
  // the next), each with `extra` options, on the port of the first one
  // started.
  void startProcessors(int board, const std::vector<std::string>& extra = {}) {
    for (int p = 0; p < 2; ++p) {
      std::vector<std::string> args{"--listen", network + std::to_string(10 * board + 10 + p), "--port",
                                    port.empty() ? "0" : port};
      args.insert(args.end(), extra.begin(), extra.end());
      processors.push_back(
          std::make_unique<ProgramProcess>(root, "sim/ipboard/ipprocsim", args, "listening on [0-9.]+:([0-9]+)"));
      if (port.empty()) port = processors.back()->readyText();
    }
  }

  // Periods and start-up waits at `timeScale` percent (the poll period of
  // 15 s at 5 %: 750 ms).
  void startRouterOnBoards(const std::string& timeScale = "5") {
    startRouter({"--ip-board-network", network, "--ip-board-port", port, "--time-scale-percent", timeScale});
    if (!observer) {
      observer = std::make_unique<RawClient>(hub.port());
      observer->loginOk(50, "observer");
      observer->subscribe({"device", bustest::kMarkerPath});
    }
  }

  // The first board's processors with `extra` options, then zorvixrouter.
  void start(const std::vector<std::string>& extra = {}, const std::string& timeScale = "5") {
    startProcessors(0, extra);
    first = processors[0].get();
    second = processors[1].get();
    startRouterOnBoards(timeScale);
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

  // How many lines of `process`'s output hold `fragment`.
  static size_t linesWith(const ProgramProcess& process, const std::string& fragment) {
    size_t count = 0;
    for (const std::string& line : process.lines()) count += line.find(fragment) != std::string::npos;
    return count;
  }

  std::string network;
  std::string port;
  std::vector<std::unique_ptr<ProgramProcess>> processors;
  ProgramProcess* first = nullptr;
  ProgramProcess* second = nullptr;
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
  startRouterOnBoards();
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

// A network item the processor refuses changes nothing and announces
// nothing; the marker is the answer to a GET after it.
TEST_F(IpBoardOnTheFrame, ARefusedNetworkItemIsNotAnnounced) {
  root.write("/refuse.json", R"({"sysmgr_set_system_parameter": "fail"})");
  start({"--script", root.path("/refuse.json")});
  auto messages = request(
      "SET", "all",
      R"("param":{"deviceInfo":{"oid":"params.PluffSystemAll","data":[)"
      R"({"oid":"params.pluffnet","data":{"cmdtype":"pluffnet","id":"slot4.port2","name":"port2","mode":1}}]}})");
  ASSERT_TRUE(first->waitForPrinted("request sysmgr_set_system_parameter")) << router->output();
  EXPECT_TRUE(notsWith(messages, "params.pluffnet").empty());
}

TEST_F(IpBoardOnTheFrame, ARebootFromATrustedClientAnswersPerSlot) {
  // The second processor (asked first) takes the first soft reboot and
  // refuses the next.
  root.write("/reboot-script.json", R"({"reboot": [{"body": {"success": true}}, "refuse"]})");
  start({"--script", root.path("/reboot-script.json")});
  RawClient trusted(hub.port());
  trusted.loginOk(490, "trusted");
  trusted.subscribe({"device"});
  const std::string param =
      R"({"deviceInfo":{"oid":"params.PluffReboot","data":[{"oid":"params.PluffReboot","type":"soft",)"
      R"("data":[{"id":"slot4"},{"id":"slot1"}]}]}})";
  for (const char* expected : {"OK", "FAIL"}) {
    SCOPED_TRACE(expected);
    trusted.sendParts("SET", "device", 490, 0, "{\"id\":\"reboot\",\"param\":" + param + "}");
    ASSERT_TRUE(trusted.waitFor([&](TolkInternalMessage& m) {
      return m.header.verb == VERB_NOT && m.bodyText().find("PluffReboot") != std::string_view::npos;
    })) << router->output();
    const std::string echo(trusted.last().bodyText());
    // The board's slot answers; the empty slot gets no "error".
    EXPECT_NE(echo.find(std::string("{\"id\":\"slot4\",\"error\":\"") + expected + "\"},{\"id\":\"slot1\"}"),
              std::string::npos)
        << echo;
  }
  EXPECT_TRUE(second->waitForPrinted("request reboot {}", 2));
  EXPECT_TRUE(first->waitForPrinted("request reboot {}", 2));
}

// Two IP boards: slot 3's (lane 2, processors at .20 and .21) comes first in
// the frame's slot order, so the frame's NMOS role goes to its first
// processor with the units of its ready processors. Slot 4's processors
// start later: their units follow as new units, to the same processor.
TEST_F(IpBoardOnTheFrame, UnitsReadyLaterJoinTheFramesNmosRole) {
  ipBoardsOnLanes({1, 2});
  startProcessors(1, {"--stateful"});
  first = processors[0].get();
  startRouterOnBoards();
  ASSERT_TRUE(first->waitForPrinted("request nmos_set_core_role")) << first->output() << router->output();
  const std::string role = first->output();
  // The chassis is named from the frame's device name file.
  EXPECT_NE(role.find("\"chassis\":{\"ip\":\"192.168.1.10\",\"mac\":\"00:11:22:33:44:55\",\"name\":\"Zorvix\""),
            std::string::npos)
      << role;
  for (const char* soc : {"0", "1"}) {
    EXPECT_NE(role.find("{\"ip\":\"" + network + "2" + soc + "\",\"name\":\"Zorvix-IP slot 3\",\"slot\":3,\"soc\":" +
                        soc + "}"),
              std::string::npos)
        << role;
  }
  EXPECT_FALSE(first->printed("request nmos_add_unit"));

  startProcessors(0, {"--stateful"});
  ASSERT_TRUE(first->waitForPrinted("request nmos_add_unit", 2)) << first->output() << router->output();
  for (const char* soc : {"0", "1"}) {
    EXPECT_TRUE(first->printed("request nmos_add_unit {\"ip\":\"" + network + "1" + soc +
                               "\",\"name\":\"Zorvix-IP slot 4\",\"slot\":4,\"soc\":" + soc + "}"))
        << first->output();
  }
  EXPECT_FALSE(processors[2]->printed("nmos_"));
}

// A stream SET creates its session on the processor; the polls after it
// find the processor's list equal to the port's and announce nothing.
TEST_F(IpBoardOnTheFrame, AStreamSetIsCreatedOnTheProcessorAndThenLeftAlone) {
  start({"--stateful"});
  ASSERT_TRUE(first->waitForPrinted("request get_session_status")) << first->output() << router->output();
  auto messages = request(
      "SET", "senders",
      R"("param":{"deviceSlot":{"id":"slot4.port1","oidParam":"senders","data":[{"id":"slot4.port1",)"
      R"("operation":"add","cmdtype":"sender","portid":"slot4.out[1].sdi.ch1","name":"slot4.out[1].sdi.ch1",)"
      R"("redundant":"none","type":1,"format":"1080p50","channels":[0],"udpport":5004,"transportip":"239.1.1.1",)"
      R"("rtp_payload":96,"adaptive_input_latency":3,"adaptive_input_ranges":["1080p50"]}]}})");
  ASSERT_TRUE(first->waitForPrinted("request add_sender")) << router->output();
  const size_t polled = linesWith(*first, "request get_session_status");
  // Two whole polls after the session was made.
  ASSERT_TRUE(first->waitForPrinted("request get_session_status", polled + 2)) << router->output();
  auto later = untilRouterAnswers();
  messages.insert(messages.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
  EXPECT_TRUE(notsWith(messages, "\"operation\":\"query\"").empty()) << router->output();
  EXPECT_EQ(linesWith(*router, "different CONFIG") + linesWith(*router, "different STATUS") +
                linesWith(*router, "is not on our list") + linesWith(*router, "is not longer present"),
            0u)
      << router->output();
  EXPECT_EQ(linesWith(*first, "request add_sender"), 1u);
}

// The poll thread waits out its period on a wait that the stop ends: with
// the period at its full 15 s, SIGTERM after the first cycle still ends
// zorvixrouter cleanly within the process kit's 5 s of grace before it
// kills.
TEST_F(IpBoardOnTheFrame, SigtermEndsThePollThreadsWait) {
  start({"--stateful"}, "100");
  ASSERT_TRUE(second->waitForPrinted("request get_session_status")) << second->output() << router->output();
  EXPECT_EQ(router->stop(), 0) << router->output();
}

// The Ember+ port the first processor stored is the frame's: zorvixrouter
// takes it at its first poll and announces it.
TEST_F(IpBoardOnTheFrame, TheStoredEmberPortIsTakenAndAnnounced) {
  root.write("/stored.json",
             R"({"sysmgr_get_stored_parameters": {"body": {"success": true, "stored": {"ember": {"tcp-port": 9100}}}}})");
  observer = std::make_unique<RawClient>(hub.port());
  observer->loginOk(50, "observer");
  observer->subscribe({"device", bustest::kMarkerPath});
  start({"--script", root.path("/stored.json")});
  EXPECT_TRUE(observer->waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT &&
           m.bodyText().find(R"("oid":"params.pluffsystem","data":{"emberport":9100})") != std::string_view::npos;
  }, zorvix::testkit::kProcessDeadline)) << router->output();
}

// Taken while zorvixrouter has no bus connection yet, the port is announced
// once it has one. zorvixrouter is held (SIGSTOP) while the bus comes up and
// the observer subscribes, so that the announcement cannot come first.
TEST_F(IpBoardOnTheFrame, AnEmberPortTakenBeforeTheBusConnectionIsAnnouncedOnceConnected) {
  root.write("/stored.json",
             R"({"sysmgr_get_stored_parameters": {"body": {"success": true, "stored": {"ember": {"tcp-port": 9100}}}}})");
  startProcessors(0, {"--script", root.path("/stored.json")});
  if (!link) startLink();
  const int busPort = bustest::portOutsideEphemeralRange();
  router = std::make_unique<ProgramProcess>(
      root, "zorvixrouter/daemon/zorvixrouter",
      std::vector<std::string>{"--bus-port", std::to_string(busPort), "--go-time-pause-ms", "0", "--fan-settle-ms", "0",
                               "--link-reply-ms", "5000", "--fan-unit-port", "0", "--krelt-port-1", "0",
                               "--krelt-port-2", "0", "--ip-board-network", network, "--ip-board-port", port,
                               "--time-scale-percent", "5"},
      "zorvixrouter running");
  // The stored parameters are read, and the port taken, just before the
  // system information is asked for.
  ASSERT_TRUE(processors[0]->waitForPrinted("request get_system_info")) << router->output();
  ASSERT_EQ(::kill(router->pid(), SIGSTOP), 0);
  const auto stopped = [&] {
    std::string stat = zorvix::testkit::readHostFile("/proc/" + std::to_string(router->pid()) + "/stat");
    const size_t after = stat.rfind(") ");
    return after != std::string::npos && stat.compare(after + 2, 1, "T") == 0;
  };
  ASSERT_TRUE(zorvix::testkit::waitUntil(stopped));
  bustest::BushubProcess bus({"--port", std::to_string(busPort)});
  RawClient watcher(bus.port());
  watcher.loginOk(50, "observer");
  watcher.subscribe({"device"});
  ASSERT_EQ(::kill(router->pid(), SIGCONT), 0);
  EXPECT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT &&
           m.bodyText().find(R"("oid":"params.pluffsystem","data":{"emberport":9100})") != std::string_view::npos;
  }, zorvix::testkit::kProcessDeadline)) << router->output();
  router.reset();  // before its bus goes
}

// Without IP boards the IP requests still reach the frame's executor, which
// finds no board to give them to: nothing is refused.
class NoIpBoards : public routertest::RouterProcessFixture {};

TEST_F(NoIpBoards, IpRequestsAreTakenAndNotRefused) {
  startRouter();
  RawClient trusted(hub.port());
  trusted.loginOk(490, "trusted");
  trusted.subscribe({"device", bustest::kMarkerPath});
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"all", R"({"deviceInfo":{"oid":"params.PluffSystemAll","data":[{"oid":"params.pluffsystem",)"
              R"("data":{"cmdtype":"pluffsystem","emberport":9100}}]}})"},
      {"reboot", R"({"deviceInfo":{"oid":"params.PluffReboot","data":[{"oid":"params.PluffReboot","type":"soft",)"
                 R"("data":[{"id":"slot1"}]}]}})"},
      {"senders", R"({"deviceSlot":{"id":"slot1.port1","oidParam":"senders","data":[{"id":"slot1.port1",)"
                  R"("operation":"add","cmdtype":"sender","portid":"slot1.out[1].sdi.ch1"}]}})"},
  };
  for (const auto& [id, param] : requests) {
    SCOPED_TRACE(id);
    trusted.sendParts("SET", "device", 490, 0, "{\"id\":\"" + id + "\",\"param\":" + param + "}");
    const std::string mark = trusted.newId("mark");
    trusted.sendParts("GET", "device", 490, 0,
                      "{\"id\":\"" + mark + "\",\"param\":{\"objectName\":[\"connectionPoint\"]}}");
    bool echoed = false;
    for (auto& m : trusted.untilId(mark)) {
      const std::string body(m.bodyText());
      echoed = echoed || (m.header.verb == VERB_NOT && body.find("\"param\":" + param) != std::string::npos);
      EXPECT_EQ(body.find("no IP boards"), std::string::npos) << body;
      if (m.header.verb == VERB_RSP && m.getUniqueID() == id) {
        EXPECT_EQ(body.find("\"statusCode\":4"), std::string::npos) << body;
      }
    }
    // The reboot is echoed as it came: no slot holds a board to answer.
    if (id == "reboot") {
      EXPECT_TRUE(echoed) << router->output();
    }
  }
}

}  // namespace
