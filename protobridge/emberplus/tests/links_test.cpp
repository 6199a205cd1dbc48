// The consumer links: accepted connections and their sockets, the emberMode
// setting they and the server entries carry, the route status the tree
// follows for them, and the packet log.
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// The tree follows the route status with no consumer connected, so that one
// who connects later reads the takes made meanwhile; with two consumers a
// take is one update on each (the links themselves do not listen).
TEST_F(EmberLinks, TheTreeFollowsTheStatusWithNoConsumerAndATakeIsOneUpdateOnEachConsumer) {
  auto lists = busMessage(VERB_RSP, "db",
                          R"({"param":{"logicalSources":{"logicalSource":[{"id":0,"name":"A"},{"id":3,"name":"B"}]},)"
                          R"("logicalDests":{"logicalDest":[{"id":0,"name":"X"},{"id":5,"name":"Y"}]},)"
                          R"("logicalLevels":{"logicalLevel":[{"id":0,"name":"Video"}]}}})");
  ASSERT_TRUE(labels.handleRSP(lists));
  manager->setEmberMode(0);
  manager->rebuildTree();
  auto tree = manager->tree();
  ASSERT_TRUE(tree);
  auto sourceOf = [&](int target) { return shownSource(*tree, 0, target); };
  cache.applyOperation(RouteOperation(5, std::vector<uint32_t>{0}, std::vector<int32_t>{3}), true);
  cache.applyOperation(RouteOperation(2, std::vector<uint32_t>{0}, std::vector<int32_t>{3}), true);
  cache.applyOperation(RouteOperation(2, std::vector<uint32_t>{0}, std::vector<int32_t>{1}), true);
  EXPECT_EQ(sourceOf(5), 3) << "a take made with no consumer connected";
  EXPECT_EQ(sourceOf(2), 1);

  RecordingConnection& first = load("{}");
  RecordingConnection& second = load("{}");
  first.setConnected(true);
  second.setConnected(true);
  EXPECT_FALSE(first.isListening());
  cache.applyOperation(RouteOperation(5, std::vector<uint32_t>{0}, std::vector<int32_t>{0}), true);
  // A marker take: once its update is in, the first take's are all there.
  cache.applyOperation(RouteOperation(4, std::vector<uint32_t>{0}, std::vector<int32_t>{1}), true);
  for (RecordingConnection* c : {&first, &second}) {
    ASSERT_TRUE(c->waitForRoots(2));
    const auto roots = c->roots();
    ASSERT_EQ(roots.size(), 2u);
    ASSERT_TRUE(roots[0].elements.at(0).connections);
    EXPECT_EQ(roots[0].elements[0].connections->at(0), (eg::Connection{5, ember::Oid{0}, std::nullopt, 1}));
    ASSERT_TRUE(roots[1].elements.at(0).connections);
    EXPECT_EQ(roots[1].elements[0].connections->at(0), (eg::Connection{4, ember::Oid{1}, std::nullopt, 1}));
  }
}

// Updates are small and a consumer waits for each: an accepted socket must
// not hold one back behind the last unacknowledged one (Nagle).
TEST_F(EmberLinks, AnAcceptedConsumersSocketSendsWithoutDelay) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int consumer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(consumer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ::close(listener);

  manager->acceptConnection(ConnectionPointTCPServer(9000), accepted, "127.0.0.1", 1);
  auto* link = dynamic_cast<EmberPlusEthernet*>(manager->findConnectionPoint("EmberPlusRemoteClient1"));
  ASSERT_NE(link, nullptr);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(link->getSocket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0) << "TCP_NODELAY is not set on the accepted socket";
  manager.reset();
  ::close(consumer);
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
