// The connection point base: the cache listener across connects and
// disconnects, the packet-log line, and takes and salvos through a real
// dispatcher to a stand-in route controller.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/log/RollingLog.h"
#include "common/testing/BusTestKit.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protoframework/testing/TestProtocol.h"
#include "protoframework/tests/framework_test_support.h"

using namespace std::chrono_literals;
using protoframework::testing::TestProtocolConnection;
using zorvix::testkit::waitUntil;

namespace {

// Tells the cache that destination 5 now takes source `source` on level 0.
void announceTake(TolkaStatusCache& cache, int source) {
  // Callers pass a different source each time, because the cache announces only what changed: a
  // repeated source would give listeners nothing to record. A failed assertion here ends only this
  // helper, not the calling test.
  RouteOperation take(5, std::vector<uint32_t>{0}, std::vector<int32_t>{source});
  ASSERT_TRUE(cache.applyOperation(take, true));
}

TEST(ConnectionPointListener, ListensOnlyWhileConnectedAndRegistersOncePerConnect) {
  TolkaStatusCache cache;
  TestProtocolConnection point(nullptr, nullptr);
  point.setStatusCache(&cache);

  point.setConnected(true);
  point.setConnected(true);  // a repeated connect replaces, never adds
  announceTake(cache, 1);
  point.setConnected(false);
  EXPECT_FALSE(point.isListening());
  announceTake(cache, 2);  // while disconnected: not delivered
  point.setConnected(true);
  announceTake(cache, 3);

  // Source 1 appears once although the point connected twice, so the second connect left a single
  // registration. Source 2 is missing altogether: changes made while disconnected are not
  // delivered later, on reconnecting.
  EXPECT_EQ(point.statusChanges(), (std::vector<std::string>{R"({"level":[0],"status":[[5,[1]]]})",
                                                             R"({"level":[0],"status":[[5,[3]]]})"}));
  EXPECT_TRUE(point.isListening());
}

TEST(ConnectionPointListener, AConnectionThatDoesNotFollowTheCacheNeverListens) {
  TolkaStatusCache cache;
  TestProtocolConnection point(nullptr, nullptr);
  // Must come before setConnected(true), since connecting is the moment at which the listener is
  // registered.
  point.setFollows(false);
  point.setStatusCache(&cache);
  point.setConnected(true);
  announceTake(cache, 4);
  EXPECT_FALSE(point.isListening());
  EXPECT_TRUE(point.statusChanges().empty());
}

TEST(ConnectionPointListener, ADisconnectFromInsideTheListenerDoesNotDeadlock) {
  // A protocol whose write fails in statusChanged disconnects there, on the
  // cache's thread, while its receive thread may be disconnecting too.
  class SelfDisconnecting : public TestProtocolConnection {
   public:
    using TestProtocolConnection::TestProtocolConnection;
    void statusChanged(const std::vector<RouteOperation>& operations) override {
      TestProtocolConnection::statusChanged(operations);
      // This runs inside the cache's call to the listener. Removing the listener must therefore
      // not wait for that call to end, or the thread would wait for itself.
      setConnected(false);
    }
  };
  TolkaStatusCache cache;
  SelfDisconnecting point(nullptr, nullptr);
  point.setStatusCache(&cache);
  point.setConnected(true);
  announceTake(cache, 6);
  announceTake(cache, 7);
  // Source 6 is recorded before the disconnect; source 7 arrives after it and is not delivered.
  EXPECT_EQ(point.statusChanges().size(), 1u);
  EXPECT_FALSE(point.isListening());
}

TEST(ConnectionPointDeathTest, ConnectingWithoutACacheIsASetUpErrorThatStopsTheProcess) {
  // The threadsafe style runs the test program anew for the child process instead of going on from
  // a bare fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message goes to the log and standard output, the abort is seen here.
  EXPECT_EXIT(
      {
        TestProtocolConnection point(nullptr, nullptr);
        point.setConnected(true);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The qualified call bypasses virtual dispatch and reaches the framework's own scheduleEvent,
  // even if the test protocol overrides it. Here the message is checked too, as it must appear on
  // standard error.
  EXPECT_DEATH(
      {
        class NoEvents : public TestProtocolConnection {
         public:
          using TestProtocolConnection::TestProtocolConnection;
        } point(nullptr, nullptr);
        point.ThirdPartyConnectionPoint::scheduleEvent(timespec{1, 0}, nullptr);
      },
      "Event scheduling not implemented for TestProtocol. Aborting");
}

TEST(ConnectionPointPacketLog, ARxLineReadsTimeUniqueIDDirectionTypeAndText) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  // The point is given only a raw pointer to the log. Declaring the log first means it is
  // destroyed after the point.
  auto log = std::make_unique<RollingLog>("thirdparty_packet");
  TestProtocolConnection point(nullptr, nullptr);
  point.setUniqueID("ctl7");
  point.setPacketLog(log.get());
  point.logRx("00 ff ");
  point.logTx("0a ");

  const std::string path = log->filePath(0);
  std::string text;
  // The file is opened again on each try, because lines are written some time after logRx and
  // logTx return. TX is logged last, so its arrival ends the wait.
  ASSERT_TRUE(waitUntil([&] {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    return text.find("TX") != std::string::npos;
  }, 10s));
  // The space after the last byte stays, as the text is logged just as it was handed in.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d\d:\d\d:\d\d\.\d{3}\tctl7\tRX\tTestProtocol\t00 ff \n)")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\d\d:\d\d:\d\d\.\d{3}\tctl7\tTX\tTestProtocol\t0a \n$)")))
      << text;
}

// ---- takes and salvos through the dispatcher ---------------------------------

class ConnectionPointBusTest : public ::testing::Test {
 protected:
  // The controller logs in and subscribes to "route" before the client connects, so no command can
  // be sent while nobody is there to receive it. connect() returning 0 does not yet mean the
  // client is connected, hence the wait.
  void SetUp() override {
    controller.loginOk(1, "Switchboard");
    controller.subscribe({"route"});
    ASSERT_EQ(client.connect(), 0);
    ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }, 10s));
    point.setUniqueID("ctl1");
  }

  // The body of the next CMD "route" holding `key`.
  std::string nextCommand(const std::string& key) {
    const bool found = controller.waitFor(
        [&](TolkInternalMessage& m) {
          return m.getVerb() == VERB_CMD && m.getPath() == "route" &&
                 m.bodyText().find("\"" + key + "\"") != std::string_view::npos;
        },
        10s);
    // An empty text on time-out makes the caller's comparison fail. Otherwise "id" is removed,
    // since it differs from run to run and the bodies are compared as whole texts.
    if (!found) return "";
    CJSONPtr body = parseCJSONPtr(std::string(controller.last().bodyText()));
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    return jsonToString(body);
  }

  // The order of these members matters: both clients need the port of the running hub, and the
  // point holds a pointer to the client, so it is declared last and destroyed first.
  bustest::BushubProcess hub;
  bustest::RawClient controller{hub.port()};
  frameworktest::FrameworkTestClient client{hub.port()};
  TestProtocolConnection point{&client, nullptr};
};

