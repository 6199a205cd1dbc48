// The framework's bus client through a real dispatcher process, with a small
// stand-in for the route controller (connID 1) that answers the description
// and status requests and announces takes, and a panel that asks for a take.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/testing/BusTestKit.h"
#include "protoframework/tests/framework_test_support.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using frameworktest::Announcements;
using frameworktest::FrameworkTestClient;
using zorvix::testkit::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Logs in as the route controller, answers CMD "systemDescription" and
// "stat" from its own table and announces every take it is asked for.
class RouteControllerStandIn {
 public:
  struct Request {
    Clock::time_point at;
    std::string kind;  // "systemDescription" or "stat"
  };

  explicit RouteControllerStandIn(int port) { start(port); }
  ~RouteControllerStandIn() { stop(); }

  // Logs in (the dispatcher announces it to every "system" subscriber).
  void start(int port) {
    bus_ = std::make_unique<RawClient>(port);
    loginSentAt_ = Clock::now();
    // Subscribing right behind the login, without waiting for its answer:
    // the client's repeated requests must find the subscription in place.
    bus_->login(1, "Switchboard");
    bus_->subscribe({"route", "probe"}, false, false);
    for (int answer = 0; answer < 2; ++answer) {
      if (!bus_->waitFor([](TolkInternalMessage& m) {
            return m.getVerb() == VERB_RSP && m.getPath() == "system.connection";
          }, 10s)) {
        throw std::runtime_error("the route controller stand-in was not let in");
      }
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }
  // Logs out by closing its connection.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    bus_.reset();
  }

  void setStatus(const std::string& statJson) {
    std::lock_guard<std::mutex> lock(mutex_);
    stat_ = statJson;
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  Clock::time_point loginSentAt() const { return loginSentAt_; }

  // Asks the client something it answers at once. Once the answer is in,
  // every request the client sent before it is in too (one connection, in
  // order).
  bool probeClient() {
    const std::string id = "probe" + std::to_string(++probes_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bus_->sendParts("SET", "probe", 1, 3, "{\"id\": \"" + id + "\", \"param\": {}}");
    }
    return waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return std::find(answered_.begin(), answered_.end(), id) != answered_.end();
        },
        10s);
  }

 private:
  void run() {
    while (!stopping_) {
      auto message = bus_->next(20ms);
      if (message && message->getVerb() == VERB_RSP && message->getPath() == "probe") {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_.push_back(message->getUniqueID());
        continue;
      }
      if (!message || message->getVerb() != VERB_CMD || message->getPath() != "route") continue;
      const cJSON* body = message->getBody();
      const int32_t requester = message->header.src;
      std::lock_guard<std::mutex> lock(mutex_);
      if (cJSON_HasObjectItem(body, "systemDescription")) {
        requests_.push_back({Clock::now(), "systemDescription"});
        bus_->sendParts("CMDRSP", "route", 1, requester,
                        R"({"id": "d", "statusCode": 200, "protocolVersion": "0", "systemDescription":
                            {"destinationRange": [[0, 15]], "sourceRange": [[0, 31]], "levelRange": [[0, 3]],
                             "salvoRange": [[0, 7]]}})");
      } else if (cJSON_HasObjectItem(body, "stat")) {
        requests_.push_back({Clock::now(), "stat"});
        bus_->sendParts("CMDRSP", "route", 1, requester, R"({"id": "s", "statusCode": 200, "stat": )" + stat_ + "}");
      } else if (const cJSON* take = cJSON_GetObjectItemCaseSensitive(body, "take")) {
        // The route controller announces the applied take to everyone.
        CJSONPtr announcement(cJSON_CreateObject());
        cJSON_AddStringToObject(announcement.get(), "id", "t");
        cJSON_AddItemToObject(announcement.get(), "take", cJSON_Duplicate(take, true));
        cJSON_AddNumberToObject(announcement.get(), "userID", requester);
        bus_->sendParts("CMDNOT", "route", 1, 0, jsonToString(announcement));
      }
    }
  }

  std::unique_ptr<RawClient> bus_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  Clock::time_point loginSentAt_;
  mutable std::mutex mutex_;
  std::string stat_ = "[]";
  std::vector<Request> requests_;
  std::vector<std::string> answered_;
  int probes_ = 0;
};

