// The IP board's streams, PTP, network and Ember+ settings as the executor
// hands them to the description, and what the description announces.
#include <gtest/gtest.h>

#include "zorvixrouter/deviceinfo/tests/DescriptionFixture.h"
#include "zorvixrouter/deviceinfo/tests/IpStreamTable.h"

namespace zorvix::deviceinfo::testing {
namespace {

using testkit::LogCapture;

// Sets up an FR1 frame with an IP board in slot 1. The simulated frame holds the port lists, PTP
// settings and addresses, so tests can look there for what a request did and at the owner for what
// was announced.
class IpSettings : public Description {
 protected:
  void SetUp() override {
    startFrame(sim::FrameKind::kFR1);
    frame.boards = {{1, ipBoard()}};
    buildFromHardware();
  }

  // A stream request on slot1.port2 with the elements given.
  bool streams(const std::string& list, const std::string& data) {
    // The handler takes the inner object directly, without the "deviceSlot" wrapper that the
    // notifications carry. The id here names the port for the whole request, and each element in
    // `data` repeats its own.
    CJSONPtr request(cJSON_Parse(("{\"id\": \"slot1.port2\", \"oidParam\": \"" + list + "\", \"data\": " + data + "}")
                                     .c_str()));
    EXPECT_TRUE(request) << data;
    return info->handleSETPluffIOStreams(request.get());
  }
  // Indexing the map creates an empty list for a port that has none, so a count of 0 covers both
  // cases. Direction 2 holds the receivers.
  size_t count(int direction) { return frame.streams[{"slot1.port2", direction}].size(); }
  const boards::ZorvixIOStream& stream(int direction, size_t i) {
    // at() throws for a missing stream instead of reading past the end, so check count() first.
    return *frame.streams[{"slot1.port2", direction}].at(i);
  }

