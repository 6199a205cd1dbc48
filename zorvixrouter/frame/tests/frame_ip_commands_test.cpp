// The frame's routing of IP-board settings, reboots and NMOS configuration,
// with an IP board in slot 3 of a 2-RU frame whose processors are fakes on
// loopback addresses.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/FreePort.h"
#include "sim/ipboard/FakeProcessor.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/frame/tests/FrameFixture.h"

namespace zorvix::frame::testing {
namespace {

using sim::FakeProcessor;
using sim::ProcessorAnswer;
using testkit::LogCapture;

// The hooks record in `applied` what reaches the description, so a test can compare it with the
// messages the two fake processors received.
class FrameIpCommands : public FrameFixture {
 protected:
  void SetUp() override {
    // No boards are listed at start; the board is adopted by hand below so that it gets the
    // loopback network and a zero reset pulse.
    bringUp(sim::FrameKind::kFR2, {});
    boards::IpBoardOptions options;
    options.link.network = "127.0.12.";
    options.link.port = testkit::freePort();
    options.hardResetPulse = std::chrono::microseconds(0);
    // Both fakes can share the one port the board is given because their addresses differ.
    first = std::make_unique<FakeProcessor>("127.0.12.10", options.link.port);
    second = std::make_unique<FakeProcessor>("127.0.12.11", options.link.port);
    auto board = std::make_unique<boards::ZorvixIP>(frame->getLaneForSlot(3), 3, "slot3", 0x0001,
                                                    boards::BoardServices{&boardDescription, link.get(), &boardSink,
                                                                          nullptr},
                                                    options);
    // Taken before the move hands the board to the frame; the pointer is usable only while the
    // frame keeps the board.
    ip = board.get();
    ASSERT_TRUE(frame->adoptBoard(3, std::move(board)));
    ZorvixFrame::IpDescriptionHooks hooks;
    hooks.settingsApplied = [this](const cJSON* item, int result) {
      std::lock_guard<std::mutex> lock(mutex);
      // jsonToString keeps the quotes of a JSON string, so an entry reads "params.pluffnet"=1,
      // quotes included.
      applied.push_back(jsonToString(cJSON_GetObjectItemCaseSensitive(item, "oid")) + "=" + std::to_string(result));
    };
    hooks.streamsApplied = [this](cJSON*) {
      std::lock_guard<std::mutex> lock(mutex);
      applied.push_back("streams");
    };
    frame->setIpDescriptionHooks(hooks);
  }

  int execute(const char* json) {
    CJSONPtr body(cJSON_Parse(json));
    EXPECT_TRUE(body) << json;
    return frame->executeCommands(body.get());
  }

  std::unique_ptr<FakeProcessor> first;
  std::unique_ptr<FakeProcessor> second;
  boards::ZorvixIP* ip = nullptr;
  std::mutex mutex;
  std::vector<std::string> applied;
};

// Counts matching lines, not matches: a line holding the fragment twice adds one.
size_t countOf(const std::vector<std::string>& lines, const std::string& fragment) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(FrameIpCommands, SystemSettingsRestartEveryBoardOnce) {
  LogCapture log;
  EXPECT_TRUE(frame->hasIpBoards());
  // The last two of the four items cannot be routed, one for an unknown oid and one for having
  // none. They are logged, get no hook call and do not keep the call from returning 1.
  EXPECT_EQ(execute(R"({"data": [
      {"oid": "params.pluffnet", "data": {"cmdtype": "pluffnet", "id": "slot3.port1", "name": "port1", "mode": 1}},
      {"oid": "params.pluffsystem", "data": {"cmdtype": "pluffsystem", "emberport": 9100}},
      {"oid": "params.unknown", "data": {}}, {"data": {}}]})"),
            1);
  // The network item goes to the first processor alone, with port1 sent as eth1 and mode 1 as
  // DHCP, while the ember port goes to both.
  EXPECT_EQ(first->payloadsOf("sysmgr_set_system_parameter"),
            (std::vector<std::string>{R"({"add-eth-cfg":{"eth":"eth1","mode":"DHCP"}})", R"({"ember-tcp-port":9100})"}));
  EXPECT_EQ(second->payloadsOf("sysmgr_set_system_parameter"), std::vector<std::string>{R"({"ember-tcp-port":9100})"});
  EXPECT_EQ(applied, (std::vector<std::string>{"\"params.pluffnet\"=1", "\"params.pluffsystem\"=1"}));
  // One hard reset of the board: a pulse per processor.
  EXPECT_EQ(countOf(log.lines(), "| HW Reset"), 2u);
  EXPECT_TRUE(log.contains("Command OID string \"params.unknown\" is not supported"));
  EXPECT_TRUE(log.contains("Unable to find \"oid\" value"));
  EXPECT_EQ(ip->getProcessorStatus(0), 1);

  // A network item the board refuses is not recorded and restarts nothing.
  log.clear();
  // With this refusal the call returns 0, and `applied` stays at the two entries of the first
  // call.
  first->setAnswer("sysmgr_set_system_parameter", ProcessorAnswer::reply(R"({"success": false})"));
  EXPECT_EQ(execute(R"({"data": [{"oid": "params.pluffnet",
      "data": {"cmdtype": "pluffnet", "id": "slot3.port2", "name": "port2", "mode": 1}}]})"),
            0);
  EXPECT_EQ(countOf(log.lines(), "| HW Reset"), 0u);
  EXPECT_EQ(applied.size(), 2u);
}

