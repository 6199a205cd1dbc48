// A daemon on the protocol framework's bus client keeps its route mirror in
// step with the real route controller: bushub, Switchboard (over the frame's
// SRAM, with the system room) and the tie-line stand-in run as processes.
#include <gtest/gtest.h>

#include <mutex>

#include "protoframework/tests/framework_test_support.h"
#include "tests/system/tests/SystemRun.h"

namespace {

using namespace std::chrono_literals;
using bustest::RawClient;
using Clock = std::chrono::steady_clock;
using frameworktest::Announcements;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::waitUntil;

// The framework's test daemon, recording when it handles what the test
// needs to order: the route controller's log-ins, the answers to its
// requests for the system description, the answer with the logical lists,
// and the markers the panel sends.
class MirrorDaemon : public frameworktest::FrameworkTestClient {
 public:
  explicit MirrorDaemon(int port) : FrameworkTestClient(port) { addSubscription(bustest::kMarkerPath); }

  int onMessage(TolkInternalMessage& message) override {
    if (message.getPath() == "system" && message.getVerb() == VERB_NOT) {
      const cJSON* connection = cJSON_GetObjectItemCaseSensitive(message.getBody(), "connection");
      const cJSON* connID = cJSON_GetObjectItemCaseSensitive(connection, "connID");
      if (cJSON_IsNumber(connID) && connID->valueint == 1 &&
          cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(connection, "connected"))) {
        std::lock_guard<std::mutex> lock(mutex_);
        controllerLogins_.push_back(Clock::now());
      }
    }
    if (message.getPath() == "route" && message.getVerb() == VERB_CMDRSP &&
        cJSON_HasObjectItem(message.getBody(), "systemDescription")) {
      std::lock_guard<std::mutex> lock(mutex_);
      descriptionAnswers_.push_back(Clock::now());
    }
    if (message.getPath() == "db" && message.getVerb() == VERB_RSP) {
      const cJSON* code = cJSON_GetObjectItemCaseSensitive(message.getBody(), "statusCode");
      std::lock_guard<std::mutex> lock(mutex_);
      if (cJSON_IsNumber(code) && code->valueint == 200) ++listAnswers_;
    }
    if (message.getPath() == bustest::kMarkerPath) {
      std::lock_guard<std::mutex> lock(mutex_);
      markers_.push_back(message.getUniqueID());
    }
    return FrameworkTestClient::onMessage(message);
  }

  std::vector<Clock::time_point> controllerLogins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controllerLogins_;
  }
  std::vector<Clock::time_point> descriptionAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return descriptionAnswers_;
  }
  int listAnswers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listAnswers_;
  }
  bool handledMarker(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(markers_.begin(), markers_.end(), id) != markers_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> controllerLogins_;
  std::vector<Clock::time_point> descriptionAnswers_;
  std::vector<std::string> markers_;
  int listAnswers_ = 0;
};

class RouteMirror : public ::testing::Test {
 protected:
  // Switchboard answers the GET of the four logical lists one RSP a list.
  static constexpr int kLists = 4;

  void SetUp() override {
    listener = daemon.getStatusCache()->addListener(announcements.listener());
    ASSERT_EQ(daemon.connect(), 0);
    // The three requests, each answered by Switchboard.
    ASSERT_TRUE(waitUntil(
        [&] { return daemon.cacheReadyCalls == 1 && daemon.isInitialStatusLoaded() && daemon.listAnswers() == kLists; },
        kProcessDeadline))
        << daemon.cacheReadyCalls << " " << daemon.isInitialStatusLoaded() << " " << daemon.listAnswers() << "\n"
        << chain.switchboard().output();
    panel.loginOk(60, "panel");
    panel.subscribe({"route"});
  }

  // Takes as the panel and waits for Switchboard's CMDRSP 200.
  void take(const std::string& operations) {
    const std::string id = panel.newId("take");
    panel.sendParts("CMD", "route", 60, 0,
                    R"({"id": ")" + id + R"(", "userID": 60, "take": )" + operations + "}");
    ASSERT_TRUE(panel.waitFor([&](TolkInternalMessage& m) {
      return m.getVerb() == VERB_CMDRSP && m.getUniqueID() == id;
    })) << chain.switchboard().output();
    ASSERT_NE(panel.last().bodyText().find("\"statusCode\":200"), std::string_view::npos) << panel.last().bodyText();
  }

