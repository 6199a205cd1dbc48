// An Ember+ consumer on the protobridge process in logical mode: the tree
// comes from the route database's lists, a connect is a take on the bus, and
// a take by anyone shows in the consumer's tree, connected or not.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "common/testing/BusTestKit.h"
#include "ember/testing/InteropPeer.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/LoopbackConnect.h"
#include "protobridge/emberplus/tests/emberplus_test_support.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "protobridge/tsl/tests/tsl_listener_file.h"

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ChildProcess;
using zorvix::testkit::connectLoopback;
using zorvix::testkit::waitUntil;
using namespace emberplustest;
using namespace ember::interop;

namespace {

std::string program() { return std::string(ZORVIX_BINARY_DIR) + "/protobridge/protobridge"; }

bool isConnection(const ember::glow::Root& root, const ember::Oid& matrix, int64_t target, uint32_t source) {
  if (root.elements.size() != 1 || root.elements[0].path != matrix || !root.elements[0].connections) return false;
  const auto& c = root.elements[0].connections->at(0);
  return c.target == target && c.sources == ember::Oid{source};
}

// A container file of one of the bridge's managers (`type`): an entry of
// `entryType` per (protocol, port), with `extra` members beside its settings.
std::string listenerFile(const std::string& type, const std::string& entryType,
                         const std::vector<std::pair<std::string, int>>& listeners, const std::string& extra = "") {
  std::string entries;
  for (const auto& [protocol, port] : listeners) {
    entries += std::string(entries.empty() ? "" : ", ") + R"({"enabled": true, "port": )" + std::to_string(port) +
               R"(, "protocol": ")" + protocol + R"(", "type": ")" + entryType +
               R"(", "connectionLimit": 10, "numConnections": 0)" + extra + "}";
  }
  return R"({"version": 1, "connectionPointManager": {"type": ")" + type + R"(", "tcpServer": [)" + entries + "]}}";
}

// The container files of the bridge's managers but Ember+, each listener
// on a free port: on their usual ports, controllers of other runs on this
// machine could reach this bridge.
void writeOtherListeners(const zorvix::testkit::ScratchRoot& root) {
  const std::string managers = "/zelk/etc/active_connectionPoint/";
  const auto free = [] { return bustest::portOutsideEphemeralRange(); };
  root.write(managers + "ProbelConnectionPointMgr.json", listenerFile("Probel SW-P-08", "Probel", {{"tcp", free()}}));
  root.write(managers + "ZelkTalkConnectionPointMgr.json", listenerFile("ZelkTalk", "ZelkTalk", {{"tcp", free()}}));
  root.write(managers + "GVGConnectionPointMgr.json", listenerFile("GVG", "GVG", {{"tcp", free()}}));
  root.write(managers + "NvisionEthernetConnectionPointMgr.json",
             listenerFile("Nvision NP0016", "Nvision NP0016",
                          {{"tcp", free()}, {"udp", zorvix::testkit::freeUdpPort()}}, R"(, "offset": 0)"));
  const int tcp[3] = {free(), free(), free()};
  const int udp[3] = {zorvix::testkit::freeUdpPort(), zorvix::testkit::freeUdpPort(), zorvix::testkit::freeUdpPort()};
  root.write(managers + "TslConnectionPointMgr.json", tsltest::tslListenerFile(tcp, udp));
}

