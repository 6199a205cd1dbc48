// The consumer links: accepted connections, the emberMode setting they and
// the server entries carry, the route status each link follows, and the
// packet log.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"
#include "protobridge/emberplus/EmberPlusConnectionPointTCPServer.h"
#include "protobridge/emberplus/EmberPlusEthernet.h"
#include "protobridge/emberplus/tests/emberplus_test_support.h"
#include "protoframework/ThirdPartyCommsLog.h"

using namespace emberplustest;

namespace {

class EmberLinks : public ::testing::Test {
 protected:
  void SetUp() override { manager = quickManager(bus, cache, labels); }
  void TearDown() override {
    connections.clear();
    manager.reset();
  }
  // Loads `json` (text, or an object made in memory) into a fresh link.
  RecordingConnection& load(const cJSON* json) {
    connections.push_back(std::make_unique<RecordingConnection>(&bus, manager.get(), &cache));
    connections.back()->loadFromJSON(json);
    return *connections.back();
  }
  RecordingConnection& load(const std::string& text) {
    CJSONPtr json(cJSON_Parse(text.c_str()));
    return load(json.get());
  }

  RecordingBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  std::unique_ptr<EmberPlusConnectionManager> manager;
  std::vector<std::unique_ptr<RecordingConnection>> connections;
};

TEST_F(EmberLinks, TheModeSettingSwitchesABuiltTreeAndRebuildsIt) {
  load(R"({"details": {"emberMode": false}})");
  EXPECT_EQ(manager->emberMode(), 0);
  EXPECT_EQ(manager->rebuildCount(), 0) << "no tree yet: nothing to rebuild";

  manager->setEmberMode(1);
  manager->rebuildTree();
  ASSERT_EQ(manager->rebuildCount(), 1);
  RecordingConnection& link = load(R"({"details": {"emberMode": false}})");
  EXPECT_EQ(manager->emberMode(), 0);
  EXPECT_EQ(manager->rebuildCount(), 2);
  CJSONPtr written(link.toJSON());
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(written.get(), "details"),
                                                             "emberMode")));

  // A boolean made in memory reads as a parsed one: true is 1.
  CJSONPtr made(cJSON_CreateObject());
  cJSON_AddBoolToObject(cJSON_AddObjectToObject(made.get(), "details"), "emberMode", true);
  load(made.get());
  EXPECT_EQ(manager->emberMode(), 1);
  EXPECT_EQ(manager->rebuildCount(), 3);
  load(R"({"details": {"emberMode": true}})");
  EXPECT_EQ(manager->rebuildCount(), 3) << "the same mode rebuilds nothing";

  // The server entry carries it as a number.
  EmberPlusConnectionPointTCPServer server(*manager);
  CJSONPtr entry(cJSON_Parse(R"({"enabled": true, "port": 9000, "protocol": "tcp", "emberMode": 0})"));
  server.loadFromJSON(entry.get());
  EXPECT_EQ(manager->emberMode(), 0);
  EXPECT_EQ(manager->rebuildCount(), 4);
  CJSONPtr serverJson(server.toJSON());
  const cJSON* mode = cJSON_GetObjectItemCaseSensitive(serverJson.get(), "emberMode");
  ASSERT_TRUE(cJSON_IsNumber(mode));
  EXPECT_EQ(mode->valueint, 0);
}

TEST_F(EmberLinks, EveryLinkFollowsTheStatusSoATakeIsTwoUpdatesOnEachOfTwoConsumers) {
  auto lists = busMessage(VERB_RSP, "db",
                          R"({"param":{"logicalSources":{"logicalSource":[{"id":0,"name":"A"},{"id":3,"name":"B"}]},)"
                          R"("logicalDests":{"logicalDest":[{"id":0,"name":"X"},{"id":5,"name":"Y"}]},)"
                          R"("logicalLevels":{"logicalLevel":[{"id":0,"name":"Video"}]}}})");
  ASSERT_TRUE(labels.handleRSP(lists));
  manager->setEmberMode(0);
  manager->rebuildTree();
  RecordingConnection& first = load("{}");
  RecordingConnection& second = load("{}");
  first.setConnected(true);
  second.setConnected(true);

  cache.applyOperation(RouteOperation(5, std::vector<uint32_t>{0}, std::vector<int32_t>{3}), true);
  // A marker take: once its updates are in, the first take's are all there.
  cache.applyOperation(RouteOperation(4, std::vector<uint32_t>{0}, std::vector<int32_t>{1}), true);
  for (RecordingConnection* c : {&first, &second}) {
    ASSERT_TRUE(c->waitForRoots(4));
    const auto roots = c->roots();
    ASSERT_EQ(roots.size(), 4u);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(roots[size_t(i)].elements.at(0).connections);
      EXPECT_EQ(roots[size_t(i)].elements[0].connections->at(0), (eg::Connection{5, ember::Oid{3}, std::nullopt, 1}));
    }
  }
}

// An accepted consumer as the server hands it over: one end of a socket
// pair, the other kept by the test.
TEST_F(EmberLinks, AcceptedConsumersAreNumberedTheFirstBuildsTheTreeAndTrafficIsLogged) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  ThirdPartyCommsLog packetLog;
  setThirdPartyCommsLog(&packetLog);
  int first[2], second[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  const ConnectionPointTCPServer server(9000);

  manager->acceptConnection(server, first[0], "127.0.0.1", 1);
  EXPECT_EQ(manager->rebuildCount(), 1);
  ASSERT_NE(manager->findConnectionPoint("EmberPlusRemoteClient1"), nullptr);
  manager->acceptConnection(server, second[0], "127.0.0.1", 2);
  EXPECT_NE(manager->findConnectionPoint("EmberPlusRemoteClient2"), nullptr);
  EXPECT_EQ(manager->rebuildCount(), 1) << "a later consumer finds the tree built";

  const uint8_t chunk[] = {0xFE, 0x00};
  ASSERT_EQ(::write(first[1], chunk, sizeof chunk), ssize_t(sizeof chunk));
  EXPECT_TRUE(waitUntil([&] {
    return root.read("/tmp/thirdparty_packet0.log").find("\tEmberPlusRemoteClient1\tRX\tEmber Plus\tfe 00\n") !=
           std::string::npos;
  })) << root.read("/tmp/thirdparty_packet0.log");

  manager.reset();
  setThirdPartyCommsLog(nullptr);
  ::close(first[1]);
  ::close(second[1]);
}

}  // namespace