TEST_F(ConnectionPointBusTest, ATakeCarriesTheOperationsUserIDOrZero) {
  LevelMask levels;
  levels.set(0);
  levels.set(2);
  // The fourth argument decides about the user. With false, the operation carries no userID and
  // the top level says 0; with 257, the number appears in both places. Level bits 0 and 2 become
  // [0,2], sharing the single source 4.
  RouteOperation anonymous(12, levels, 4, false);
  ASSERT_TRUE(point.sendTake(anonymous));
  EXPECT_EQ(nextCommand("take"), R"({"take":[{"level":[0,2],"status":[[12,[4]]]}],"userID":0})");

  RouteOperation byUser(12, levels, 4, int32_t{257});
  ASSERT_TRUE(point.sendTake(byUser));
  EXPECT_EQ(nextCommand("take"), R"({"take":[{"level":[0,2],"status":[[12,[4]]],"userID":257}],"userID":257})");
}

TEST_F(ConnectionPointBusTest, ASalvoGoesUnderItsKeyWithTheUserIDInsideAndAtTheTop) {
  SalvoOperation salvo;
  salvo.salvos = {12};
  salvo.setUserID(257);
  ASSERT_TRUE(point.sendSalvo(salvo));
  EXPECT_EQ(nextCommand("salvo"), R"({"salvo":[{"salvo":[12],"userID":257}],"userID":257})");

  // Without a user the entry itself has no "userID", and only the top level carries 0. Both
  // numbers travel in one entry, as [3,4], not as two salvos.
  SalvoOperation anonymous;
  anonymous.salvos = {3, 4};
  ASSERT_TRUE(point.sendSalvo(anonymous));
  EXPECT_EQ(nextCommand("salvo"), R"({"salvo":[{"salvo":[3,4]}],"userID":0})");
}

}  // namespace