TEST_F(FrameIpCommands, StreamListsOfASlotWithoutABoardStillReachTheDescription) {
  LogCapture log;
  EXPECT_EQ(execute(R"({"oidParam": "senders", "id": "slot4.port1", "data": [{"operation": "add"}]})"), 0);
  EXPECT_TRUE(log.contains("Unable to determine correct board with given slotname: slot4"));
  EXPECT_EQ(applied, std::vector<std::string>{"streams"});
  // The result is 0 as for slot4, so only the unchanged `applied` shows that the hook did not run
  // a second time.
  EXPECT_EQ(execute(R"({"oidParam": "receivers", "id": "slot3", "data": [{"operation": "add"}]})"), 0);
  EXPECT_EQ(applied, std::vector<std::string>{"streams"});  // no port part: skipped
}

TEST_F(FrameIpCommands, RebootEntriesGetTheirOutcome) {
  // A refusal by this one processor is enough to mark the soft reboot of slot3 as FAIL; the hard
  // reset does not depend on the answer and still gives OK.
  second->setAnswer("reboot", ProcessorAnswer::refuse());
  CJSONPtr body(cJSON_Parse(R"({"oid": "params.PluffReboot", "data": [
      {"oid": "params.PluffReboot", "type": "resetHW", "data": [{"id": "slot3"}, {"id": "slot4"}]},
      {"oid": "params.PluffReboot", "type": "soft", "data": [{"id": "slot3"}]},
      {"oid": "params.other", "data": [{"id": "slot3"}]}]})"));
  EXPECT_FALSE(frame->executeRebootCommands(body.get()));
  // Outcomes are written into the request itself, as an "error" beside the id. The empty slot4 and
  // the entry with another oid get none.
  EXPECT_EQ(jsonToString(body),
            R"({"oid":"params.PluffReboot","data":[)"
            R"({"oid":"params.PluffReboot","type":"resetHW","data":[{"id":"slot3","error":"OK"},{"id":"slot4"}]},)"
            R"({"oid":"params.PluffReboot","type":"soft","data":[{"id":"slot3","error":"FAIL"}]},)"
            R"({"oid":"params.other","data":[{"id":"slot3"}]}]})");
  CJSONPtr empty(cJSON_CreateObject());
  EXPECT_TRUE(frame->executeRebootCommands(empty.get()));
}

TEST_F(FrameIpCommands, NmosConfigurationGoesToTheFirstProcessorOfTheFirstIpBoard) {
  // The chassis message takes its ip from IPADDR and its mac from MAC0, so both files must exist
  // before applyNmosConfig runs.
  root.write("/zelk/etc/network.conf", "MODE=static\nIPADDR=10.1.2.3\n");
  root.write("/tmp/eeprom", "PRODUCT='x'\nSERIAL='y'\nMAC0='00:11:22:33:44:55'\n");
  // A frame that was never named gives the chassis the placeholder name.
  std::remove(root.path("/zelk/etc/deviceName").c_str());
  EXPECT_TRUE(frame->applyNmosConfig());
  // Slot 3 of an FR2 is on lane 2, which makes is04port and is05port both 50025 and jsonapi 50021.
  const int lane = frame->getLaneForSlot(3);
  const std::string ports = ",\"is04port\":" + std::to_string(50005 + 10 * lane) +
                            ",\"is05port\":" + std::to_string(50005 + 10 * lane) +
                            ",\"jsonapi\":" + std::to_string(50001 + 10 * lane);
  EXPECT_EQ(first->payloadsOf("nmos_set_core_role"),
            std::vector<std::string>{R"({"chassis":{"ip":"10.1.2.3","mac":"00:11:22:33:44:55","name":"undefined-name")" +
                                     ports + R"(},"mode":"active","units":[]})"});

  // A processor that becomes ready later is added as a new unit.
  first->setAnswer("get_system_info", ProcessorAnswer::reply(R"({"systemInfo": {"eth": [{"ipv4": "10.9.0.1"}]}})"));
  // The new unit carries the address from get_system_info, so that answer is set before the status
  // change and the poll.
  ip->setProcessorStatus(0, 0, "LOCKED");
  frame->pollNmosUnits();
  EXPECT_EQ(first->payloadsOf("nmos_add_unit"),
            std::vector<std::string>{R"({"ip":"10.9.0.1","name":"Zorvix-IP slot 3","slot":3,"soc":0})"});
}

TEST_F(FrameIpCommands, PortSettingsOfEveryIpBoard) {
  // Only the first item names a usable port: the second has no port part, and an FR2 has no slot9.
  // The call still returns 0.
  CJSONPtr items(cJSON_Parse(R"([{"id": "slot3.port2", "mode": 0, "ip": "10.0.0.9"}, {"id": "slot3"}, {"id": "slot9.port1"}])"));
  EXPECT_EQ(frame->loadPortSettings("pluffnet", items.get()), 0);
  CJSONPtr net(frame->collectPortSettings("pluffnet"));
  // The one IP board yields four entries. The size is asserted because the next check reads index
  // 1, the entry of slot3.port2.
  ASSERT_EQ(cJSON_GetArraySize(net.get()), 4);
  EXPECT_EQ(jsonToString(cJSON_GetArrayItem(net.get(), 1)),
            R"({"id":"slot3.port2","name":"port2","mode":0,"mac":"0:0:0:0:0:B","ip":"10.0.0.9","subnet":"255.255.255.0",)"
            R"("redundant":0,"error-correction":"disabled"})");
}

}  // namespace
}  // namespace zorvix::frame::testing