// bushub, a route controller stand-in, the database's lists and the bridge
// with its Ember+ provider in logical mode on a free port, its other
// listeners on free ports too.
class LogicalBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& root = hub.root();
    root.write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "studio\n");
    const std::string managers = "/zelk/etc/active_connectionPoint/";
    root.write(managers + "EmberPlusConnectionPointMgr.json",
               listenerFile("Ember Plus", "Ember Plus", {{"tcp", port}}, R"(, "emberMode": 0)"));
    writeOtherListeners(root);
    database.loginOk(4, "routedb");
    database.subscribe({"db"}, true);
    bridge = std::make_unique<ChildProcess>(
        std::vector<std::string>{program(), "--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"},
        root.dir(), root.path("/protobridge.out"));
    ASSERT_TRUE(database.waitFor([](TolkInternalMessage& m) {
      return m.getVerb() == VERB_GET && m.getPath() == "db" && m.header.src == 3;
    })) << bridge->output();
    database.sendParts("RSP", "db", 4, 3,
                       R"({"id": ")" + database.last().getUniqueID() +
                           R"(", "param": {"logicalSources": {"logicalSource": [{"id": 0, "name": "CAM 1"},
                           {"id": 3, "name": "VTR"}]}, "logicalDests": {"logicalDest": [{"id": 0, "name": "PGM"},
                           {"id": 7, "name": "MON"}]}, "logicalLevels": {"logicalLevel": [{"id": 0, "name": "Video"}]}}})");
  }
  void TearDown() override {
    if (bridge) {
      EXPECT_EQ(bridge->stop(), 0);
    }
  }

  // Another controller's take of `source` to `destination`, level 0.
  void takeElsewhere(int destination = 6, int source = 3) {
    RawClient other(hub.port());
    other.loginOk(9, "panel");
    other.sendParts("CMD", "route", 9, 1,
                    R"({"id": "t1", "take": [{"level": [0], "status": [[)" + std::to_string(destination) + ", [" +
                        std::to_string(source) + R"(]]]}], "userID": 0})");
  }

  // node-emberplus's consumer (tests/interop/ember_consumer.js) with `args`
  // after the address.
  ChildProcess startConsumer(const std::vector<std::string>& args, const std::string& name = "consumer") {
    const std::string node = lines(run("command -v node")).at(0);
    std::vector<std::string> argv{node, kPeerDir + "/ember_consumer.js", "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv, hub.root().dir(), hub.root().path("/" + name + ".out"));
  }

  BushubProcess hub;
  const int port = bustest::portOutsideEphemeralRange();
  probeltest::SwitchboardStandIn switchboard{hub.port(), 8, 4};
  RawClient database{hub.port()};
  std::unique_ptr<ChildProcess> bridge;
};

TEST_F(LogicalBridge, ConsumerBrowsesTakesAndFollowsTheRouter) {
  int fd = -1;
  ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(port)) >= 0; })) << bridge->output();
  EmberSocket consumer(fd);

  ASSERT_TRUE(consumer.send(request({1, 1, 0, 1, 10, 1}, command(eg::GetDirectory))));
  ASSERT_TRUE(consumer.readUntil([](std::vector<eg::Root>& roots) {
    return !roots.empty() && roots.back().elements.size() == 8;
  })) << bridge->output();
  const eg::Root& labels = consumer.roots().back();
  EXPECT_EQ(labels.elements[7].parameter->value, std::optional<eg::Value>(std::string("MON")));
  EXPECT_EQ(labels.elements[0].parameter->value, std::optional<eg::Value>(std::string("PGM")));

  // A connect of target 5 to [2, 9]: a take of source 2 alone.
  ASSERT_TRUE(consumer.send(connect(0, 5, {2, 9})));
  ASSERT_TRUE(waitUntil([&] { return !switchboard.takes().empty(); })) << bridge->output();
  EXPECT_EQ(switchboard.takes()[0], R"([{"level":[0],"status":[[5,[2]]]}])");
  ASSERT_TRUE(consumer.readUntil([](std::vector<eg::Root>& roots) {
    return std::any_of(roots.begin(), roots.end(), [](const eg::Root& r) { return isConnection(r, {1, 1, 0}, 5, 2); });
  }));

  takeElsewhere();
  ASSERT_TRUE(consumer.readUntil([](std::vector<eg::Root>& roots) {
    return std::any_of(roots.begin(), roots.end(), [](const eg::Root& r) { return isConnection(r, {1, 1, 0}, 6, 3); });
  })) << bridge->output();
}

