// The stand-in in forwarding mode between the route controller (its take
// client, in process) and a test device client, over a real bushub: a take
// becomes a SET of port pairs on the owning device's path, and the device's
// answers become the answer to the take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Switchboard/take/tests/TakeTestSupport.h"
#include "common/testing/BusTestKit.h"
#include "sim/tieline/TielineService.h"

namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;

constexpr int kDevice = 60;

class TielineForward : public ::testing::Test {
 protected:
  // A device time-out far beyond every wait of the tests, unless a test is
  // about it.
  explicit TielineForward(std::chrono::milliseconds deviceTimeout = std::chrono::minutes(5)) {
    zorvix::testkit::writeRouteDatabase(hub.root(), zorvix::testkit::takeRoom());
    zorvix::testkit::makeDirs(hub.root().path("/zelk/etc"));
    stores = std::make_unique<servertest::Stores>(hub.root());
    switchboard = std::make_unique<SwitchboardTakeClient>("127.0.0.1", hub.port(), "Switchboard", *stores->database,
                                                          stores->routeStatus, taketest::patientSettings());
    switchboard->setReconnectPeriod(20ms);
    switchboard->connect();
    EXPECT_TRUE(hub.waitForSubscription("Switchboard", "tally"));

    TielineSettings settings;
    settings.mode = TielineMode::kForward;
    settings.deviceTimeout = deviceTimeout;
    tieline = std::make_unique<TielineService>("127.0.0.1", hub.port(), settings);
    tieline->setReconnectPeriod(20ms);
    tieline->connect();
    EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return tieline->portMapLoaded(); }, 20000ms));
    EXPECT_TRUE(hub.waitForSubscription("tieline", "device*"));

    startDevice();
    requester = std::make_unique<RawClient>(hub.port());
    requester->loginOk(1000, "tester");
    requester->subscribe({"route"});
  }
  ~TielineForward() override {
    tieline.reset();
    switchboard.reset();
  }

  // The device client, serving "device.ZX-0001" (again).
  void startDevice() {
    const size_t before = hub.subscriptionsTaken("device", "device.ZX-0001");
    device = std::make_unique<RawClient>(hub.port());
    device->loginOk(kDevice, "device");
    device->subscribe({"device.ZX-0001"});
    ASSERT_TRUE(hub.waitForSubscription("device", "device.ZX-0001", before + 1));
  }
  void take(const std::string& id, const std::string& operations) {
    requester->sendParts("CMD", "route", 1000, 1, R"({"id":")" + id + R"(","userID":3,"take":)" + operations + "}");
  }
  // The next SET the device gets (that names `output`, when given: the take
  // client re-asserts the route status of crosspoints a departed device
  // left unknown).
  TolkInternalMessage deviceSet(const std::string& output = "") {
    EXPECT_TRUE(device->waitFor([&](TolkInternalMessage& m) {
      return m.header.verb == VERB_SET && m.bodyText().find("\"" + output) != std::string_view::npos;
    }));
    return std::move(device->last());
  }
  // Applies `applied` (output: input pairs, a JSON object text) and answers
  // 200, or, given `refused`, 400 naming those pairs as the router device does.
  void deviceAnswers(TolkInternalMessage& set, const std::string& applied, const std::string& refused = "") {
    if (applied != "{}") {
      device->sendParts("NOT", set.header.path, kDevice, 0, R"({"id":"n-)" + set.getUniqueID() + R"(","param":)" + applied + "}");
    }
    const std::string status = refused.empty() ? R"("statusCode":200,"statusMsg":"OK")"
                                                : R"("statusCode":400,"statusMsg":"Bad Request","param":)" + refused;
    device->sendParts("RSP", set.header.path, kDevice, set.header.src,
                      R"({"id":")" + set.getUniqueID() + R"(","requestCommand":"SET",)" + status + "}");
  }
  std::string requesterNext(unsigned verb) {
    EXPECT_TRUE(requester->waitFor([verb](TolkInternalMessage& m) { return m.header.verb == verb; }));
    CJSONPtr body = requester->last().parseBody();
    if (verb == VERB_CMDNOT) cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    return jsonToString(body);
  }

  BushubProcess hub;
  std::unique_ptr<servertest::Stores> stores;
  std::unique_ptr<SwitchboardTakeClient> switchboard;
  std::unique_ptr<TielineService> tieline;
  std::unique_ptr<RawClient> device;
  std::unique_ptr<RawClient> requester;
};

