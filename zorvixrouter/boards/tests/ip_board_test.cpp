// The IP board against two fake processors on loopback addresses, and its
// link side on a scripted peer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/ipboard/FakeProcessor.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/boards/tests/BoardFrameFixture.h"
#include "zorvixrouter/deviceinfo/VideoFormatTables.h"

namespace {

using namespace zorvix::boards;
using zorvix::boards::testing::MemoryDescription;
using zorvix::boards::testing::RecordingSink;
using zorvix::sim::FakeProcessor;
using zorvix::sim::ProcessorAnswer;
using zorvix::testkit::LogCapture;

// Board 0 of lane 5 in slot 3; its processors at 127.0.12.10 and .11.
class IpBoard : public ::testing::Test {
 protected:
  // The port is chosen before anything else because both fakes and the board must use the same
  // one. The two processors differ only in their address. The callbacks are set before the board
  // is built, since the options are handed over in its constructor.
  IpBoard() {
    options.link.network = "127.0.12.";
    options.link.port = zorvix::testkit::freePort();
    // Records each change as "<slot>.<port>". The lock guards the list together with the request
    // order below.
    options.portStatusChanged = [this](const std::string& slot, const std::string& port) {
      std::lock_guard<std::mutex> lock(mutex);
      statusChanges.push_back(slot + "." + port);
    };
    first = std::make_unique<FakeProcessor>("127.0.12.10", options.link.port);
    second = std::make_unique<FakeProcessor>("127.0.12.11", options.link.port);
    for (FakeProcessor* p : {first.get(), second.get()}) {
      // The prefix is worked out here and captured by value, because the lambda outlives this loop
      // iteration.
      const std::string name = p == first.get() ? "first " : "second ";
      p->onRequest([this, name](const zorvix::sim::ProcessorRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(name + r.command);
      });
    }
    // The board gets the description and the sink as services; the two it does not need in these
    // tests are null.
    board = std::make_unique<ZorvixIP>(5, 3, "slot3", 0x60A70001, BoardServices{&description, nullptr, &sink, nullptr},
                                       options);
  }

  // Runs one command as JSON text and returns the board's result, which in these tests is 1 for a
  // command that was carried out and 0 for one that was not. EXPECT is used because ASSERT cannot
  // return from a function with a value.
  int run(const char* json) {
    CJSONPtr settings(cJSON_Parse(json));
    EXPECT_TRUE(settings) << json;
    return board->executeCommand(settings.get());
  }

  MemoryDescription description{3};
  RecordingSink sink;
  IpBoardOptions options;
  std::mutex mutex;
  // Requests of both fakes in one sequence, as "first <command>" or "second <command>", so that
  // the order across processors can be compared.
  std::vector<std::string> order;
  std::vector<std::string> statusChanges;
  std::unique_ptr<FakeProcessor> first;
  std::unique_ptr<FakeProcessor> second;
  // Declared last so that it is destroyed first, while the fakes, the services and the mutex its
  // callbacks lock still exist.
  std::unique_ptr<ZorvixIP> board;
};

// One network command with the result and the exact payload expected at each processor.
struct NetCase {
  const char* settings;
  int result;
  const char* firstPayload;   // "" when nothing may be sent there
  const char* secondPayload;
};

// Ports 1 and 2 belong to the first processor, ports 3 and 4 to the second, and each processor
// counts its own interfaces from eth1. So port2 becomes eth2 of the first, but port3 becomes eth1
// of the second. Mode 0 needs "ip" and "subnet", mode 1 sends DHCP, and mode 2 names only the
// interface. "redundant" may be a number or a boolean, and leaving it out leaves
// "redundancy-enable" out too.
TEST_F(IpBoard, NetworkSettingsGoToThePortsProcessorInItsMode) {
  const NetCase cases[] = {
      {R"({"cmdtype": "pluffnet", "id": "slot3.port2", "name": "port2", "mode": 0, "ip": "10.0.0.2",
          "subnet": "255.255.0.0", "redundant": 1})",
       1, R"({"add-eth-cfg":{"eth":"eth2","mode":{"mode":"static"},"static":{"ip":"10.0.0.2","mask":"255.255.0.0"}},"redundancy-enable":true})",
       ""},
      {R"({"cmdtype": "pluffnet", "id": "slot3.port1", "name": "port1", "mode": 1, "redundant": 0,
          "error-correction": "fec"})",
       1, R"({"add-eth-cfg":{"eth":"eth1","mode":"DHCP","error-correction":"fec"},"redundancy-enable":false})", ""},
      {R"({"cmdtype": "pluffnet", "id": "slot3.port1", "name": "port1", "mode": 2})", 1,
       R"({"add-eth-cfg":{"eth":"eth1"}})", ""},
      {R"({"cmdtype": "pluffnet", "id": "slot3.port3", "name": "port3", "mode": 1, "redundant": true})", 1, "",
       R"({"add-eth-cfg":{"eth":"eth1","mode":"DHCP"},"redundancy-enable":true})"},
      // What the mode needs, or the port part of "id", missing: nothing is sent.
      {R"({"cmdtype": "pluffnet", "id": "slot3.port1", "name": "port1", "mode": 0, "ip": "10.0.0.2"})", 0, "", ""},
      {R"({"cmdtype": "pluffnet", "id": "slot3", "name": "port1", "mode": 1})", 0, "", ""},
      {R"({"cmdtype": "pluffnet", "id": "slot3.port9", "name": "port1", "mode": 1})", 0, "", ""},
      {R"({"cmdtype": "pluffnet", "id": "slot3.port1", "mode": 1})", 0, "", ""},
      {R"({"cmdtype": "pluffnet", "id": 5, "name": "port1", "mode": 1})", 0, "", ""},
      {R"({"id": "slot3.port1", "name": "port1", "mode": 1})", 0, "", ""},
  };
  // The fakes keep the payloads of all cases so far, so each case is judged by growth. After the
  // first case the counts are 1 and 0, and a rejected case must leave both as they were.
  size_t firstCount = 0;
  size_t secondCount = 0;
  for (const NetCase& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(run(c.settings), c.result);
    const auto a = first->payloadsOf("sysmgr_set_system_parameter");
    const auto b = second->payloadsOf("sysmgr_set_system_parameter");
    // Asserted rather than expected: back() below would be undefined on an empty list.
    ASSERT_EQ(a.size(), firstCount + (*c.firstPayload ? 1 : 0));
    ASSERT_EQ(b.size(), secondCount + (*c.secondPayload ? 1 : 0));
    if (*c.firstPayload) {
      EXPECT_EQ(a.back(), c.firstPayload);
    }
    if (*c.secondPayload) {
      EXPECT_EQ(b.back(), c.secondPayload);
    }
    firstCount = a.size();
    secondCount = b.size();
  }
}