bool isRootDirectory(const eg::Root& root) {
  return root.elements.size() == 1 && root.elements[0].kind == eg::Element::Kind::Node &&
         root.elements[0].node && root.elements[0].node->identifier == std::optional<std::string>("router");
}

// The bridge's first consumer sends only garbage while the tree is built; the
// next consumer's first answer is still the root directory, and the first
// one, its garbage dropped, is answered once it asks properly.
TEST_F(LogicalBridge, GarbageBeforeTheTreeCostsTheBuildAndTheNextConsumerNothing) {
  int fd = -1;
  ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(port)) >= 0; })) << bridge->output();
  EmberSocket garbage(fd);
  std::vector<uint8_t> junk = {'h', 'e', 'l', 'l', 'o', 0x00, 0xFF};
  // A frame whose checksum holds around glow that does not decode, and one
  // whose checksum is wrong.
  const std::vector<uint8_t> undecodable = {0xFE, 0x00, 0x0E, 0x00, 0x01, 0xC0, 0x01, 0x02,
                                            0x32, 0x02, 0x60, 0x80, 0x04, 0xFF};
  junk.insert(junk.end(), undecodable.begin(), undecodable.end());
  std::vector<uint8_t> badChecksum = request({}, command(eg::GetDirectory));
  badChecksum[badChecksum.size() - 3] ^= 1;
  junk.insert(junk.end(), badChecksum.begin(), badChecksum.end());
  ASSERT_TRUE(garbage.send(junk));

  ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(port)) >= 0; })) << bridge->output();
  EmberSocket consumer(fd);
  ASSERT_TRUE(consumer.send(request({}, command(eg::GetDirectory))));
  ASSERT_TRUE(consumer.readUntil([](std::vector<eg::Root>& roots) { return !roots.empty(); })) << bridge->output();
  EXPECT_TRUE(isRootDirectory(consumer.roots().front())) << "the first answer is not the root directory";

  ASSERT_TRUE(garbage.send(request({}, command(eg::GetDirectory))));
  ASSERT_TRUE(garbage.readUntil([](std::vector<eg::Root>& roots) {
    return std::any_of(roots.begin(), roots.end(), isRootDirectory);
  })) << bridge->output();
}

// The consumer is the bridge's first (it tries until the listener is up, and
// a refused connect never reaches the bridge): its first request, the root
// directory, is answered with the tree that its own connection had built.
TEST_F(LogicalBridge, AnIndependentFirstConsumerBrowsesTakesAndFollowsTheRouter) {
  REQUIRE_PEER();
  ChildProcess consumer = startConsumer({});
  ASSERT_FALSE(consumer.waitForOutput(std::regex(R"((\{"step":"root","elements":\["router"\]\}))")).empty())
      << consumer.output() << bridge->output();
  const std::string read = consumer.waitForOutput(std::regex(R"((\{"step":"read".*\}))"));
  ASSERT_FALSE(read.empty()) << consumer.output() << bridge->output();
  EXPECT_NE(read.find(R"("identifier":"matrix 0","targetCount":8,"sourceCount":4)"), std::string::npos) << read;
  EXPECT_NE(read.find(R"("labels":["PGM","","","","","","","MON"])"), std::string::npos) << read;
  ASSERT_FALSE(consumer.waitForOutput(std::regex(R"((\{"step":"connected".*\}))")).empty()) << consumer.output();
  ASSERT_TRUE(waitUntil([&] { return !switchboard.takes().empty(); })) << bridge->output();
  EXPECT_EQ(switchboard.takes()[0], R"([{"level":[0],"status":[[5,[2]]]}])");
  takeElsewhere();
  EXPECT_EQ(consumer.waitExit(std::chrono::seconds(30)), 0) << consumer.output();
  EXPECT_TRUE(consumer.printed(R"({"step":"followed","source":3})")) << consumer.output();
}