TEST_F(TielineForward, TakeBecomesThePortPairsOfTheOwningDevice) {
  stores->routeStatus.setSource(1, LevelMask{0, 1}, 7);
  requester->sendParts("CMD", "route", 1000, 1, R"({"id":"t1","userID":3,"take":[{"level":[0,1],"status":[[1,[2]]]}]})");
  TolkInternalMessage set = deviceSet();
  EXPECT_EQ(set.header.path, "device.ZX-0001");
  CJSONPtr body = set.parseBody();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(body.get(), "seq")), "[1,1]");
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(body.get(), "param")),
            R"({"slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[2].sdi.ch0","slot3.out[1].audio.ch0":"ZX-0001.slot1.in[2].audio.ch0"})");

  // The device applies the video pair only: the audio level is refused.
  deviceAnswers(set, R"({"slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[2].sdi.ch0"})");
  EXPECT_EQ(requesterNext(VERB_CMDNOT), R"({"take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP),
            R"({"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[1],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(stores->routeStatus.getSource(1, 0), 2);
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 7);

  // Applied whole: 200.
  requester->sendParts("CMD", "route", 1000, 1, R"({"id":"t2","userID":3,"take":[{"level":[1],"status":[[1,[5]]]}]})");
  set = deviceSet();
  deviceAnswers(set, R"({"slot3.out[1].audio.ch0":"ZX-0001.slot1.in[5].audio.ch0"})");
  EXPECT_EQ(requesterNext(VERB_CMDNOT), R"({"take":[{"level":[1],"status":[[1,[5]]]}],"userID":3})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP), R"({"id":"t2","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 5);
}

TEST_F(TielineForward, PairsTheDeviceAppliedAreDoneWhenItsAnswerNamesTheRefusedOnes) {
  stores->routeStatus.setSource(1, LevelMask{0, 1}, 7);
  requester->sendParts("CMD", "route", 1000, 1, R"({"id":"t1","userID":3,"take":[{"level":[0,1],"status":[[1,[2]]]}]})");
  TolkInternalMessage set = deviceSet();
  deviceAnswers(set, R"({"slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[2].sdi.ch0"})",
                R"({"slot3.out[1].audio.ch0":"ZX-0001.slot1.in[2].audio.ch0"})");
  EXPECT_EQ(requesterNext(VERB_CMDNOT), R"({"take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP),
            R"({"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[1],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(stores->routeStatus.getSource(1, 0), 2);
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 7);

  // A pair both announced and named refused counts as refused.
  requester->sendParts("CMD", "route", 1000, 1, R"({"id":"t2","userID":3,"take":[{"level":[1],"status":[[1,[5]]]}]})");
  set = deviceSet();
  deviceAnswers(set, R"({"slot3.out[1].audio.ch0":"ZX-0001.slot1.in[5].audio.ch0"})",
                R"({"slot3.out[1].audio.ch0":"ZX-0001.slot1.in[5].audio.ch0"})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP),
            R"({"id":"t2","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[1],"status":[[1,[5]]]}],"userID":3})");
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 7);
}

// A pair is done only when the device announced that very pair: its answer
// of 200 alone, or a notice of another input on the same output, leaves the
// take refused whole and the route status as it was.
TEST_F(TielineForward, APairTheDeviceNeverAnnouncedIsNotDone) {
  stores->routeStatus.setSource(1, LevelMask{0, 1}, 7);
  requester->sendParts("CMD", "route", 1000, 1, R"({"id":"t1","userID":3,"take":[{"level":[0,1],"status":[[1,[2]]]}]})");
  TolkInternalMessage set = deviceSet();
  deviceAnswers(set, R"({"slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[3].sdi.ch0"})");
  // No CONNECTED for any pair before the take's answer.
  std::vector<std::string> notices;
  ASSERT_TRUE(requester->waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb == VERB_CMDNOT) notices.emplace_back(m.bodyText());
    return m.header.verb == VERB_CMDRSP;
  })) << "the take is not answered";
  EXPECT_EQ(notices, std::vector<std::string>{}) << "a pair the device never announced counted as done";
  EXPECT_EQ(std::string(requester->last().bodyText()),
            R"({"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0,1],"status":[[1,[2]]]}],"userID":3})")
      << "a pair the device never announced counted as done";
  EXPECT_EQ(stores->routeStatus.getSource(1, 0), 7) << "a pair the device never announced reached the route status";
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 7) << "a pair the device never announced reached the route status";
}

