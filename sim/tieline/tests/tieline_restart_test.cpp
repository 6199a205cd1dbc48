// The forwarding stand-in across its own start and its bus's restart, with
// test clients as the route controller (connID 1, answering the port map
// requests by hand) and as the router device: a take that comes before the
// port map waits for it; the map is asked for again when the route
// controller logs in and while a request stays unanswered; and pairs
// forwarded on a bus connection that dropped are answered 408 as soon as the
// stand-in is connected again, not after the device time-out.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "common/testing/BusTestKit.h"
#include "sim/tieline/TielineService.h"

namespace tielinerestart {
namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;

constexpr int kController = 1;
constexpr int kDevice = 60;
constexpr const char* kTake = R"({"id":"t1","param":{"1.0":"2"},"userID":3,"sessionID":""})";

class TielineRestart : public ::testing::Test {
 protected:
  TielineRestart() : hub({"--port", std::to_string(bustest::portOutsideEphemeralRange())}) { connectClients(); }
  ~TielineRestart() override { tieline.reset(); }

  // The route controller and the device on the bus (again).
  void connectClients() {
    connectController();
    device = std::make_unique<RawClient>(hub.port());
    device->loginOk(kDevice, "device");
    device->subscribe({"device.ZX-0001"});
  }
  // As the route controller does: its subscriptions follow the login at
  // once, without waiting for its answer.
  void connectController() {
    controller = std::make_unique<RawClient>(hub.port());
    const std::string login = controller->login(kController, "Switchboard");
    controller->subscribe({"db", "device.tieline"}, false, false);
    ASSERT_TRUE(controller->waitForRsp(login, 200));
  }
  void startTieline(std::chrono::milliseconds portMapRetry = std::chrono::minutes(5)) {
    TielineSettings settings;
    settings.mode = TielineMode::kForward;
    settings.deviceTimeout = std::chrono::minutes(5);  // beyond every wait here
    settings.portMapRetry = portMapRetry;
    tieline = std::make_unique<TielineService>("127.0.0.1", hub.port(), settings);
    tieline->setReconnectPeriod(20ms);
    tieline->connect();
  }
  // Answers the stand-in's two port map requests (as `seenBy` receives
  // them, the route controller unless given): destination 1 on
  // ZX-0001.slot3.out[1], source 2 on ZX-0001.slot1.in[2] (level 0).
  void answerPortMap(RawClient* seenBy = nullptr) {
    RawClient& reader = seenBy != nullptr ? *seenBy : *controller;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(reader.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_GET; }))
          << "no port map request";
      TolkInternalMessage& get = reader.last();
      const bool dests = std::string(get.bodyText()).find("logicalDests") != std::string::npos;
      const std::string param =
          dests ? R"({"logicalDests":{"logicalDest":[{"id":1,"oid":["ZX-0001.slot3.out[1].sdi.ch0"]}]}})"
                : R"({"logicalSources":{"logicalSource":[{"id":2,"val":["ZX-0001.slot1.in[2].sdi.ch0"]}]}})";
      controller->sendParts("RSP", "db", kController, get.header.src,
                            R"({"id":")" + get.getUniqueID() +
                                R"(","requestCommand":"GET","statusCode":200,"statusMsg":"OK","param":)" + param + "}");
    }
  }
  TolkInternalMessage deviceSet() {
    EXPECT_TRUE(device->waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_SET; }));
    return std::move(device->last());
  }
  std::string answerToTake() {
    EXPECT_TRUE(controller->waitFor([](TolkInternalMessage& m) {
      return m.header.verb == VERB_RSP && m.header.path == "device.tieline";
    }));
    return std::string(controller->last().bodyText());
  }

  BushubProcess hub;
  std::unique_ptr<RawClient> controller;
  std::unique_ptr<RawClient> device;
  std::unique_ptr<TielineService> tieline;
};

TEST_F(TielineRestart, TakeBeforeThePortMapWaitsForIt) {
  startTieline();
  ASSERT_TRUE(hub.waitForSubscription("tieline", "device.tieline"));
  controller->sendParts("SET", "device.tieline", kController, 0, kTake);
  answerPortMap();
  TolkInternalMessage set = deviceSet();
  EXPECT_NE(std::string(set.bodyText()).find(R"("slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[2].sdi.ch0")"),
            std::string::npos)
      << set.bodyText();
  device->sendParts("NOT", set.header.path, kDevice, 0,
                    R"({"id":"n1","param":{"slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[2].sdi.ch0"}})");
  device->sendParts("RSP", set.header.path, kDevice, set.header.src,
                    R"({"id":")" + set.getUniqueID() + R"(","requestCommand":"SET","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(answerToTake(),
            R"({"id":"t1","requestCommand":"SET","statusCode":200,"statusMsg":"OK","param":{"1.0":"2"}})");
}

// Started while the route controller was away (both came back after a
// restart of the bus), the stand-in asked for the map in vain: it asks
// again when the route controller logs in, and the takes held meanwhile go
// out.
TEST_F(TielineRestart, PortMapIsAskedForAgainWhenTheRouteControllerLogsIn) {
  controller.reset();
  // Sees every request, also one that reaches bushub before the route
  // controller's subscriptions (it has its own answer: asking again later).
  RawClient watcher(hub.port());
  watcher.loginOk(2000, "watcher");
  watcher.subscribe({"db"}, true);
  startTieline();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_GET; }))
        << "no port map request";
  }
  connectController();
  controller->sendParts("SET", "device.tieline", kController, 0, kTake);
  answerPortMap(&watcher);
  TolkInternalMessage set = deviceSet();
  EXPECT_NE(std::string(set.bodyText()).find(R"("slot3.out[1].sdi.ch0":"ZX-0001.slot1.in[2].sdi.ch0")"),
            std::string::npos)
      << set.bodyText();
}

TEST_F(TielineRestart, UnansweredPortMapRequestIsSentAgain) {
  startTieline(100ms);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(controller->waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_GET; }))
        << "no port map request";
  }
  // Those two are left unanswered.
  answerPortMap();
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] { return tieline->portMapLoaded(); }, zorvix::testkit::kProcessDeadline));
}

TEST_F(TielineRestart, PairsForwardedBeforeTheBusRestartAreAnsweredOnceItIsBack) {
  startTieline();
  answerPortMap();
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return tieline->portMapLoaded(); }, zorvix::testkit::kProcessDeadline));
  controller->sendParts("SET", "device.tieline", kController, 0, kTake);
  deviceSet();  // never answered: its answer would be lost with the bus

  // The stand-in finds the bus again only once the route controller is
  // back on it, so that the answer has someone to go to.
  tieline->setServer("127.0.0.1", bustest::portOutsideEphemeralRange());
  ::kill(hub.pid(), SIGKILL);
  hub.process().waitExit();
  hub.restart();
  connectClients();
  tieline->setServer("127.0.0.1", hub.port());
  EXPECT_EQ(answerToTake(),
            R"({"id":"t1","requestCommand":"SET","statusCode":408,"statusMsg":"Request Timeout","param":{"1.0":"2"}})");
}

}  // namespace
}  // namespace tielinerestart