// The port number is a setting of the whole board, so both processors get the same payload and a
// single refusal makes the result 0.
TEST_F(IpBoard, TheEmberPortGoesToBothAndCountsOnlyWhenBothTookIt) {
  EXPECT_EQ(run(R"({"cmdtype": "pluffsystem", "emberport": 9100})"), 1);
  second->setAnswer("sysmgr_set_system_parameter", ProcessorAnswer::refuse());
  EXPECT_EQ(run(R"({"cmdtype": "pluffsystem", "emberport": 9101})"), 0);
  // 9101 appears in both lists. The refused request was still received by the second processor,
  // and the first is not set back to 9100 when the other refuses.
  EXPECT_EQ(first->payloadsOf("sysmgr_set_system_parameter"),
            (std::vector<std::string>{R"({"ember-tcp-port":9100})", R"({"ember-tcp-port":9101})"}));
  EXPECT_EQ(second->payloadsOf("sysmgr_set_system_parameter"),
            (std::vector<std::string>{R"({"ember-tcp-port":9100})", R"({"ember-tcp-port":9101})"}));
}

// The "port" list is split by processor and renumbered: port3 goes to the second as port 1, port2
// to the first as port 2. port7 belongs to neither and is dropped, and an entry without a name is
// logged and skipped. The remaining overrides go to both. One bad entry does not fail the command.
TEST_F(IpBoard, PtpSettingsGoToTheSecondOnlyAfterTheFirstTookThem) {
  LogCapture log;
  const char* settings = R"({"cmdtype": "pluffptp", "timingprofile": 1,
      "override": {"timingslave": false, "timingdomain": 5, "timingpriority1": 7,
                   "port": [{"name": "port3", "announceinterval": 1, "announcetimeout": 4, "syncinterval": -2},
                            {"name": "port2", "syncinterval": -3}, {"name": "port7"}, {"announceinterval": 0}]}})";
  EXPECT_EQ(run(settings), 1);
  EXPECT_EQ(first->payloadsOf("ptp_set_parameter"),
            std::vector<std::string>{
                R"({"profile":"aes67","slaveOnly":false,"override":{"domain":5,"priority1":7,"port":[{"port":2,"syncInterval":-3}]}})"});
  EXPECT_EQ(second->payloadsOf("ptp_set_parameter"),
            std::vector<std::string>{
                R"({"profile":"aes67","slaveOnly":false,"override":{"domain":5,"priority1":7,"port":[{"port":1,"announceInterval":1,"announceReceiptInterval":4,"syncInterval":-2}]}})"});
  // A missing override is logged and left out of the payload, not replaced by a default; neither
  // payload above has a "priority2".
  EXPECT_TRUE(log.contains("translatePluffSystemPTPCmd : Unable to determine \"timingpriority2\""));
  EXPECT_TRUE(log.contains("translatePluffSystemPTPCmd : Unable to determine \"name\""));

  // The processor answers, but with "success" false. That stops the sequence, so the second
  // processor's count below stays at 1 and the two never get different profiles from this command.
  first->setAnswer("ptp_set_parameter", ProcessorAnswer::reply(R"({"success": false, "error": -1})"));
  EXPECT_EQ(run(R"({"cmdtype": "pluffptp", "timingprofile": 2})"), 0);
  EXPECT_EQ(first->payloadsOf("ptp_set_parameter").back(), R"({"profile":"smpte"})");
  EXPECT_EQ(second->payloadsOf("ptp_set_parameter").size(), 1u);
  EXPECT_TRUE(log.contains("buildAndSendPTPProfileCommand : ERROR! - ptp_set_parameter command failed with response:"));

  // A reply that says nothing of success is not taken for one.
  first->setAnswer("ptp_set_parameter", ProcessorAnswer::reply("{}"));
  // This command also lacks "timingprofile", so one run produces both messages checked below: one
  // while translating, one while reading the reply.
  EXPECT_EQ(run(R"({"cmdtype": "pluffptp"})"), 0);
  EXPECT_TRUE(log.contains("buildAndSendPTPProfileCommand : Unable to determine \"success\" of command"));
  EXPECT_TRUE(log.contains("translatePluffSystemPTPCmd : Unable to determine \"timingprofile\""));

  // "pluffportptp" names a kind of port setting for loadPortSetting and collectPortSettings; as a
  // command it is refused.
  EXPECT_EQ(run(R"({"cmdtype": "pluffportptp"})"), 0);
  EXPECT_TRUE(log.contains("ZorvixIP::executeCommand : ERROR - Command: pluffportptp is not supported"));
}

// Builds the payload for processor index 1, whose ports are port3 and port4. Without custom PTP
// only the profile is written; with it the override carries the board's stored port settings,
// renumbered 1 and 2.
TEST_F(IpBoard, TheSystemPtpPayloadCarriesThePortsOfItsProcessor) {
  ZorvixIPSysPTP system;
  CJSONPtr plain(cJSON_CreateObject());
  board->buildSystemPTPPayload(system, 1, plain.get());
  EXPECT_EQ(jsonToString(plain), R"({"profile":"smpte"})");
  system.setCustomPTP(true);
  system.setTimingProfile(0);
  PTPInfo ptp;
  ptp.setSyncInterval(-1);
  // port4 is the second port of processor 1, so the -1 has to appear under "port":2 below, while
  // port3 keeps the default of -3.
  board->setPortPTP("port4", ptp);
  CJSONPtr custom(cJSON_CreateObject());
  board->buildSystemPTPPayload(system, 1, custom.get());
  EXPECT_EQ(jsonToString(custom),
            R"({"profile":"default","slaveOnly":true,"override":{"domain":127,"priority1":128,"priority2":128,"port":[)"
            R"({"port":1,"announceInterval":-2,"announceReceiptTimeout":3,"syncInterval":-3},)"
            R"({"port":2,"announceInterval":-2,"announceReceiptTimeout":3,"syncInterval":-1}]}})");
}

// A soft reboot is a request to each processor. The fakes share one list, which is what makes the
// order between the two visible.
TEST_F(IpBoard, SoftRebootAsksTheSecondProcessorFirst) {
  EXPECT_EQ(board->reboot(false), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"second reboot", "first reboot"}));
  // Status 1 means not ready. It is set at once by the reboot, without waiting for a poll to
  // notice that the processor is gone.
  EXPECT_EQ(board->getProcessorStatus(0), 1);
  EXPECT_EQ(statusChanges.size(), 4u);  // every port now shows "REBOOTING"
  CJSONPtr ports(cJSON_CreateObject());
  board->addPortStatusJSON(0, ports.get());
  EXPECT_NE(jsonToString(ports).find(R"("status":{"ptp_lock":0,"ptp_lock_ui":"REBOOTING"})"), std::string::npos);
  // The second processor still takes its request here; the refusal of the first alone is enough
  // for -1.
  first->setAnswer("reboot", ProcessorAnswer::refuse());
  EXPECT_EQ(board->reboot(false), -1);
}