// A connect the route controller refuses (492, breakaway error) shows at
// once and then goes back to the old source, on the taker and on a consumer
// that only watches.
TEST_F(LogicalBridge, AnIndependentConsumerSeesARefusedConnectGoBack) {
  REQUIRE_PEER();
  takeElsewhere();  // target 6 on source 3
  ASSERT_TRUE(waitUntil([&] { return switchboard.takes().size() == 1; })) << bridge->output();
  switchboard.refuse(6, 492);
  ChildProcess watcher = startConsumer({"watch", "6", "1", "3"}, "watcher");
  ASSERT_FALSE(watcher.waitForOutput(std::regex(R"((\{"step":"watching".*\}))")).empty())
      << watcher.output() << bridge->output();
  ChildProcess taker = startConsumer({"refused", "6", "1", "3"}, "taker");
  EXPECT_EQ(taker.waitExit(std::chrono::seconds(30)), 0) << taker.output() << bridge->output();
  EXPECT_TRUE(taker.printed(R"({"step":"reverted","source":3)")) << taker.output();
  EXPECT_EQ(watcher.waitExit(std::chrono::seconds(30)), 0) << watcher.output();
  EXPECT_TRUE(watcher.printed(R"({"step":"shown","source":1})")) << watcher.output();
  EXPECT_TRUE(watcher.printed(R"({"step":"reverted","source":3})")) << watcher.output();
  const auto takes = switchboard.takes();
  ASSERT_EQ(takes.size(), 2u);
  EXPECT_EQ(takes[1], R"([{"level":[0],"status":[[6,[1]]]}])");
}

// The tree follows the route status with no consumer connected: takes made
// before the first consumer, and takes made after the last one left, are
// what the next consumer reads.
TEST_F(LogicalBridge, TakesMadeWithNoConsumerConnectedAreReadByTheNextConsumer) {
  REQUIRE_PEER();
  takeElsewhere(6, 3);
  ASSERT_TRUE(waitUntil([&] { return switchboard.takes().size() == 1; })) << bridge->output();
  {
    // The first consumer builds the tree, sees the take, and leaves: once
    // the bridge has closed its side, the link is gone.
    int fd = -1;
    ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(port)) >= 0; })) << bridge->output();
    EmberSocket first(fd);
    ASSERT_TRUE(first.send(request({1, 1, 0}, command(eg::GetDirectory))));
    // The matrix's connections, or the update of a take that came after.
    ASSERT_TRUE(first.readUntil([](std::vector<eg::Root>& roots) {
      for (const eg::Root& r : roots) {
        for (const eg::Element& e : r.elements) {
          for (const eg::Connection& c : e.connections.value_or(std::vector<eg::Connection>{})) {
            if (c.target == 6 && c.sources == ember::Oid{3}) return true;
          }
        }
      }
      return false;
    })) << bridge->output();
    ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(first.waitClosed()) << "the bridge kept the link";
  }
  takeElsewhere(6, 1);
  takeElsewhere(2, 3);
  ASSERT_TRUE(waitUntil([&] { return switchboard.takes().size() == 3; })) << bridge->output();
  ChildProcess consumer = startConsumer({"expect", "6:1", "2:3"});
  EXPECT_EQ(consumer.waitExit(std::chrono::seconds(60)), 0) << consumer.output() << bridge->output();
  EXPECT_TRUE(consumer.printed(R"({"step":"shown","sources":[[6,1],[2,3]]})")) << consumer.output();
}

