/*
 * Drives a connection point and the devices it holds, and checks the messages that come out. The
 * shared fixture loads a point that sends to a recording client, so a test changes some state and
 * then reads what was sent, clearing the client first where set-up traffic would spoil the count.
 * SET requests take another path: the point or the device fills a list of answers, which is
 * checked for order, status and body. The first tests cover loading a point from JSON, and the
 * last one how an interface is named in a response.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/bus/StatusCodes.h"
#include "common/connection/SupportedInterface.h"
#include "common/tests/connection_test_support.h"
#include "platform/testing/ScratchRoot.h"

using namespace conntest;
using zorvix::testkit::LogCapture;

namespace {

// The name is derived from the ID, so "r1" gives "Name-r1". The message bodies expected below
// depend on that and on the fixed family and type.
DeviceConnectionDetails details(const std::string& uniqueID, const std::string& point = "cp1") {
  return DeviceConnectionDetails(point, uniqueID, "fam", "router", "Name-" + uniqueID);
}

class PointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    point_.loadFromJSON(parseCJSONPtr(pointJSON("cp1", true)).get());
  }
  // The point takes ownership, and the returned pointer is valid only while the point holds the
  // device. Adding the same ID again replaces the device, so the earlier pointer must not be used
  // after that.
  TestDevice* addDevice(const std::string& uniqueID, bool notify = false) {
    auto device = std::make_unique<TestDevice>(details(uniqueID));
    // Taken before the move, since the unique_ptr is null afterwards.
    TestDevice* raw = device.get();
    point_.addDevice(std::move(device), notify);
    return raw;
  }

  // Declared before the point, which is given its address: members are destroyed in reverse order,
  // so the client outlives the point.
  RecordingClient client_;
  TestPoint point_{"test", &client_, nullptr};
};

// ---- JSON ---------------------------------------------------------------------

TEST(ConnectionPointJson, RefusedEntriesSayWhy) {
  // An entry needs type, name, uniqueID and at least one usable phy. The third row has two phys
  // that are both refused, and the fourth gives a single object where an array is expected.
  struct {
    const char* input;
    const char* log;
  } cases[] = {
      {R"({"name":"n","uniqueID":"u","phy":[{"type":"tcp"}]})", "type not specified"},
      {R"({"type":"t","name":"n","uniqueID":"u"})", "phy not specified"},
      {R"({"type":"t","name":"n","uniqueID":"u","phy":[{"type":"tcp","port":0},{"type":"internal"}]})",
       "no valid phy found"},
      {R"({"type":"t","name":"n","uniqueID":"u","phy":{"type":"tcp"}})", "no valid phy found"},
      {R"({"type":"t","uniqueID":"u","phy":[{"type":"tcp"}]})", "name not specified"},
      {R"({"type":"t","name":"n","phy":[{"type":"tcp"}]})", "uniqueID not specified"},
  };
  for (const auto& c : cases) {
    // A new capture and a new point for each row, so a line logged for one row cannot satisfy the
    // next.
    LogCapture log;
    TestPoint point("test", nullptr, nullptr);
    EXPECT_EQ(point.loadFromJSON(parseCJSONPtr(c.input).get()), -1) << c.input;
    EXPECT_TRUE(log.contains(c.log)) << c.input;
  }
  LogCapture log;
  TestPoint point("test", nullptr, nullptr);
  // Index 2 is the row with two refused phys, so moving rows in the table breaks this part. Each
  // phy logs its own line, which makes 2, and the summary line must come last.
  point.loadFromJSON(parseCJSONPtr(cases[2].input).get());
  auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("invalid phy details") != std::string::npos; }),
            2);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("no valid phy found"), std::string::npos);
}

// One valid phy is enough: the bogus entry is dropped and the load still returns 0.
TEST(ConnectionPointJson, FormAndServerRule) {
  TestPoint point("test", nullptr, nullptr);
  ASSERT_EQ(point.loadFromJSON(parseCJSONPtr(R"({"type":"x","name":"n","uniqueID":"u","enabled":false,)"
                                             R"("phy":[{"type":"udp","port":9},{"type":"bogus"}]})")
                                   .get()),
            0);
  EXPECT_EQ(jsonToString(makeCJSONPtr(point.toJSON())),
            R"({"type":"x","name":"n","uniqueID":"u","phy":[{"type":"udp","ipAddress":"","port":9,"server":false}],)"
            R"("enabled":false,"connected":false,"showInUI":true})");
  // The phy's own "server" flag is false here, yet the point counts as a server point. After
  // setPhy with an InternalPhy it no longer does, and neither does a point without phys.
  EXPECT_TRUE(point.isServerConnectionPoint());
  point.setPhy(std::make_unique<InternalPhy>());
  EXPECT_FALSE(point.isServerConnectionPoint());
  TestPoint empty("test", nullptr, nullptr);
  EXPECT_FALSE(empty.isServerConnectionPoint());
}

// ---- devices and notifications ----------------------------------------------------

TEST_F(PointTest, AddDeviceSubscribesItsPathAndReplacesADuplicate) {
  addDevice("r1", true);
  EXPECT_EQ(client_.subscriptions(), std::vector<std::string>{"device.r1"});
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].verb, static_cast<unsigned>(VERB_NOT));
  EXPECT_EQ(sent[0].path, "device");
  EXPECT_NE(sent[0].body.find(R"("param":{"deviceConnection":[{"name":"Name-r1","connectionPoint":"cp1",)"
                              R"("uniqueID":"r1","type":"router","family":"fam","online":true}]})"),
            std::string::npos)
      << sent[0].body;

  // The second device takes the place of the first, so the count stays at 1. Only the second
  // pointer may be used from here on.
  TestDevice* second = addDevice("r1");
  EXPECT_EQ(point_.deviceCount(), 1u);
  EXPECT_EQ(second->getConnectionPoint(), &point_);
  EXPECT_EQ(client_.sent().size(), 1u);  // no notify
}

// A held router is listed with its full details, while its removal is announced with empty details
// and online false.
TEST_F(PointTest, RemovalAnnouncesTheBriefForm) {
  auto router = std::make_unique<TestRouter>(details("r2"));
  point_.addDevice(std::move(router), false);
  EXPECT_NE(jsonToString(makeCJSONPtr(point_.devicesToJSON())).find(R"("details":{"frame":{"id":"frame1")"),
            std::string::npos);
  client_.clear();
  // An unknown ID returns false and sends nothing, which is why one message is expected after both
  // calls.
  EXPECT_FALSE(point_.removeDevice("nope"));
  EXPECT_TRUE(point_.removeDevice("r2"));
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("paramDelete":{"deviceConnection":[{"name":"Name-r2","connectionPoint":"cp1",)"
                              R"("uniqueID":"r2","type":"router","family":"fam","online":false,"details":{}}]})"),
            std::string::npos)
      << sent[0].body;
}

// A state change sends two messages, the devices first and the point second; the checks by index
// depend on that order.
TEST_F(PointTest, ConnectionStateChangesAnnounceDevicesAndThePoint) {
  addDevice("r1");
  client_.clear();
  point_.setConnected(true);
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].body.find(R"("param":{"deviceConnection":)"), std::string::npos);
  EXPECT_NE(sent[1].body.find(R"("param":{"connectionPoint":[{"type":"test")"), std::string::npos);
  point_.setConnected(true);
  EXPECT_EQ(client_.sent().size(), 2u);  // unchanged: nothing sent

  point_.setUniqueID("");
  // Nothing is sent for this change, yet notifyDeleted below still announces the deletion, so the
  // two do not share the same condition.
  point_.notifyChanged();
  EXPECT_EQ(client_.sent().size(), 2u);
  point_.notifyDeleted();
  EXPECT_NE(client_.sent().back().body.find(R"("paramDelete":{"connectionPoint")"), std::string::npos);
}

// Each check counts one miss for a device that has not been heard from. The first two leave r1
// online and send nothing, the third takes it offline with one message, and a fourth sends nothing
// more. r2 has autoOffline switched off and stays online through the same checks.
TEST_F(PointTest, ThirdMissedCheckTakesAnAutoOfflineDeviceOffline) {
  TestDevice* watched = addDevice("r1");
  TestDevice* manual = addDevice("r2");
  manual->setAutoOffline(false);
  client_.clear();
  point_.checkDevicesOnline();
  point_.checkDevicesOnline();
  EXPECT_TRUE(watched->isOnline());
  EXPECT_TRUE(client_.sent().empty());
  point_.checkDevicesOnline();
  EXPECT_FALSE(watched->isOnline());
  EXPECT_TRUE(manual->isOnline());
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("uniqueID":"r1")"), std::string::npos);
  EXPECT_EQ(sent[0].body.find(R"("uniqueID":"r2")"), std::string::npos);
  point_.checkDevicesOnline();
  EXPECT_EQ(client_.sent().size(), 1u);

  // News from the device brings it back, announced once.
  EXPECT_EQ(point_.updateDevice(details("r1")), 1);
  EXPECT_TRUE(watched->isOnline());
  EXPECT_EQ(client_.sent().size(), 2u);
  // The device is already online and its details are the same, so this returns 0. The count of
  // missed checks starts again all the same, as the two checks below show.
  EXPECT_EQ(point_.updateDevice(details("r1")), 0);
  point_.checkDevicesOnline();
  point_.checkDevicesOnline();
  EXPECT_TRUE(watched->isOnline());  // the count restarted
}

// The return value is 1 for a device that was not yet held and 0 for one that is held and
// unchanged. Only the first case sends a message.
TEST_F(PointTest, UpdateOrAddDeviceReportsNewAndReturningDevices) {
  EXPECT_EQ(point_.updateOrAddDevice(details("r5")), 1);
  EXPECT_TRUE(point_.hasDevice("r5"));
  EXPECT_EQ(client_.sent().size(), 1u);
  EXPECT_EQ(point_.updateOrAddDevice(details("r5")), 0);
  EXPECT_EQ(client_.sent().size(), 1u);
}

TEST_F(PointTest, UpdateKeepsEqualPhysAndStopsForNewOnes) {
  TestPoint same("test", nullptr, nullptr);
  same.loadFromJSON(parseCJSONPtr(pointJSON("cp1-renamed", true)).get());
  same.setName("Other");
  // With equal phys the point takes over the name and the unique ID without being stopped.
  point_.update(same);
  EXPECT_EQ(point_.stops, 0);
  EXPECT_EQ(point_.getName(), "Other");
  EXPECT_EQ(point_.getUniqueID(), "cp1-renamed");
  // update takes values out of its argument instead of copying them: the ID is gone here, and the
  // phys of the second point are gone below. A point passed to update must not be relied on
  // afterwards.
  EXPECT_EQ(same.getUniqueID(), "");

  TestPoint moved("test", nullptr, nullptr);
  moved.loadFromJSON(parseCJSONPtr(R"({"type":"test","name":"m","uniqueID":"cp1","enabled":false,)"
                                   R"("phy":[{"type":"tcp","ipAddress":"10.0.0.9","port":5000}]})")
                         .get());
  point_.update(moved);
  // New phys stop the point once; the earlier update had left the counter at 0.
  EXPECT_EQ(point_.stops, 1);
  EXPECT_FALSE(point_.isEnabled());
  EXPECT_EQ(moved.phyCount(), 0u);
  EXPECT_NE(jsonToString(makeCJSONPtr(point_.phyToJSON(0))).find("10.0.0.9"), std::string::npos);
}

// ---- a SET on a device path -------------------------------------------------------

struct SwitchCase {
  const char* name;
  // The outcome the device reports for each parameter. Going by the rows below, 1 is applied, 0 is
  // pending and 3 is refused, while a name left out does not apply to the device.
  std::map<std::string, int> results;
  std::vector<std::string> expectVerbs;  // answers in order
  int rspStatus;                          // of the RSP among them, 0 for none
  const char* notParam;                   // the NOT's "param", or "" for no NOT
  bool result;
};
// Test names show the case's name, not its bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// PointTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SwitchOutcome : public PointTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchOutcome, AnswersTheRequester) {
  const SwitchCase& c = GetParam();
  // Without a connected point the device would answer 481 and never reach the parameters.
  point_.setConnected(true);
  TestDevice* device = addDevice("r1");
  device->results = c.results;
  TolkInternalMessage set = makeRequest(VERB_SET, "device.r1", R"({"param":{"a":"1","b":"2"}})");
  MessageList responses;
  DeviceParamList params("r1", set.getBody());
  EXPECT_EQ(device->handleSwitch(params, set, responses), c.result);
  // Must be a fatal check, because the loop below uses the same index for both lists.
  ASSERT_EQ(responses.size(), c.expectVerbs.size());
  for (size_t i = 0; i < responses.size(); ++i) {
    TolkInternalMessage& answer = *responses[i];
    EXPECT_EQ(verbText(answer.getVerb()), c.expectVerbs[i]) << i;
    if (answer.getVerb() == VERB_RSP) {
      // The cast is valid only because the verb was just checked to be RSP.
      EXPECT_EQ(static_cast<RSPMessage&>(answer).getStatusCode(), c.rspStatus);
      // 42 is the requester that makeRequest uses when none is passed. The answer goes back to it
      // and carries the ID of the request.
      EXPECT_EQ(answer.getDst(), 42);
      EXPECT_EQ(answer.getUniqueID(), set.getUniqueID());
    }
    if (answer.getVerb() == VERB_NOT) {
      EXPECT_EQ(answer.getPath(), "device.r1");
      EXPECT_EQ(jsonToString(cJSON_GetObjectItem(answer.getBody(), "param")), c.notParam);
    }
  }
}

// The NOT names only what was applied. In appliedAndPending, a=1 goes out in the NOT while b is
// still open, so the requester gets an ACK and no RSP. In appliedAndRefused the NOT for a is still
// sent, but the RSP is 400 and the result is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchOutcome,
    ::testing::Values(
        SwitchCase{"allApplied", {{"a", 1}, {"b", 1}}, {"NOT", "RSP"}, 200, R"({"a":"1","b":"2"})", true},
        SwitchCase{"appliedAndPending", {{"a", 1}, {"b", 0}}, {"ACK", "NOT"}, 0, R"({"a":"1"})", true},
        SwitchCase{"noneApplies", {}, {"RSP"}, 404, "", false},
        SwitchCase{"allRefused", {{"a", 3}, {"b", 3}}, {"RSP"}, 400, "", false},
        SwitchCase{"appliedAndRefused", {{"a", 1}, {"b", 3}}, {"NOT", "RSP"}, 400, R"({"a":"1"})", false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST_F(PointTest, RefusedParametersAreNamedInTheAnswer) {
  point_.setConnected(true);
  addDevice("r1")->results = {{"a", 3}};
  TolkInternalMessage set = makeRequest(VERB_SET, "device.r1", R"({"param":{"a":"9"}})");
  MessageList responses;
  // The return value says that the message was taken, not that it succeeded: a refusal also gives
  // 1.
  ASSERT_EQ(point_.handleDeviceSET("r1", set, responses), 1);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(bodyWithoutId(*responses[0]),
            R"({"requestCommand":"SET","statusCode":400,"statusMsg":"Bad Request","objectName":"param",)"
            R"("details":{"errorMessage":"Parameter refused"},"param":{"a":"9"}})");
}

// The device reports a=1 as applied, so only its reachability can cause the failure. The three
// rows are a device that no point holds, a point that is not connected, and a connected point with
// an offline device.
TEST_F(PointTest, UnreachableDevicesAnswer480To482) {
  TestDevice orphan(details("r9"));
  orphan.setOnline(true);
  TestDevice* device = addDevice("r1");
  device->results = {{"a", 1}};
  struct {
    ConnectedDevice* device;
    bool connected;
    bool online;
    int status;
    const char* text;
  } cases[] = {
      {&orphan, true, true, 480, "IPS Not Found"},
      {device, false, true, 481, "IPS Not Connected"},
      {device, true, false, 482, "ThirdPartyRouter offline"},
  };
  for (const auto& c : cases) {
    point_.setConnected(c.connected);
    c.device->setOnline(c.online);
    // The request names r1 in every row, though the orphan's own ID is r9; it still answers 480.
    TolkInternalMessage set = makeRequest(VERB_SET, "device.r1", R"({"param":{"a":"1"}})");
    DeviceParamList params("r1", set.getBody());
    MessageList responses;
    EXPECT_FALSE(c.device->handleSwitch(params, set, responses));
    ASSERT_EQ(responses.size(), 1u) << c.status;
    EXPECT_EQ(bodyWithoutId(*responses[0]), std::string(R"({"requestCommand":"SET","statusCode":)") +
                                                std::to_string(c.status) + R"(,"statusMsg":")" +
                                                statusCodeName(c.status) + R"(","objectName":"param",)" +
                                                R"("details":{"errorMessage":")" + c.text + R"("}})");
  }
}

TEST_F(PointTest, DeviceSetOnlyTakesWellFormedSetsForHeldDevices) {
  point_.setConnected(true);
  addDevice("r1")->results = {{"a", 1}};
  // A result of 0 goes with an empty answer list, and 1 with exactly one answer. A missing "param"
  // is not taken at all, whereas a "param" that is empty, a text or an array is taken and answered
  // with 400.
  struct {
    unsigned verb;
    const char* device;
    const char* body;
    int handled;
    int status;  // of the single answer, 0 for none
  } cases[] = {
      {VERB_GET, "r1", R"({"param":{"a":"1"}})", 0, 0},
      {VERB_SET, "r2", R"({"param":{"a":"1"}})", 0, 0},
      {VERB_SET, "r1", R"({"value":1})", 0, 0},
      {VERB_SET, "r1", R"({"param":{}})", 1, 400},
      {VERB_SET, "r1", R"({"param":"a=1"})", 1, 400},
      {VERB_SET, "r1", R"({"param":[1]})", 1, 400},
  };
  for (const auto& c : cases) {
    TolkInternalMessage message = makeRequest(c.verb, std::string("device.") + c.device, c.body);
    MessageList responses;
    EXPECT_EQ(point_.handleDeviceSET(c.device, message, responses), c.handled) << c.body;
    if (c.status == 0) {
      EXPECT_TRUE(responses.empty()) << c.body;
    } else {
      ASSERT_EQ(responses.size(), 1u) << c.body;
      EXPECT_EQ(static_cast<RSPMessage&>(*responses[0]).getStatusCode(), c.status);
    }
  }
}

TEST_F(PointTest, LaterResultsAnswerWithTheDeviceParameters) {
  TestDevice* device = addDevice("r1");
  // The key appears twice on purpose: the answer repeats both, so the parameter list must not
  // merge equal names.
  TolkInternalMessage set = makeRequest(VERB_SET, "device.r1", R"({"param":{"a":"1","a":"1"}})", 7);
  DeviceParamList params("r1", set.getBody(), 1);
  MessageList responses;
  // This answer does not need a connected point, since the test never connects it. Its body has no
  // objectName, unlike the immediate answers above.
  device->handleParamResponse(params, set, responses, 490, "Route Protected");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]->getDst(), 7);
  EXPECT_EQ(bodyWithoutId(*responses[0]),
            R"({"requestCommand":"SET","statusCode":490,"statusMsg":"Route Protected",)"
            R"("details":{"errorMessage":"Route Protected"},"param":{"a":"1","a":"1"}})");
  // The list is for r7 while the device is r1, so no answer is added.
  DeviceParamList other("r7", set.getBody());
  responses.clear();
  device->handleParamResponse(other, set, responses, 200, "");
  EXPECT_TRUE(responses.empty());
}

// ---- interfaces ---------------------------------------------------------------------

TEST(SupportedInterface, JsonAndTheInterfaceField) {
  SupportedInterface loaded;
  // Name and version are both required, and each of these two loads lacks one.
  EXPECT_EQ(loaded.loadFromJSON(parseCJSONPtr(R"({"version":1})").get()), -1);
  EXPECT_EQ(loaded.loadFromJSON(parseCJSONPtr(R"({"name":"x"})").get()), -1);
  ASSERT_EQ(loaded.loadFromJSON(parseCJSONPtr(R"({"name":"NV","version":2.5,"details":{"type":"nvision"}})").get()), 0);
  // The details have to survive the copy, since the JSON form is taken from the copy and not from
  // the loaded object.
  SupportedInterface copy = loaded;
  EXPECT_EQ(jsonToString(makeCJSONPtr(copy.toJSON())), R"({"name":"NV","version":2.5,"details":{"type":"nvision"}})");

  TolkInternalMessage get = makeRequest(VERB_GET, "device", "{}");
  RSPMessage typed(get, nullptr, nullptr);
  // The type in the details goes in front of the name with a dot, so "nvision" and "NV" give
  // "nvision.NV"; the version is not used. Without details the name stands alone, and a default
  // interface adds no field.
  setInterface(typed, copy);
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(typed.getBody(), "interface")), R"("nvision.NV")");
  RSPMessage plain(get, nullptr, nullptr);
  setInterface(plain, SupportedInterface("Plain", 1, nullptr));
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(plain.getBody(), "interface")), R"("Plain")");
  RSPMessage none(get, nullptr, nullptr);
  setInterface(none, SupportedInterface());
  EXPECT_FALSE(cJSON_HasObjectItem(none.getBody(), "interface"));
}

}  // namespace