// Follows the units from no ready processor, through one that can be registered, to the late
// arrival of the second. A unit needs both a ready processor and an address from its
// "get_system_info" answer.
TEST_F(IpBoard, NmosUnitsOfReadyProcessorsOnly) {
  CJSONPtr config(cJSON_Parse(R"({"chassis": {}, "mode": "active", "units": []})"));
  // Neither processor is ready yet, so the call returns false and must leave the configuration
  // exactly as it was.
  EXPECT_FALSE(board->addNmosUnit(config.get()));
  EXPECT_EQ(jsonToString(config), R"({"chassis":{},"mode":"active","units":[]})");
  // Adding the ports does not depend on readiness: it succeeds while both processors are still
  // down.
  EXPECT_TRUE(board->addNmosPorts(cJSON_GetObjectItem(config.get(), "chassis")));

  // The unit's address is the "ipv4" of the first "eth" entry.
  first->setAnswer("get_system_info", ProcessorAnswer::reply(R"({"success": true, "systemInfo": {"eth": [{"ipv4": "10.9.0.1"}]}})"));
  // An answer without the unit's address does not register it.
  second->setAnswer("get_system_info", ProcessorAnswer::reply(R"({"success": true, "systemInfo": {"eth": []}})"));
  // Readiness is set directly here, with status 0 and "LOCKED"; no poll runs in this test.
  board->setProcessorStatus(0, 0, "LOCKED");
  board->setProcessorStatus(1, 0, "LOCKED");
  EXPECT_TRUE(board->isReady());
  EXPECT_TRUE(board->addNmosUnit(config.get()));
  // The second processor is ready but gave no address, so its place in "units" is an empty object.
  // That leaves it pending for the steps below.
  EXPECT_EQ(jsonToString(config),
            R"({"chassis":{"is04port":50055,"is05port":50055,"jsonapi":50051},"mode":"active","units":[)"
            R"({"ip":"10.9.0.1","name":"Zorvix-IP slot 3","slot":3,"soc":0},{}]})");
  EXPECT_TRUE(board->setActiveNMOSBoardUnit(config.get()));
  EXPECT_EQ(first->payloadsOf("nmos_set_core_role").back(), jsonToString(config));

  // The second comes later, once it answers with its address.
  CJSONPtr pending(cJSON_CreateObject());
  // The second processor still answers without an address, so there is nothing to hand out yet.
  EXPECT_FALSE(board->getPendingNmosUnit(pending.get()));
  // This answer has no "success" member and is accepted all the same; the address decides.
  second->setAnswer("get_system_info", ProcessorAnswer::reply(R"({"systemInfo": {"eth": [{"ipv4": "10.9.0.2"}]}})"));
  EXPECT_TRUE(board->getPendingNmosUnit(pending.get()));
  EXPECT_EQ(jsonToString(pending), R"({"ip":"10.9.0.2","name":"Zorvix-IP slot 3","slot":3,"soc":1})");
  EXPECT_TRUE(board->nmosAddNewUnit(pending.get()));
  // The new unit is announced to the first processor, the one that was given the core role above.
  EXPECT_EQ(first->payloadsOf("nmos_add_unit"), std::vector<std::string>{jsonToString(pending)});
  // Once handed over, the unit is no longer pending and must not be offered twice.
  CJSONPtr none(cJSON_CreateObject());
  EXPECT_FALSE(board->getPendingNmosUnit(none.get()));
}

// Each mapping is checked with values at its edges. What lies outside the board must give -1,
// because a caller would otherwise use the number as an index.
TEST_F(IpBoard, IndexArithmeticRefusesNumbersOutsideTheBoard) {
  EXPECT_EQ(board->GetFCLIdx(4, 1), 11);
  EXPECT_EQ(board->GetFCLIdx(4, 0), 9);
  // Only processors 0 and 1 exist.
  EXPECT_EQ(board->GetFCLIdx(4, 2), -1);
  // Clears the whole address first, so that the fields a case does not set have a defined value,
  // then copies the type with a bound on its length.
  auto address = [](const char* type, int index, int slot = 3) {
    PortAddress a;
    clearPortAddress(a);
    std::snprintf(a.type, sizeof a.type, "%s", type);
    a.index = index;
    a.slot = slot;
    return a;
  };
  // Bases are multiples of 16, one block per port: in[1] starts at 192, out[16] at 112, AUXA-in at
  // 128 and AUXB-out at 336. The blocks do not follow the port numbers, so a base cannot be
  // computed from the index alone.
  EXPECT_EQ(board->getAudioBase(address("in", 1)), 16 * 12);
  EXPECT_EQ(board->getAudioBase(address("out", 16)), 16 * 7);
  EXPECT_EQ(board->getAudioBase(address("AUXA-in", 1)), 128);
  EXPECT_EQ(board->getAudioBase(address("AUXB-out", 1)), 336);
  // Port numbers start at 1, so 0 is as wrong as 17. A negative and a very large number check that
  // neither end is open.
  for (int bad : {0, 17, 19, -3, 1000000}) EXPECT_EQ(board->getAudioBase(address("in", bad)), -1) << bad;
  bool valid = true;
  // Gives 7 + 48 - 17 = 38, inside the run of 16 entries that slot 3 has in the main part. The
  // third argument, 10, does not enter this result.
  EXPECT_EQ(board->GetSDIXptIO(address("out", 1), 10, valid), 7 + 16 * 3 - 17);
  EXPECT_TRUE(valid);
  // Gives 160 + 6 - 2 = 164. This output lies behind the main part of 10 * 16 entries, where a
  // slot has only two places; out[8] below takes the other, 165.
  EXPECT_EQ(board->GetSDIXptIO(address("AUXA-out", 1), 10, valid), 10 * 16 + 2 * 3 - 2);
  // AUXB sits at position 16 of the order (8); out[8] at 7 (17).
  EXPECT_EQ(board->GetSDIXptIO(address("AUXB-out", 1), 10, valid), 8 + 16 * 3 - 17);
  EXPECT_EQ(board->GetSDIXptIO(address("out", 8), 10, valid), 10 * 16 + 2 * 3 - 1);
  // A port that does not exist is reported twice over: by -1 and by clearing `valid`, which the
  // calls above left true.
  EXPECT_EQ(board->GetSDIXptIO(address("out", 17), 10, valid), -1);
  EXPECT_FALSE(valid);
  // Gives 54 + 17 - 7 = 64 for the first input of slot 3.
  EXPECT_EQ(board->getFclInputIndex(address("in", 1), 4), 18 * 3 + 17 - 7);
  EXPECT_EQ(board->getFclInputIndex(address("in", 40), 4), -1);
  // "disconnect" is a valid source with the fixed index 0, so 0 must not be read as an error; only
  // -1 is one.
  EXPECT_EQ(board->getFclInputIndex(address("disconnect", 0), 4), 0);
  EXPECT_EQ(board->mapPortIndex(0), 6);
  EXPECT_EQ(board->mapPortIndex(34), -1);  // no port there
  EXPECT_EQ(board->mapPortIndex(36), -1);
  EXPECT_EQ(board->mapPortIndex(-1), -1);

  // Enabling slot 3 sets bit 11 and no other, so the whole word is 2048.
  board->setAudioMux(5, 3, true);
  EXPECT_EQ(board->muxBits(), 1u << 11);
  EXPECT_TRUE(board->isAudioMuxEnabled(3));
  // A slot number below zero has to come back as disabled; used as a shift count it would be
  // undefined behaviour.
  EXPECT_FALSE(board->isAudioMuxEnabled(-4));
}