// A destination the route controller leaves without a source (source -1,
// as when it clears a layout's source) shows no connection, also to a
// consumer that connects afterwards.
TEST_F(LogicalBridge, ADestinationLeftWithoutASourceShowsNoConnection) {
  REQUIRE_PEER();
  int fd = -1;
  ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(port)) >= 0; })) << bridge->output();
  EmberSocket first(fd);
  ASSERT_TRUE(first.send(request({1, 1, 0}, command(eg::GetDirectory))));
  ASSERT_TRUE(first.readUntil([](std::vector<eg::Root>& roots) { return !roots.empty(); })) << bridge->output();
  takeElsewhere(5, 3);
  takeElsewhere(5, -1);
  takeElsewhere(6, 2);
  // The last take's update: the bridge has handled the one before.
  ASSERT_TRUE(first.readUntil([](std::vector<eg::Root>& roots) {
    return std::any_of(roots.begin(), roots.end(), [](const eg::Root& r) { return isConnection(r, {1, 1, 0}, 6, 2); });
  })) << bridge->output();
  ChildProcess consumer = startConsumer({"expect", "5:-", "6:2"});
  EXPECT_EQ(consumer.waitExit(std::chrono::seconds(60)), 0) << consumer.output() << bridge->output();
  EXPECT_TRUE(consumer.printed(R"({"step":"shown","sources":[[5,null],[6,2]]})")) << consumer.output();
}

// The manager has one emberMode and one tree, so a container file's Ember+
// server entries (all "tcp", "Ember Plus") are one server: the last entry
// gives its port and its mode, and each earlier one is named as not served.
TEST(EmberPlusServerEntries, TheLastEntryIsServedAndEachEarlierOneIsNamed) {
  BushubProcess hub;
  const auto& root = hub.root();
  probeltest::SwitchboardStandIn switchboard{hub.port(), 8, 4};
  const int earlier = bustest::portOutsideEphemeralRange();
  const int later = bustest::portOutsideEphemeralRange();
  auto entry = [](int port, int mode) {
    return R"({"enabled": true, "port": )" + std::to_string(port) +
           R"(, "protocol": "tcp", "type": "Ember Plus", "connectionLimit": 10, "numConnections": 0, "emberMode": )" +
           std::to_string(mode) + "}";
  };
  const std::string managers = "/zelk/etc/active_connectionPoint/";
  root.write(managers + "EmberPlusConnectionPointMgr.json",
             R"({"version": 1, "connectionPointManager": {"type": "Ember Plus", "tcpServer": [)" + entry(earlier, 0) +
                 ", " + entry(later, 1) + "]}}");
  writeOtherListeners(root);
  ChildProcess bridge({program(), "--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"}, root.dir(),
                      root.path("/protobridge.out"));

  EXPECT_FALSE(bridge.waitForOutput(std::regex(R"((EmberPlus: tcpServer entry \{[^}]*"port":)" +
                                               std::to_string(earlier) + R"([^}]*\} is not served))"))
                   .empty())
      << bridge.output();
  int fd = -1;
  ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(later)) >= 0; })) << bridge.output();
  ::close(fd);
  EXPECT_LT(connectLoopback(earlier), 0) << "the earlier entry's port is served";
  // The file the bridge saved holds the one server, with the later mode.
  const std::string saved = root.read(managers + "EmberPlusConnectionPointMgr.json");
  CJSONPtr json = parseCJSONPtr(saved);
  const cJSON* servers = cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(json.get(), "connectionPointManager"), "tcpServer");
  ASSERT_EQ(cJSON_GetArraySize(servers), 1) << saved;
  const cJSON* served = cJSON_GetArrayItem(servers, 0);
  const cJSON* servedPort = cJSON_GetObjectItemCaseSensitive(served, "port");
  const cJSON* servedMode = cJSON_GetObjectItemCaseSensitive(served, "emberMode");
  ASSERT_TRUE(cJSON_IsNumber(servedPort) && cJSON_IsNumber(servedMode)) << saved;
  EXPECT_EQ(servedPort->valueint, later) << saved;
  EXPECT_EQ(servedMode->valueint, 1) << saved;
  // The connect above started the first (physical) tree, which waits for a
  // frame device this test does not run before the listener can stop.
  EXPECT_EQ(bridge.stop(zorvix::testkit::kMustComeWait), 0) << bridge.output();
}
}  // namespace