  // The panel's marker, once the daemon has handled it: whatever reached the
  // daemon before it has been handled too.
  bool markerHandled() {
    const std::string id = panel.newId("marker");
    panel.sendParts("NOT", bustest::kMarkerPath, 60, 0, R"({"id": ")" + id + R"("})");
    return waitUntil([&] { return daemon.handledMarker(id); }, kProcessDeadline);
  }

  systemtest::RouteChain chain;
  MirrorDaemon daemon{chain.hub().port()};
  Announcements announcements;
  TolkaStatusCache::Handle listener;
  RawClient panel{chain.hub().port()};
};

TEST_F(RouteMirror, ATakeFromAnotherClientReachesTheListenerWithExactlyTheChangedDestinationsAndLevels) {
  const auto description = daemon.getStatusCache()->getDescription();
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->destinationRanges.ranges.back().second, 200);
  EXPECT_EQ(announcements.count(), 0u) << "the first status fills the mirror silently";

  take(R"([{"level": [0], "status": [[1, [2]]]}])");
  ASSERT_TRUE(waitUntil([&] { return announcements.count() >= 1; }, kProcessDeadline));
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{R"({"level":[0],"status":[[1,[2]]]})"}));

  // Level 0 of destination 1 holds source 2 already; destination 2 has no
  // level 1 or 3.
  take(R"([{"level": [0, 1, 3], "status": [[1, [2]], [2, [3]]]}])");
  // The marker: a take of its own, announced after whatever the one before
  // brought (Switchboard announces a take before it answers it).
  take(R"([{"level": [0], "status": [[3, [5]]]}])");
  ASSERT_TRUE(waitUntil([&] { return announcements.count() >= 3; }, kProcessDeadline));
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{R"({"level":[1,3],"status":[[1,[2,2]]]})",
                                                            R"({"level":[0],"status":[[2,[3]]]})",
                                                            R"({"level":[0],"status":[[3,[5]]]})"}));
  // The rest of the SRAM's words read source 0.
  const std::vector<int> sources = daemon.getStatusCache()->getSources(1);
  ASSERT_GE(sources.size(), 4u);
  EXPECT_EQ(std::vector<int>(sources.begin(), sources.begin() + 4), (std::vector<int>{2, 2, 0, 2}));
  EXPECT_EQ(chain.sramSource(1, 3), 2);
}

// A restarted route controller may hold routes the mirror lacks (one it
// wrote and could not announce before it went): the daemon asks again a
// second after its login, with nothing else on the bus to prompt it.
TEST_F(RouteMirror, RestartingSwitchboardBringsOneResyncASecondAfterItsLoginOnAQuietBus) {
  ASSERT_EQ(daemon.descriptionAnswers().size(), 1u);
  const size_t loginsBefore = daemon.controllerLogins().size();

  ASSERT_EQ(chain.stopSwitchboard(), 0);
  // A route the restarted controller finds in the SRAM and the mirror lacks.
  chain.setSramSource(3, 0, 6);
  chain.startSwitchboard();

  // The resync's status announces the one difference; the lists follow the
  // description's answer.
  ASSERT_TRUE(waitUntil(
      [&] { return daemon.cacheReadyCalls == 2 && daemon.listAnswers() == 2 * kLists && announcements.count() >= 1; },
      kProcessDeadline))
      << daemon.cacheReadyCalls << " " << daemon.listAnswers() << " " << announcements.count();
  EXPECT_EQ(announcements.take(), (std::vector<std::string>{R"({"level":[0],"status":[[3,[6]]]})"}));
  const auto logins = daemon.controllerLogins();
  ASSERT_EQ(logins.size(), loginsBefore + 1);
  ASSERT_EQ(daemon.descriptionAnswers().size(), 2u);
  EXPECT_GE(daemon.descriptionAnswers()[1] - logins.back(),
            AbstractThirdPartyTolkInternalClient::kDefaultResyncDelay);

  // One resync: more messages handled, and nothing more asked.
  ASSERT_TRUE(markerHandled());
  ASSERT_TRUE(markerHandled());
  EXPECT_EQ(daemon.descriptionAnswers().size(), 2u);
  EXPECT_EQ(chain.stopSwitchboard(), 0);
}

}  // namespace