// Callers get copies of addresses and streams, change them freely and hand them back through a
// setter. The test also covers loading, where unusable entries are passed over, and collecting,
// which writes the ports in order.
TEST_F(IpBoard, PortSettingsAreHandedOutAsCopies) {
  NetAddress address;
  ASSERT_TRUE(board->getPortNetAddress("port2", address));
  // The default address of port2. toJSON returns an object the caller owns, hence the CJSONPtr
  // around it.
  EXPECT_EQ(jsonToString(CJSONPtr(address.toJSON())),
            R"({"id":"slot3.port2","name":"port2","mode":1,"mac":"0:0:0:0:0:B","ip":"128.0.0.2",)"
            R"("subnet":"255.255.255.0","redundant":0,"error-correction":"disabled"})");
  // An unknown port returns false; the copy of port2's address is still used afterwards.
  EXPECT_FALSE(board->getPortNetAddress("port5", address));
  address.setIp("10.1.1.1");
  // True means the setting changed. The first call reports a change, which shows that setIp on the
  // copy had not reached the board; the second brings the same address again and returns false.
  EXPECT_TRUE(board->setPortNetAddress("port2", address));
  EXPECT_FALSE(board->setPortNetAddress("port2", address));

  // Only one member is given. The others keep their stored values, so port4 shows -5 next to the
  // default -2 and 3 below.
  CJSONPtr loaded(cJSON_Parse(R"({"syncinterval": -5})"));
  EXPECT_EQ(board->loadPortSetting("pluffportptp", "port4", loaded.get()), 0);
  EXPECT_EQ(board->loadPortSetting("pluffportptp", "port9", loaded.get()), -1);
  CJSONPtr ptp(cJSON_CreateArray());
  board->collectPortSettings("pluffportptp", ptp.get());
  EXPECT_EQ(jsonToString(ptp),
            R"([{"id":"slot3.port1","name":"port1","syncinterval":-3,"announceinterval":-2,"announcetimeout":3},)"
            R"({"id":"slot3.port2","name":"port2","syncinterval":-3,"announceinterval":-2,"announcetimeout":3},)"
            R"({"id":"slot3.port3","name":"port3","syncinterval":-3,"announceinterval":-2,"announcetimeout":3},)"
            R"({"id":"slot3.port4","name":"port4","syncinterval":-5,"announceinterval":-2,"announcetimeout":3}])");

  // Streams of the description file come back per port.
  CJSONPtr status(cJSON_Parse(
      R"({"ip_port": [{"name": "port3", "senders": [{"portid": "slot3.out[9].sdi.ch1", "type": 1}]}, {"name": "x"}, 4]})"));
  // The entry named "x" and the bare number 4 match no port. They are ignored and do not turn the
  // result into an error.
  EXPECT_EQ(board->applyPortStatusJSON(status.get()), 0);
  EXPECT_EQ(board->getStreamCount("port3", 1), 1);
  // The copy belongs to the caller and outlives the board's own stream: it is still passed to
  // addStream after the original has been deleted.
  auto copy = board->copyStream("port3", 1, 0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getPortId(), "slot3.out[9].sdi.ch1");
  // An index past the end gives null, which a caller must expect when the list can shrink between
  // counting and copying.
  EXPECT_EQ(board->copyStream("port3", 1, 1), nullptr);
  EXPECT_TRUE(board->deleteStreamByPortId("port3", 1, "slot3.out[9].sdi.ch1"));
  EXPECT_EQ(board->addStream("port9", 1, copy.get()), -1);
}

// The board's link side: reset pulses and the audio status words.
class IpBoardLink : public zorvix::boards::testing::ScriptedBoard {
 protected:
  // Starts the scripted peer with `value` as its source of register contents, then builds the
  // board on the services of that link. A test that looks only at writes passes null.
  void startWith(std::function<uint32_t(const qsliq::Message&)> value) {
    start([](const qsliq::Message&) { return false; }, std::move(value));
    ip = std::make_unique<ZorvixIP>(3, 3, "slot3", 0x60A70001, services, IpBoardOptions{}, quickSettings());
  }
  static IOBSettings quickSettings() { return zorvix::boards::testing::quickBoard(); }
  std::unique_ptr<ZorvixIP> ip;
};

TEST_F(IpBoardLink, AHardRebootPulsesTheSecondProcessorsResetFirst) {
  startWith(nullptr);
  EXPECT_EQ(ip->reboot(true), 0);
  // The first number tells the processors apart, 1 for the second and 0 for the first, and the
  // last is the value written to register 14. Writing 1 and then 0 makes a pulse, and the pulse of
  // one processor is complete before that of the other begins.
  EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 4>>{{1, 0, 14, 1}, {1, 0, 14, 0}, {0, 0, 14, 1}, {0, 0, 14, 0}}));
}

TEST_F(IpBoardLink, AudioStatusWordsCoverTwoPortsEach) {
  // Device 0, block 158: register 8 holds ports 1 and 2, register 9 ports 3
  // and 4; presence there, status six registers on.
  startWith([](const qsliq::Message& m) -> uint32_t {
    // Everything else reads as 0, so a scan that looked at a wrong block or device would find no
    // channels and fail the expectations.
    if (m.header.block != 158 || m.header.device != 0) return 0;
    switch (m.header.addr) {
      case 8: return 0x00030001;   // port 1: ch1; port 2: ch1, ch2
      case 14: return 0x00010001;  // port 1 ch1 signal; port 2 ch1 signal, ch2 silent
      case 9: return 0x00000001;   // port 3: ch1 silent; port 4: nothing
      default: return 0;
    }
  });
  ip->scanAudio("slot3", 3, 0);
  auto signal = [this](const char* port) { return description.getPortStringParam("slot3", port, "audio_signal"); };
  // The name follows from comparing the presence and status halves. Port 1 has 1 and 1, so every
  // present channel has signal: 1. Port 2 has 3 and 1, only some: 2. Port 3 has 1 and 0, none: 0.
  // Port 4 has no channel present at all: 0xFFFF.
  EXPECT_EQ(signal("in[1]"), zorvix::deviceinfo::getAudioSignalName(1));
  EXPECT_EQ(signal("in[2]"), zorvix::deviceinfo::getAudioSignalName(2));
  EXPECT_EQ(signal("in[3]"), zorvix::deviceinfo::getAudioSignalName(0));
  EXPECT_EQ(signal("in[4]"), zorvix::deviceinfo::getAudioSignalName(0xFFFF));
  // The presence parameter is a flag: it is 1 for port 2 although two channels are there.
  EXPECT_EQ(description.getPortIntParam("slot3", "in[2]", "audio_presence"), 1);
  EXPECT_EQ(description.getPortIntParam("slot3", "in[4]", "audio_presence"), 0);
}

// ---- stream commands -----------------------------------------------------------

class IpStreams : public IpBoard {
 protected:
  // Runs the item at `index` of the `items` array on the port.
  int stream(const std::string& port, cJSON* items, int index) {
    // The whole array goes along with the item because a primary looks up its secondary in it, and
    // the board writes the answer back into the items. The item remains owned by the array.
    return board->executeCommand(port, cJSON_GetArrayItem(items, index), items);
  }
  // Returns the member as JSON text, so a string keeps its quotes and "42" can be told from the
  // number 42. A missing member gives "absent", which differs from an empty string.
  static std::string member(const cJSON* item, const char* key) {
    const cJSON* m = cJSON_GetObjectItemCaseSensitive(item, key);
    return m ? jsonToString(m) : "absent";
  }
};