// Takes "probe" messages, which the client then answers with RSP 200.
class ProbeHandler : public ITolkaInternalProtocolHandler {
 public:
  bool handleMessage(TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>&) override {
    return message.getPath() == "probe";
  }
  CJSONPtr getSupportedInterfaces() override { return nullptr; }
};

class ClientBushubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.setStatus(R"([{"level": [0, 1], "status": [[5, [3, 3]], [7, [1, 2]]]}])");
    client.setResyncDelay(kResyncDelay);
    client.addSubscription("probe");
    client.addProtocolHandler(std::make_unique<ProbeHandler>());
    listener = client.getStatusCache()->addListener(announcements.listener());
    ASSERT_EQ(client.connect(), 0);
    ASSERT_TRUE(waitUntil([&] { return client.isInitialStatusLoaded() && client.cacheReadyCalls == 1; }, 10s));
  }

  static constexpr std::chrono::milliseconds kResyncDelay{300};

  BushubProcess hub;
  RouteControllerStandIn controller{hub.port()};
  FrameworkTestClient client{hub.port()};
  Announcements announcements;
  TolkaStatusCache::Handle listener;
};

TEST_F(ClientBushubTest, ATakeFromAnotherClientReachesTheListenersWithExactlyWhatChanged) {
  EXPECT_EQ(client.getStatusCache()->getSources(5), (std::vector<int>{3, 3}));
  EXPECT_EQ(client.getStatusCache()->getDescription()->sourceRanges.ranges.back().second, 31);
  EXPECT_EQ(announcements.count(), 0u) << "the first status is applied silently";

  RawClient panel(hub.port());
  panel.loginOk(60, "panel");
  // Level 0 of destination 5 already carries source 3.
  panel.sendParts("CMD", "route", 60, 0,
                  R"({"id": "p", "take": [{"level": [0, 1], "status": [[5, [3, 4]]]}], "userID": 60})");
  ASSERT_TRUE(waitUntil([&] { return announcements.count() >= 1; }, 10s));
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{R"({"level":[1],"status":[[5,[4]]]})"}));
  EXPECT_EQ(client.getStatusCache()->getSource(5, 1), 4);
}

TEST_F(ClientBushubTest, TheRouteControllersReturnBringsOneResyncAtLeastTheDelayLater) {
  RawClient panel(hub.port());
  panel.loginOk(60, "panel");
  ASSERT_EQ(controller.requests().size(), 2u);

  controller.stop();
  controller.setStatus(R"([{"level": [0, 1], "status": [[5, [3, 3]], [7, [9, 2]]]}])");
  controller.start(hub.port());

  // The requests go with a message handled once the delay has passed: keep
  // the client busy with messages it has nothing to do for.
  int pings = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        panel.sendParts("CMDNOT", "route", 60, 0, "{\"id\": \"ping" + std::to_string(++pings) + "\"}");
        std::this_thread::sleep_for(10ms);
        return controller.requests().size() >= 4;
      },
      10s));
  const auto requests = controller.requests();
  EXPECT_GE(requests[2].at - controller.loginSentAt(), kResyncDelay);
  EXPECT_EQ(requests[2].kind, "systemDescription");
  EXPECT_EQ(requests[3].kind, "stat");

  // The answer to the repeated request announces the one difference.
  ASSERT_TRUE(waitUntil([&] { return announcements.count() >= 1; }, 10s));
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{R"({"level":[0],"status":[[7,[9]]]})"}));
  EXPECT_EQ(client.cacheReadyCalls.load(), 2);

  // One resync only: more messages handled, and nothing more asked.
  panel.sendParts("CMDNOT", "route", 60, 0, "{\"id\": \"last ping\"}");
  ASSERT_TRUE(controller.probeClient());
  EXPECT_EQ(controller.requests().size(), 4u);
}

}  // namespace