  // Returns a new change for each request, so nothing carries over from an earlier one.
  DeviceChange settings(const std::string& item, bool apply = true) {
    CJSONPtr parsed(cJSON_Parse(item.c_str()));
    EXPECT_TRUE(parsed) << item;
    DeviceChange change;
    info->handleSETDevicePluffSystem(parsed.get(), change, apply);
    return change;
  }
};

TEST_F(IpSettings, StreamRequestsChangeThePortListsAndAreEchoed) { expectStreamTable(*info, frame, owner); }

TEST_F(IpSettings, StreamElementsOutsideTheirFormAreSkipped) {
  LogCapture log;
  // The first three elements lack id, operation or portid. The next two have an id with too few or
  // too many parts, and the last names an unknown operation.
  struct Case {
    const char* element;
  } cases[] = {
      {"{\"operation\": \"add\", \"portid\": \"p\", \"success\": true}"},
      {"{\"id\": \"slot1.port2\", \"portid\": \"p\", \"success\": true}"},
      {"{\"id\": \"slot1.port2\", \"operation\": \"add\", \"success\": true}"},
      {"{\"id\": \"slot1\", \"operation\": \"add\", \"portid\": \"p\", \"success\": true}"},
      {"{\"id\": \"slot1.port2.x\", \"operation\": \"add\", \"portid\": \"p\", \"success\": true}"},
      {"{\"id\": \"slot1.port2\", \"operation\": \"rename\", \"portid\": \"p\", \"success\": true}"},
  };
  for (const Case& c : cases) {
    // A skipped element doesn't fail the request: the handler still returns true, and the count
    // has to show that nothing was added.
    EXPECT_TRUE(streams("receivers", std::string("[") + c.element + "]")) << c.element;
    EXPECT_EQ(count(2), 0u) << c.element;
  }
  // Numbers that do not fit their field are skipped, the rest applied.
  EXPECT_TRUE(streams("receivers",
                      "[{\"id\": \"slot1.port2\", \"operation\": \"add\", \"portid\": \"p\", \"success\": true,"
                      "  \"udpport\": 1e300, \"rtp_payload\": 96.5, \"link_offset\": 20, \"channels\": [0, -1, 2]}]"));
  ASSERT_EQ(count(2), 1u);
  // 1e300 and 96.5 are dropped, so the port and payload keep the values of a new stream, 0 and 98.
  // The valid offset 20 is still applied, and of the channels 0, -1 and 2 just the negative one is
  // left out.
  EXPECT_EQ(stream(2, 0).getUDPPort(), 0);
  EXPECT_EQ(stream(2, 0).getRTPPayload(), 98);
  EXPECT_EQ(stream(2, 0).getLinkOffset(), 20);
  EXPECT_EQ(stream(2, 0).getChannels(), (std::vector<int>{0, 2}));
  EXPECT_TRUE(log.contains("\"udpport\" is not a whole number"));
  // A request without an id is turned down as a whole, in contrast to the faulty elements above.
  EXPECT_FALSE(info->handleSETPluffIOStreams(CJSONPtr(cJSON_Parse("{\"oidParam\": \"senders\"}")).get()));
}

TEST_F(IpSettings, SettingsItemsChangeTheFrameAndAnnounceIt) {
  LogCapture log;
  // Starts away from 9095 so that the reset is visible: a pluffsystem item without a port sets
  // 9095 and announces it.
  frame.emberPort = 9100;
  DeviceChange c = settings("{\"oid\": \"params.pluffsystem\", \"data\": {}}");
  EXPECT_EQ(frame.emberPort, 9095u);
  EXPECT_EQ(c.changedIds, (std::vector<std::string>{"pluffsystem"}));
  ASSERT_EQ(owner.sent().size(), 1u);
  EXPECT_EQ(owner.sent()[0], "{\"deviceInfo\":{\"oid\":\"params.pluffsystem\",\"data\":{\"emberport\":9095}}}");

  // Without "override": the defaults, no custom PTP.
  frame.systemPtp.setTimingDomain(5);
  // Domain 5 and custom PTP are set beforehand to prove that an item without "override" puts back
  // domain 127 and clears the custom flag, instead of leaving them alone.
  frame.systemPtp.setCustomPTP(true);
  c = settings("{\"oid\": \"params.pluffptp\", \"data\": {}}");
  // The missing profile is logged but doesn't stop the request; profile 2 is announced.
  EXPECT_TRUE(log.contains("Unable to determine \"timingprofile\""));
  EXPECT_EQ(owner.sent().back(),
            "{\"deviceInfo\":{\"oid\":\"params.pluffptp\",\"data\":{\"timingslave\":1,\"timingcustomptp\":0,"
            "\"timingprofile\":2,\"timingdomain\":127,\"timingpriority1\":128,\"timingpriority2\":128}}}");
  EXPECT_TRUE(log.contains("WRITE FILE REQUEST - GUI System PTP"));

  // An override with a port element: the system's settings, then the port's.
  const size_t before = owner.sent().size();
  c = settings(
      "{\"oid\": \"params.pluffptp\", \"data\": {\"timingprofile\": 1, \"override\": {\"timingslave\": 0,"
      " \"timingdomain\": 3, \"timingpriority1\": 10, \"timingpriority2\": 20, \"port\": [{\"id\": \"slot1.port3\","
      " \"name\": \"port3\", \"syncinterval\": -4, \"announceinterval\": -1, \"announcetimeout\": 4}]}}}");
  const std::vector<std::string> sent = owner.sent();
  // One request leads to two messages, system first and port second.
  ASSERT_EQ(sent.size(), before + 2);
  // "timingcustomptp" turns to 1 because an override was given; the request has no such member.
  EXPECT_EQ(sent[before],
            "{\"deviceInfo\":{\"oid\":\"params.pluffptp\",\"data\":{\"timingslave\":0,\"timingcustomptp\":1,"
            "\"timingprofile\":1,\"timingdomain\":3,\"timingpriority1\":10,\"timingpriority2\":20}}}");
  EXPECT_EQ(sent[before + 1],
            "{\"deviceInfo\":{\"oid\":\"params.pluffportptp\",\"data\":{\"id\":\"slot1.port3\",\"name\":\"port3\","
            "\"syncinterval\":-4,\"announceinterval\":-1,\"announcetimeout\":4}}}");
  // The system change is listed by its key and the port change by its port id, in the order they
  // were applied.
  EXPECT_EQ(c.changedIds, (std::vector<std::string>{"pluffptp", "slot1.port3"}));
  EXPECT_TRUE(log.contains("WRITE FILE REQUEST - GUI Port PTP"));

  // "pluffportptp" on its own is not a request the description takes.
  c = settings("{\"oid\": \"params.pluffportptp\", \"data\": {\"id\": \"slot1.port1\"}}");
  // Although the port settings are announced under this oid, they can be set only inside the
  // override of a pluffptp item.
  EXPECT_TRUE(log.contains("OID provided is not supported: pluffportptp"));
  EXPECT_FALSE(c.changed);
}

TEST_F(IpSettings, NetworkItemsTakeNoErrorCorrectionAndNeedAnId) {
  const size_t before = owner.sent().size();
  // Without an id there is no port to apply the address to, so nothing is changed or announced.
  DeviceChange c = settings("{\"oid\": \"params.pluffnet\", \"data\": {\"mode\": 0, \"ip\": \"10.0.0.2\"}}");
  EXPECT_FALSE(c.changed);
  EXPECT_EQ(owner.sent().size(), before);

  c = settings(
      "{\"oid\": \"params.pluffnet\", \"data\": {\"id\": \"slot1.port2\", \"name\": \"port2\", \"mode\": 0,"
      " \"ip\": \"10.0.0.2\", \"subnet\": \"255.0.0.0\", \"redundant\": 1, \"error-correction\": \"fec\"}}");
  EXPECT_TRUE(c.changed);
  // The request asks for "fec", but "disabled" is stored, and the announcement shows the stored
  // value. An interface that trusted its own request would display the wrong setting.
  EXPECT_EQ(frame.netAddresses["slot1.port2"].getErrorCorrection(), "disabled");
  EXPECT_EQ(owner.sent().back(),
            "{\"deviceInfo\":{\"oid\":\"params.pluffnet\",\"data\":{\"id\":\"slot1.port2\",\"name\":\"port2\","
            "\"mode\":0,\"mac\":\"\",\"ip\":\"10.0.0.2\",\"subnet\":\"255.0.0.0\",\"redundant\":1,"
            "\"error-correction\":\"disabled\"}}}");

  // Refused by the board: nothing changed, nothing announced.
  frame.acceptNet = false;
  const size_t after = owner.sent().size();
  c = settings("{\"oid\": \"params.pluffnet\", \"data\": {\"id\": \"slot1.port2\", \"mode\": 1}}");
  EXPECT_FALSE(c.changed);
  EXPECT_EQ(owner.sent().size(), after);
}

TEST_F(IpSettings, StreamAndStatusNotificationsCarryTheirMembersInOrder) {
  boards::ZorvixReceiver receiver;
  receiver.setPortId("slot1.in[1]");
  receiver.setName("r1");
  receiver.setTimingMode("sync");
  receiver.setLinkOffset(40);
  // The slot and port arguments decide where the message is addressed, not the stream's own port
  // id. Paths count from 0, so slot1 and port2 become frameslots.0.ip_port.1, while the id keeps
  // the names.
  info->notifyIpStreamChange("slot1", "port2", receiver);
  boards::ZorvixSender sender;
  sender.setPortId("slot1.out[1]");
  sender.setSignalType(1);
  // Given as b, a and expected as a, b: the ranges are announced in sorted order, not in the order
  // they were set.
  sender.setAdaptiveInputRanges({"b", "a"});
  sender.setAdaptiveInputLatency(3);
  sender.setChannels({0});
  info->notifyIpStreamChange("slot1", "port2", sender);
  // Status 0 is announced as ptp_lock 1 and status 3 as ptp_lock 0, so the number must not be
  // passed through as it is. The text goes out unchanged as ptp_lock_ui.
  info->notifyIpPortStatus("slot1", "port4", 0, "LOCKED");
  info->notifyIpPortStatus("slot1", "port4", 3, "NO RESPONSE");

  const std::vector<std::string> sent = owner.sent();
  ASSERT_EQ(sent.size(), 4u);
  // Compared in full to fix the order of the members and the values of fields that were never set,
  // such as payload 98 and redundant "none".
  EXPECT_EQ(sent[0],
            "{\"deviceSlot\":{\"oid\":\"params.frameslots.0.ip_port.1.receivers\",\"oidParam\":\"receivers\","
            "\"id\":\"slot1.port2\",\"data\":[{\"portid\":\"slot1.in[1]\",\"name\":\"r1\",\"format\":\"\","
            "\"codec\":\"\",\"transportip\":\"\",\"udpport\":0,\"rtp_payload\":98,\"enable\":true,"
            "\"timing_mode\":\"sync\",\"link_offset\":40,\"sessionid\":\"\",\"streamid\":\"\",\"redundant\":\"none\","
            "\"remote-id\":\"\",\"operation\":\"set\",\"success\":true,"
            "\"oid\":\"params.frameslots.0.ip_port.1.receivers\",\"id\":\"slot1.port2\",\"oidParam\":\"receivers\","
            "\"alarmseverity\":\"\",\"alarmdescription\":\"\",\"channels\":[]}]}}");
  EXPECT_NE(sent[1].find("\"type\":1,"), std::string::npos) << sent[1];
  EXPECT_NE(sent[1].find("\"enable\":true,\"adaptive_input_ranges\":[\"a\",\"b\"],\"adaptive_input_latency\":3,"
                         "\"sessionid\""),
            std::string::npos)
      << sent[1];
  // timing_mode belongs to receivers; a sender has the two adaptive input members in that place.
  EXPECT_EQ(sent[1].find("timing_mode"), std::string::npos);
  EXPECT_EQ(sent[2],
            "{\"deviceSlot\":{\"oid\":\"params.frameslots.0.ip_port.3.status\",\"oidParam\":\"status\","
            "\"id\":\"slot1.port4\",\"data\":{\"ptp_lock\":1,\"ptp_lock_ui\":\"LOCKED\"}}}");
  EXPECT_NE(sent[3].find("\"ptp_lock\":0,"), std::string::npos);
}

TEST_F(IpSettings, GuiWatchingFollowsTheManagersAnswer) {
  EXPECT_FALSE(info->isGuiWatching());
  bool open = false;
  // The callback is asked on each query and its answer isn't remembered, so changing `open` is
  // enough to change the result. It captures a local by reference and is therefore replaced before
  // the test ends.
  info->setGuiWatching([&open] { return open; });
  EXPECT_FALSE(info->isGuiWatching());
  open = true;
  EXPECT_TRUE(info->isGuiWatching());
  // Clearing the callback is allowed and means the same as never having set one: nobody is
  // watching.
  info->setGuiWatching(nullptr);
  EXPECT_FALSE(info->isGuiWatching());
}

}  // namespace
}  // namespace zorvix::deviceinfo::testing