// The primary's command collects its partner from the array and sends both as two streams of one
// session. The secondary's own command then has nothing left to send, yet reports success.
TEST_F(IpStreams, ARedundantPairTravelsAsOneSessionAndBothTakeItsIds) {
  // The stream ids are given in the order in which the streams were sent: 7 is for the primary, 8
  // for the secondary.
  first->setAnswer("add_sender",
                   ProcessorAnswer::reply(R"({"success": true, "session": [{"session-id": 42, "streams": [{"id": 7}, {"id": 8}]}]})"));
  CJSONPtr items(cJSON_Parse(R"([
    {"id": "slot3.port1", "operation": "add", "cmdtype": "sender", "redundant": "primary", "portid": "slot3.out[3]",
     "sessionid": "", "type": 1, "format": "1080i50", "udpport": 5004, "transportip": "239.0.0.1", "rtp_payload": 96,
     "channels": [0]},
    {"id": "slot3.port2", "operation": "add", "cmdtype": "sender", "redundant": "secondary", "portid": "slot3.out[3].b",
     "sessionid": "", "type": 1, "udpport": 5006, "transportip": "239.0.1.1"}])"));
  EXPECT_EQ(stream("port1", items.get(), 0), 1);
  EXPECT_EQ(stream("port2", items.get(), 1), 1);  // travelled with its primary
  const std::vector<std::string> sent = first->payloadsOf("add_sender");
  ASSERT_EQ(sent.size(), 1u);
  // The interface index counts from 0, so port1 is 0 and port2 is 1. The UDP port serves as source
  // and destination. out[3] becomes channel 2, and the secondary, which has no "rtp_payload", gets
  // no "rtp" part. The empty "sessionid" is left out, since the session does not exist yet.
  EXPECT_EQ(sent[0],
            R"([{"name":"slot3.out[3]","streams":[)"
            R"({"name":"slot3.out[3]","udp":{"destination":5004,"source":5004},"ipv4":{"transport":"239.0.0.1"},)"
            R"("rtp":{"payload-type":96},"network-interface-index":0,"redundant-type":"primary"},)"
            R"({"name":"slot3.out[3].b","udp":{"destination":5006,"source":5006},"ipv4":{"transport":"239.0.1.1"},)"
            R"("network-interface-index":1,"redundant-type":"secondary"}],)"
            R"("video":{"format":"1080i50","adaptive_input":{}},"type":"video","channel-list":[2]}])");
  EXPECT_TRUE(second->payloadsOf("add_sender").empty());
  const cJSON* primary = cJSON_GetArrayItem(items.get(), 0);
  const cJSON* secondary = cJSON_GetArrayItem(items.get(), 1);
  // The ids arrive as numbers and are stored as strings, the form in which later commands carry
  // them.
  EXPECT_EQ(member(primary, "sessionid"), "\"42\"");
  EXPECT_EQ(member(primary, "streamid"), "\"7\"");
  EXPECT_EQ(member(secondary, "sessionid"), "\"42\"");
  EXPECT_EQ(member(secondary, "streamid"), "\"8\"");
  EXPECT_EQ(member(primary, "success"), "true");
  EXPECT_EQ(member(secondary, "success"), "true");
}

// An update names the existing session and stream. The item holds these ids as strings, while the
// processor expects numbers, so "42" is sent as 42.
TEST_F(IpStreams, UpdatesCarryNumbersAndSecondariesSendNothing) {
  CJSONPtr items(cJSON_Parse(R"([
    {"id": "slot3.port3", "operation": "set", "cmdtype": "receiver", "redundant": "none", "portid": "slot3.in[9]",
     "sessionid": "42", "streamid": "7", "type": 1, "format": "1080p50", "timing_mode": "sync", "link_offset": 30,
     "udpport": 5004, "transportip": "239.0.0.9", "channels": []},
    {"id": "slot3.port3", "operation": "set", "cmdtype": "receiver", "redundant": "secondary", "portid": "slot3.in[9].b"}])"));
  // The secondary runs first on purpose: if it sent anything, the count of payloads below would be
  // 2.
  EXPECT_EQ(stream("port3", items.get(), 1), 1);
  EXPECT_EQ(stream("port3", items.get(), 0), 1);
  const std::vector<std::string> sent = second->payloadsOf("update_receiver");
  ASSERT_EQ(sent.size(), 1u);
  // port3 is the first port of the second processor, hence interface 0 there, and in[9] is that
  // processor's first input, hence channel 0.
  EXPECT_EQ(sent[0],
            R"({"name":"slot3.in[9]","session-id":42,"streams":[{"name":"slot3.in[9]",)"
            R"("udp":{"destination":5004,"source":5004},"ipv4":{"transport":"239.0.0.9"},"id":7,)"
            R"("network-interface-index":0,"redundant-type":"none"}],"link-offset":30,)"
            R"("video":{"format":"1080p50","timing-mode":"sync"},"type":"video","channel-list":[0]})");
  EXPECT_TRUE(first->requests().empty());
}

// A processor has eight positions, so the port number is first reduced: out[10] is position (10 -
// 1) % 8 = 1. Audio, type 2, has 16 channels per position, which makes channels 0 and 1 into 16
// and 17. The types 1 and 3 use the position itself and ignore "channels": in[9] gives 0, out[8]
// gives 7. Without a number in the port id the list stays empty.
TEST_F(IpStreams, ChannelListsFollowThePortNumberAndTheSignalType) {
  struct Case {
    const char* portId;
    int type;
    const char* channels;
    const char* list;
  } cases[] = {
      {"slot3.out[10]", 2, "[0, 1]", "[16,17]"},
      {"slot3.in[9]", 1, "[4]", "[0]"},
      {"slot3.out[8]", 3, "[]", "[7]"},
      {"slot3.out", 2, "[0]", "[]"},
  };
  for (const Case& c : cases) {
    CJSONPtr item(cJSON_Parse((std::string(R"({"id": "slot3.port1", "cmdtype": "sender", "portid": ")") + c.portId +
                               "\", \"type\": " + std::to_string(c.type) + ", \"channels\": " + c.channels + "}")
                                  .c_str()));
    CJSONPtr session(cJSON_CreateObject());
    board->translatePluffStreamCmd(item.get(), nullptr, session.get());
    EXPECT_EQ(member(session.get(), "channel-list"), c.list) << c.portId;
  }
}

// A delete aims at the stream being gone. If the processor does not know the session, that is
// already so, and the board drops its own copy and reports 1.
TEST_F(IpStreams, DeletesOfUnknownSessionsRemoveTheLocalCopy) {
  LogCapture log;
  ZorvixSender local;
  local.setPortId("slot3.out[1]");
  local.setSessionId("42");
  // The port needs a local stream with the session id of the command, or there would be nothing to
  // see removed.
  ASSERT_EQ(board->addStream("port2", ZorvixIOStream::kSender, &local), 0);
  CJSONPtr items(cJSON_Parse(R"([
    {"id": "slot3.port2", "operation": "delete", "cmdtype": "sender", "redundant": "none", "portid": "slot3.out[1]",
     "sessionid": "42"},
    {"id": "slot3.port2", "operation": "delete", "cmdtype": "sender", "redundant": "none", "portid": "x", "sessionid": ""}])"));
  // Without a session id the stream never reached the processor. The delete counts as done and
  // sends no request.
  EXPECT_EQ(stream("port2", items.get(), 1), 1);
  EXPECT_TRUE(first->requests().empty());
  first->setAnswer("session_remove",
                   ProcessorAnswer::reply(R"({"success": false, "error_string": "not found", "error": -16})"));
  EXPECT_EQ(stream("port2", items.get(), 0), 1);
  EXPECT_EQ(first->payloadsOf("session_remove"), (std::vector<std::string>{R"({"id":42})"}));
  EXPECT_EQ(board->getStreamCount("port2", ZorvixIOStream::kSender), 0);
  EXPECT_TRUE(log.contains("Removed stream with Session ID: 42 that was not present on SOC"));
  const cJSON* item = cJSON_GetArrayItem(items.get(), 0);
  // The item still shows what the processor answered, although the command as a whole returned 1.
  EXPECT_EQ(member(item, "error"), "-16");
  EXPECT_EQ(member(item, "success"), "false");
}