TEST_F(TielineForward, ParameterWithoutAPortIsAnsweredNotFound) {
  // Several sources are paired with levels without a port check: level 1 of
  // destination 2 has no port.
  requester->sendParts("CMD", "route", 1000, 1, R"({"id":"t1","userID":3,"take":[{"level":[0,1],"status":[[2,[1,3]]]}]})");
  TolkInternalMessage set = deviceSet();
  CJSONPtr body = set.parseBody();
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(body.get(), "param")),
            R"({"slot3.out[2].sdi.ch0":"ZX-0001.slot1.in[1].sdi.ch0"})");
  deviceAnswers(set, R"({"slot3.out[2].sdi.ch0":"ZX-0001.slot1.in[1].sdi.ch0"})");
  EXPECT_EQ(requesterNext(VERB_CMDNOT), R"({"take":[{"level":[0],"status":[[2,[1]]]}],"userID":3})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP),
            R"({"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[1],"status":[[2,[3]]]}],"userID":3})");
}

// A device that takes a SET and then leaves the bus: what it announced
// applied is done, the rest fails at once (not after the device time-out),
// and so does every take for it until it is back.
TEST_F(TielineForward, PairsOfADeviceThatLeavesTheBusAreAnsweredAtOnce) {
  stores->routeStatus.setSource(1, LevelMask{0, 1}, 7);
  take("t1", R"([{"level":[0,1],"status":[[1,[2]]]}])");
  TolkInternalMessage set = deviceSet();
  device->sendParts("NOT", set.header.path, kDevice, 0,
                    R"({"id":"n1","param":{"slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[2].sdi.ch0"}})");
  device->close();
  EXPECT_EQ(requesterNext(VERB_CMDNOT), R"({"take":[{"level":[0],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP),
            R"({"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[1],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_EQ(stores->routeStatus.getSource(1, 0), 2);
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 7);

  take("t2", R"([{"level":[0],"status":[[2,[3]]]}])");
  EXPECT_EQ(requesterNext(VERB_CMDRSP),
            R"({"id":"t2","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0],"status":[[2,[3]]]}],"userID":3})");

  // Back on the bus: its takes are forwarded again.
  startDevice();
  take("t3", R"([{"level":[0],"status":[[2,[1]]]}])");
  set = deviceSet("slot3.out[2].sdi.ch0");
  deviceAnswers(set, R"({"slot3.out[2].sdi.ch0":"ZX-0001.slot1.in[1].sdi.ch0"})");
  EXPECT_EQ(requesterNext(VERB_CMDNOT), R"({"take":[{"level":[0],"status":[[2,[1]]]}],"userID":3})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP), R"({"id":"t3","statusCode":200,"statusMsg":"OK"})");
}

class TielineForwardTimeout : public TielineForward {
 protected:
  TielineForwardTimeout() : TielineForward(300ms) {}
};

// A device that stays on the bus and does not answer: its pairs fail once
// the device time-out has passed. The take before, which it answers, leaves
// the expiry thread asleep to that take's deadline: it must still find the
// later one's.
TEST_F(TielineForwardTimeout, PairsTheDeviceDoesNotAnswerFailAfterTheDeviceTimeout) {
  take("t0", R"([{"level":[0],"status":[[2,[1]]]}])");
  TolkInternalMessage answered = deviceSet();
  deviceAnswers(answered, R"({"slot3.out[2].sdi.ch0":"ZX-0001.slot1.in[1].sdi.ch0"})");
  EXPECT_EQ(requesterNext(VERB_CMDRSP), R"({"id":"t0","statusCode":200,"statusMsg":"OK"})");

  stores->routeStatus.setSource(1, LevelMask{0, 1}, 7);
  const auto sent = std::chrono::steady_clock::now();
  take("t1", R"([{"level":[0,1],"status":[[1,[2]]]}])");
  deviceSet();
  EXPECT_EQ(requesterNext(VERB_CMDRSP),
            R"({"id":"t1","statusCode":492,"statusMsg":"Breakaway Error","take":[{"level":[0,1],"status":[[1,[2]]]}],"userID":3})");
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(stores->routeStatus.getSource(1, 0), 7);
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 7);
}

}  // namespace