// When an add is refused, the item is the only place where the caller finds the reason, so each
// part of the answer has to reach it.
TEST_F(IpStreams, ARefusedAddWritesTheProcessorsErrorIntoTheItem) {
  first->setAnswer("add_receiver", ProcessorAnswer::reply(
                                       R"({"success": false, "error_string": "no room", "error": -3, "auxmsg": ["a", "b"]})"));
  CJSONPtr items(cJSON_Parse(R"([
    {"id": "slot3.port1", "operation": "add", "cmdtype": "receiver", "redundant": "none", "portid": "slot3.in[1]",
     "type": 2, "codec": "L24", "link-offset": 5, "channels": [0]}])"));
  EXPECT_EQ(stream("port1", items.get(), 0), 0);
  const cJSON* item = cJSON_GetArrayItem(items.get(), 0);
  EXPECT_EQ(member(item, "success"), "false");
  EXPECT_EQ(member(item, "error_string"), "\"no room\"");
  EXPECT_EQ(member(item, "error_code"), "-3");
  // The list is joined into one string with a comma and a line break after each entry, the last
  // one included.
  EXPECT_EQ(member(item, "auxmsg"), "\"a,\\nb,\\n\"");
  // No session came into being, so no id may be written; a later delete would otherwise ask for a
  // session that does not exist.
  EXPECT_EQ(member(item, "sessionid"), "absent");
  ASSERT_EQ(first->payloadsOf("add_receiver").size(), 1u);
  // The offset is given as "link-offset" here and as "link_offset" in the update test; both
  // spellings are read.
  EXPECT_NE(first->payloadsOf("add_receiver")[0].find(R"("link-offset":5,"audio":{"codec":"L24"},"type":"audio")"),
            std::string::npos);
}

// Rebuilds all sessions of one processor from the board's lists. The three senders need only two
// requests, because the redundant pair travels as one, and the new ids replace the old ones in the
// lists.
TEST_F(IpStreams, ARestoreSendsEveryStreamOfTheProcessorAgainInItsOrder) {
  first->setAnswer("add_sender",
                   ProcessorAnswer::reply(R"({"success": true, "session": [{"session-id": 50, "streams": [{"id": 1}, {"id": 2}]}]})"));
  first->setAnswer("add_receiver",
                   ProcessorAnswer::reply(R"({"success": true, "session": [{"session-id": 60, "streams": [{"id": 3}]}]})"));
  // Puts a stream straight into the board's list without a command. `s` is destroyed at the end of
  // each call, so the board has to hold a copy of its own.
  auto add = [&](const char* port, int direction, const char* name, const char* session, const char* redundant) {
    auto s = makeIOStream(direction);
    s->setPortId(name);
    s->setName(name);
    s->setSessionId(session);
    s->setRedundant(redundant);
    board->addStream(port, direction, s.get());
  };
  add("port1", ZorvixIOStream::kSender, "slot3.out[1]", "9", "primary");
  add("port2", ZorvixIOStream::kSender, "slot3.out[1].b", "9", "secondary");
  add("port2", ZorvixIOStream::kSender, "slot3.out[2]", "10", "none");
  add("port1", ZorvixIOStream::kReceiver, "slot3.in[1]", "11", "none");
  board->restoreStreams(0);
  const std::vector<std::string> senders = first->payloadsOf("add_sender");
  ASSERT_EQ(senders.size(), 2u);
  // Port 2's own senders first, then port 1's with its partner on port 2.
  EXPECT_NE(senders[0].find(R"("name":"slot3.out[2]","session-id":10,)"), std::string::npos) << senders[0];
  // The primary on interface 0 is directly followed by its partner, so the processor gets them as
  // one session.
  EXPECT_NE(senders[1].find(R"("network-interface-index":0},{"name":"slot3.out[1].b")"), std::string::npos)
      << senders[1];
  ASSERT_EQ(first->payloadsOf("add_receiver").size(), 1u);
  // The first sender on port2 is the secondary, out[1].b. As second stream of its session it takes
  // the second id of the answer, 2.
  auto copy = board->copyStream("port2", ZorvixIOStream::kSender, 0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getSessionId(), "50");
  EXPECT_EQ(copy->getStreamId(), "2");
  EXPECT_TRUE(second->requests().empty());
}

// ---- the poll cycle --------------------------------------------------------------

class IpPoll : public IpStreams {
 protected:
  // The base class has already built a board without these callbacks, so it is replaced once the
  // options are complete.
  IpPoll() {
    options.streamListChanged = [this](cJSON* object) {
      // The callback receives ownership of the object; the CJSONPtr frees it after it has been
      // turned into text.
      CJSONPtr owned(object);
      std::lock_guard<std::mutex> lock(mutex);
      lists.push_back(jsonToString(owned));
    };
    options.scheduleSave = [this] { ++saves; };
    // This value turns up as "frameslots.2" in the announced object ids.
    options.slotIndex = [](const std::string&) { return 2; };
    // Time comes from a counter that the tests move by hand, so alarms can age without waiting.
    options.alarmClock = [this] { return clock.load(); };
    options.streamChanged = [this](const std::string& slot, const std::string& port, const ZorvixIOStream& stream) {
      std::lock_guard<std::mutex> lock(mutex);
      alarmChanges.push_back(slot + "." + port + " " + stream.getSessionId() + " " + stream.getAlarm().description());
    };
    // The old board is destroyed first. The assignment alone would build the new one while the old
    // one still used the same services.
    board.reset();
    board = std::make_unique<ZorvixIP>(5, 3, "slot3", 0x60A70001, BoardServices{&description, nullptr, &sink, nullptr},
                                       options);
  }
  // Sets the two answers on which readiness depends: a locked clock, and whether the startup
  // configuration has been applied.
  void locked(FakeProcessor& p, bool startupApplied) {
    p.setAnswer("get_system_clock_info",
                ProcessorAnswer::reply(R"({"success": true, "status": {"system": {"string": "LOCKED"}}})"));
    p.setAnswer("get_user_notifications",
                ProcessorAnswer::reply(std::string(R"({"success": true, "notifications": {"startup-applied": )") +
                                       (startupApplied ? "true" : "false") + "}}"));
  }
  std::pair<int, std::string> status(const char* port) {
    // Starts at -1, which is neither ready (0) nor not ready (1), so a call that writes nothing is
    // noticed.
    int s = -1;
    std::string text;
    board->getPortStatus(port, s, text);
    return {s, text};
  }
  std::vector<std::string> lists;
  int saves = 0;
  std::atomic<int64_t> clock{1000};
  std::vector<std::string> alarmChanges;  // "<slot>.<port> <session> <alarm description>"
};

// Goes through the states of a processor: locked but not started, ready, and silent. The restore
// of the streams belongs to the step into readiness, not to each poll, or every cycle would create
// the sessions anew.
TEST_F(IpPoll, AProcessorIsReadyOnceLockedAndStartedAndThenItsStreamsComeBackOnce) {
  ZorvixSender local;
  local.setPortId("slot3.out[1]");
  local.setName("slot3.out[1]");
  board->addStream("port1", ZorvixIOStream::kSender, &local);
  locked(*first, false);
  board->pollProcessor(0);
  // A locked clock alone is not enough. Until the startup configuration is applied the status
  // stays 1 and no stream is sent.
  EXPECT_EQ(status("port1"), std::make_pair(1, std::string("STARTUP CONFIG INIT")));
  EXPECT_TRUE(first->payloadsOf("add_sender").empty());
  EXPECT_EQ(first->payloadsOf("ptp_set_parameter").size(), 1u);  // the system PTP, once per start

  locked(*first, true);
  board->pollProcessor(0);
  // The status of the processor applies to both its ports; port1 was checked before, port2 here.
  EXPECT_EQ(status("port2"), std::make_pair(0, std::string("LOCKED")));
  board->pollProcessor(0);
  EXPECT_EQ(first->payloadsOf("add_sender").size(), 1u);
  // Three polls, but only two questions: once the processor is ready, the notifications are no
  // longer asked for.
  EXPECT_EQ(first->payloadsOf("get_user_notifications").size(), 2u);
  // The sessions are fetched by the two polls that found the processor ready, not by the first.
  EXPECT_EQ(first->payloadsOf("get_list_created_sessions").size(), 2u);

  // No answer: not ready, and the stored parameters and PTP are asked again.
  first->setAnswer("get_system_clock_info", ProcessorAnswer::refuse());
  board->pollProcessor(0);
  EXPECT_EQ(status("port1"), std::make_pair(1, std::string("NO RESPONSE")));
  board->pollProcessor(0);
  // The second request for the PTP comes from losing the processor. The ready polls in between
  // added none.
  EXPECT_EQ(first->payloadsOf("ptp_set_parameter").size(), 2u);
  EXPECT_EQ(first->payloadsOf("sysmgr_get_stored_parameters").size(), 2u);
}

// What the processor reports is taken over into the port lists. Direction and interface select the
// list, "destination" being receivers and "source" senders, and the channel ids are turned back
// into a port id.
TEST_F(IpPoll, ReportedSessionsBecomeTheStreamsOfTheirPorts) {
  locked(*second, true);
  second->setAnswer("get_list_created_sessions", ProcessorAnswer::reply(R"({"success": true, "list": [
    {"direction": "destination", "id": 77, "type": "video", "video": {"format": "1080p50", "timing-mode": "sync"},
     "link-offset": 10, "channel-list": [{"id": 3}],
     "streams": [{"network-interface-index": 1, "redundant-type": "none", "udp": {"destination": 5004},
                  "ipv4": {"transport": "239.1.1.1"}, "rtp": {"payload-type": 96}, "id": 4}]}]})"));
  board->pollProcessor(1);
  auto receiver = board->copyStream("port4", ZorvixIOStream::kReceiver, 0);
  ASSERT_TRUE(receiver);
  // Interface 1 of the second processor is port4. Channel 3 is its fourth input, and with the
  // eight inputs of the first processor before it that makes 8 + 3 + 1 = 12.
  EXPECT_EQ(receiver->getPortId(), "slot3.in[12].sdi.ch1");
  EXPECT_EQ(receiver->getSessionId(), "77");
  EXPECT_EQ(receiver->getStreamId(), "4");
  EXPECT_EQ(receiver->getLinkOffset(), 10);
  EXPECT_EQ(saves, 1);
  ASSERT_EQ(lists.size(), 2u);
  // The 3 is port4 counted from 0, while the 2 comes from the slotIndex callback.
  EXPECT_NE(lists[0].find(R"("oid":"params.frameslots.2.ip_port.3.receivers","oidParam":"receivers","id":"slot3.port4")"),
            std::string::npos)
      << lists[0];
  EXPECT_NE(lists[0].find(R"("operation":"query","success":true)"), std::string::npos) << lists[0];

  // The same report again changes nothing and announces nothing.
  board->pollProcessor(1);
  EXPECT_EQ(lists.size(), 2u);

  // Audio ids 18 and 19 on the first processor: position 2, channels 2 and 3.
  LogCapture log;
  locked(*first, true);
  first->setAnswer("get_list_created_sessions", ProcessorAnswer::reply(R"({"success": true, "list": [
    {"direction": "source", "id": 5, "type": "audio", "audio": {"codec": "L24"}, "channel-list": [{"id": 18}, {"id": 19}],
     "streams": [{"network-interface-index": 0, "udp": {"destination": 5006}, "id": 1}]},
    {"direction": "source", "id": 6, "type": "video", "video": {"format": "1080i50"}, "channel-list": [{"id": 0}],
     "streams": [{"network-interface-index": 0, "id": 2}]}]})"));
  board->pollProcessor(0);
  auto audio = board->copyStream("port1", ZorvixIOStream::kSender, 0);
  ASSERT_TRUE(audio);
  // 18 is 16 + 2, so the position is the second and the first channel is 2. The port id counts
  // channels from 1 and therefore ends in ch3.
  EXPECT_EQ(audio->getPortId(), "slot3.out[2].audio.ch3");
  EXPECT_EQ(audio->getChannels(), (std::vector<int>{2, 3}));
  auto video = board->copyStream("port1", ZorvixIOStream::kSender, 1);
  ASSERT_TRUE(video);
  // This session has no "adaptive_input", so there is no latency to take over: the value stays 0
  // and a message is logged.
  EXPECT_EQ(video->getAdaptiveInputLatency(), 0);
  EXPECT_TRUE(log.contains("for Adaptive Sender Latency is out of the expected range (0-127)"));
}

// While a command is in progress, the session report may not yet match the lists. The board then
// skips the reconciliation but still asks for the clock, so that a lost processor is noticed.
TEST_F(IpPoll, ABusyProcessorKeepsItsClockPolledButNotItsSessions) {
  locked(*first, true);
  board->pollProcessor(0);
  EXPECT_EQ(first->payloadsOf("get_list_created_sessions").size(), 1u);
  CJSONPtr items(cJSON_Parse(R"([{"id": "slot3.port1", "operation": "delete", "redundant": "none", "sessionid": ""}])"));
  // The empty session id means that no request is sent; the command marks the processor busy
  // nevertheless.
  board->executeCommand("port1", cJSON_GetArrayItem(items.get(), 0), items.get());  // marks it busy
  board->pollProcessor(0);
  EXPECT_EQ(first->payloadsOf("get_system_clock_info").size(), 2u);
  EXPECT_EQ(first->payloadsOf("get_list_created_sessions").size(), 1u);
  board->clearBusyFlags();
  board->pollProcessor(0);
  EXPECT_EQ(first->payloadsOf("get_list_created_sessions").size(), 2u);
}

// An alarm's age runs from the last report, not from the first, and it may reach 30 seconds before
// the alarm is removed. Polling renews alarms, and expireAlarms is what removes them.
TEST_F(IpPoll, AnAlarmStaysWhileReportedAndExpiresWhenNoLongerReported) {
  locked(*first, true);
  first->setAnswer("get_list_created_sessions", ProcessorAnswer::reply(R"({"success": true, "list": [
    {"direction": "source", "id": 5, "type": "video", "video": {"format": "1080p50", "adaptive_input": {"latency": 1}},
     "channel-list": [{"id": 0}], "streams": [{"network-interface-index": 0, "id": 1}]}]})"));
  first->setAnswer("get_session_status", ProcessorAnswer::reply(R"({"success": true, "list": [{"id": 5, "alarms": [
    {"level": "error", "description": "packet loss", "severity": "major"}]}]})"));
  auto alarmOfStream = [this] {
    auto stream = board->copyStream("port1", ZorvixIOStream::kSender, 0);
    return stream ? stream->getAlarm().description() : std::string("no stream");
  };
  board->pollProcessor(0);
  EXPECT_EQ(alarmOfStream(), "packet loss");
  // Reported again 20 s later: its age starts again, so 40 s after the
  // first report it is still there.
  clock = 1020;
  board->pollProcessor(0);
  clock = 1040;
  // Counted from the renewal at 1020 the alarm is 20 seconds old; from the first report at 1000 it
  // would be 40 and gone.
  board->expireAlarms();
  EXPECT_EQ(alarmOfStream(), "packet loss");

  // No longer reported: 31 s after the last report it goes, and the
  // stream's alarm is cleared and announced.
  first->setAnswer("get_session_status", ProcessorAnswer::reply(R"({"success": true, "list": []})"));
  board->pollProcessor(0);
  clock = 1050;
  // 1050 - 1020 is exactly 30, which is still within the limit; 1051 is the first second beyond
  // it.
  board->expireAlarms();
  EXPECT_EQ(alarmOfStream(), "packet loss");
  clock = 1051;
  board->expireAlarms();
  EXPECT_EQ(alarmOfStream(), "");
  // Taken only after the last call to the board, because the streamChanged callback locks the same
  // mutex on its way.
  std::lock_guard<std::mutex> lock(mutex);
  // Two entries only: the repeated report at 1020 was not announced again. The second ends in a
  // space because the cleared alarm has an empty description.
  EXPECT_EQ(alarmChanges, (std::vector<std::string>{"slot3.port1 5 packet loss", "slot3.port1 5 "}));
}

// Stream commands and the description's list operations on one thread,
// while the poll thread's steps reconcile the lists and expire the alarms
// of the sessions as they come and go on another, and a reader takes
// copies: nothing is used after it is freed (the sanitizer build), and in
// the end the port holds what the processor holds.
TEST_F(IpPoll, StreamCommandsDuringReconciliationsAndAlarmExpiry) {
  first->keepState();
  // Alarms are prepared for more sessions than the 40 the test creates, so each new session has
  // one from the start.
  for (long session = 1; session <= 200; ++session) {
    first->setAlarms(session, R"([{"level": "error", "description": "loss", "severity": "major"}])");
  }
  board.reset();
  // With a maximum age of 0 an alarm expires as soon as the clock has moved on, which keeps the
  // expiry busy in every cycle of the poll thread.
  options.alarmMaximumAge = std::chrono::seconds(0);
  board = std::make_unique<ZorvixIP>(5, 3, "slot3", 0x60A70001, BoardServices{&description, nullptr, &sink, nullptr},
                                     options);
  // Ready before the first stream: a restore at readiness would add the
  // streams of the moment again, under new session ids.
  board->pollProcessor(0);
  // Sessions are asked only of a ready processor, so this one request shows that readiness was
  // reached before the threads start.
  ASSERT_EQ(first->payloadsOf("get_list_created_sessions").size(), 1u);
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done) {
      board->pollProcessor(0);
      ++clock;
      board->expireAlarms();
    }
  });
  std::thread reader([&] {
    std::string key;
    while (!done) {
      for (int i = 0; i < board->getStreamCount("port1", ZorvixIOStream::kSender); ++i) {
        // A stream may vanish between the count and this call; copyStream then returns null, and
        // the result is dropped anyway.
        board->copyStream("port1", ZorvixIOStream::kSender, i);
      }
      board->findStreamBySession("1", key);
    }
  });
  // Stops and joins both threads on every way out. A failed ASSERT returns from the test early,
  // and destroying a thread that is still joinable would end the program. The flag must be set
  // before the joins, or the loops would never finish.
  struct JoinAtEnd {
    std::atomic<bool>& done;
    std::thread& poller;
    std::thread& reader;
    ~JoinAtEnd() {
      done = true;
      poller.join();
      reader.join();
    }
  };
  {
  // The surrounding block ends before the final poll, so from there on the test is alone with the
  // board.
  const JoinAtEnd join{done, poller, reader};
  // Each round adds a stream and, but for the last four, deletes it again.
  for (int round = 0; round < 40; ++round) {
    // Cycles through out[1] to out[4]. The last four rounds, 36 to 39, use each of them once, so
    // the remaining streams have different port ids.
    const std::string portId = "slot3.out[" + std::to_string(round % 4 + 1) + "].sdi.ch1";
    CJSONPtr items(cJSON_Parse((R"([{"id": "slot3.port1", "operation": "add", "cmdtype": "sender", "redundant": "none",)"
                                R"( "type": 1, "channels": [0], "portid": ")" + portId + R"("}])").c_str()));
    cJSON* item = cJSON_GetArrayItem(items.get(), 0);
    ASSERT_EQ(board->executeCommand("port1", item, items.get()), 1);
    const cJSON* session = cJSON_GetObjectItemCaseSensitive(item, "sessionid");
    // Must be a string before `valuestring` is used below.
    ASSERT_TRUE(cJSON_IsString(session)) << jsonToString(item);
    ZorvixSender added;
    added.setPortId(portId);
    added.setName(portId);
    added.setSessionId(session->valuestring);
    // The local list is brought up to date before the busy flags are cleared. Until then a poll
    // leaves the sessions alone and cannot meet a half finished change.
    board->addStream("port1", ZorvixIOStream::kSender, &added);
    board->clearBusyFlags();
    if (round < 36) {
      // The same item serves for the delete, since it now holds the session id from the add. cJSON
      // takes ownership of the new string and frees the old one.
      cJSON_ReplaceItemInObjectCaseSensitive(item, "operation", cJSON_CreateString("delete"));
      ASSERT_EQ(board->executeCommand("port1", item, items.get()), 1);
      board->deleteStreamByPortId("port1", ZorvixIOStream::kSender, portId);
      board->clearBusyFlags();
    }
  }
  }
  // One last reconciliation without competing threads brings the list in line with the processor.
  board->pollProcessor(0);
  std::set<std::string> sessions;
  for (int i = 0; i < board->getStreamCount("port1", ZorvixIOStream::kSender); ++i) {
    // With the other threads joined, the list cannot change between the count and the copy, so the
    // copy is used without a check.
    sessions.insert(board->copyStream("port1", ZorvixIOStream::kSender, i)->getSessionId());
  }
  // The 40 adds are numbered from 1, and the first 36 were deleted. Any other id here would be a
  // stream lost, left over or restored under a new session.
  EXPECT_EQ(sessions, (std::set<std::string>{"37", "38", "39", "40"}));
}

}  // namespace
