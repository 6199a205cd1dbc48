// Ember+ consumers on protobridge with every other piece a process.
//
// Physical mode, on the simulated FR2: the tree is built from zorvixrouter's
// "deviceConnection" answer (its board ports) and "physicalStatus" (what the
// frame routes), and a consumer's connect is a switch of the router device
// that lands in the board model's crosspoint table.
//
// Logical mode, on the route chain: the tree is Switchboard's database, a
// consumer's connect is a take that Switchboard stores in the SRAM, and
// another controller's take shows in the consumer's tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "common/util/Utilities.h"
#include "ember/testing/InteropPeer.h"
#include "protobridge/emberplus/tests/emberplus_test_support.h"
#include "tests/system/tests/FrameChain.h"

namespace {

using bustest::RawClient;
using systemtest::FrameChain;
using systemtest::FrameChainOptions;
using zorvix::testkit::connectLoopback;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::waitUntil;
namespace eg = ember::glow;
using emberplustest::EmberSocket;

// The physical labels of a "deviceConnection" answer as a consumer sees them:
// every channel of the in[ and out[ ports of the populated slots, as
// slot.port.type.channel.
struct PortLabels {
  std::vector<std::string> targets, sources;
};
PortLabels portLabels(const cJSON* param) {
  using ember::interop::at;
  using ember::interop::text;
  PortLabels labels;
  const cJSON* device = nullptr;
  cJSON_ArrayForEach(device, at(param, "deviceConnection")) {
    const cJSON* frame = at(at(device, "details"), "frame");
    const cJSON* slot = nullptr;
    cJSON_ArrayForEach(slot, at(frame, "slot")) {
      if (!cJSON_IsTrue(at(slot, "populated"))) continue;
      const std::string slotId = text(at(slot, "id"));
      const cJSON* port = nullptr;
      cJSON_ArrayForEach(port, at(slot, "port")) {
        const std::string id = text(at(port, "id"));
        std::vector<std::string>* list =
            id.rfind("in[", 0) == 0 ? &labels.sources : id.rfind("out[", 0) == 0 ? &labels.targets : nullptr;
        if (list == nullptr) continue;
        const std::string type = text(at(port, "type"));
        const cJSON* channel = nullptr;
        cJSON_ArrayForEach(channel, at(port, "channel")) {
          list->push_back(slotId + "." + id + "." + type + "." +
                          text(at(channel, "id")));
        }
      }
    }
  }
  return labels;
}

// The label texts of a directory answer, in element order.
std::vector<std::string> labelTexts(const eg::Root& root) {
  std::vector<std::string> texts;
  for (const eg::Element& e : root.elements) {
    const auto* text = e.parameter && e.parameter->value ? std::get_if<std::string>(&*e.parameter->value) : nullptr;
    texts.push_back(text ? *text : "<no text>");
  }
  return texts;
}

bool answersPath(const eg::Root& root, const ember::Oid& path) {
  return !root.elements.empty() && root.elements[0].path.size() == path.size() + 1 &&
         std::equal(path.begin(), path.end(), root.elements[0].path.begin());
}

// The answer to GetDirectory on the root: the node "router".
bool isRootDirectory(const eg::Root& root) {
  return root.elements.size() == 1 && root.elements[0].kind == eg::Element::Kind::Node && root.elements[0].node &&
         root.elements[0].node->identifier == std::optional<std::string>("router");
}

int indexOf(const std::vector<std::string>& list, const std::string& text) {
  const auto it = std::find(list.begin(), list.end(), text);
  return it == list.end() ? -1 : int(it - list.begin());
}

// The frame's SDI port text of frame output (or input) n, without the device.
std::string sdiLabel(int n, const char* kind) {
  const std::string port = systemtest::framePort(n, kind);
  return port.substr(port.find('.') + 1);
}

class EmberPhysicalChain : public ::testing::Test {
 protected:
  // A bus client's question to zorvixrouter, and its answer's "param".
  CJSONPtr askRouter(const std::string& path, const std::string& body) {
    const std::string id = client.newId("q");
    EXPECT_TRUE(client.sendParts("GET", path, kClientId, 0, R"({"id": ")" + id + R"(", )" + body + "}"));
    // Every connection point manager on the bus answers; the frame device
    // daemon is connID 100.
    if (!client.waitFor(
            [&](TolkInternalMessage& m) {
              return m.getUniqueID() == id && m.getVerb() == VERB_RSP && m.header.src == 100;
            },
            kProcessDeadline)) {
      ADD_FAILURE() << "no answer to GET " << path << "\n" << chain.outputs();
      return CJSONPtr(cJSON_CreateObject());
    }
    return CJSONPtr(cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(client.last().getBody(), "param"), true));
  }
  // The consumer's GetDirectory of `path`, asked until the answer is one
  // `isAnswer` accepts. A build that stopped waiting for the frame's
  // answers shows a tree without them until they come (the labels rebuild
  // it, the status connects it): an answer without them asks again. Each
  // request is followed by one of the root, whose answer comes after the
  // first's.
  template <class IsAnswer>
  eg::Root directory(EmberSocket& consumer, const ember::Oid& path, IsAnswer isAnswer) {
    const auto deadline = std::chrono::steady_clock::now() + kProcessDeadline;
    size_t asked = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      consumer.roots().clear();
      EXPECT_TRUE(consumer.send(emberplustest::request(path, emberplustest::command(eg::GetDirectory))));
      EXPECT_TRUE(consumer.send(emberplustest::request({}, emberplustest::command(eg::GetDirectory))));
      ++asked;
      if (!consumer.readUntil([](std::vector<eg::Root>& roots) {
            return std::any_of(roots.begin(), roots.end(), isRootDirectory);
          })) {
        break;
      }
      const auto found = std::find_if(consumer.roots().begin(), consumer.roots().end(), isAnswer);
      if (found != consumer.roots().end()) return *found;
    }
    ADD_FAILURE() << "no directory answer of the kind expected, asked " << asked << " times\n" << chain.outputs();
    return {};
  }
  // The label texts below `path`, `count` of them.
  std::vector<std::string> labels(EmberSocket& consumer, const ember::Oid& path, size_t count) {
    return labelTexts(directory(consumer, path, [&](const eg::Root& r) {
      return r.elements.size() == count && answersPath(r, path);
    }));
  }

  static FrameChainOptions withBoards() {
    FrameChainOptions options;
    options.ioBoards = 4;
    return options;
  }

  static constexpr int kClientId = 78;
  FrameChain chain{withBoards()};
  RawClient client{chain.hub().port()};
};

TEST_F(EmberPhysicalChain, TheTreeIsTheFramesPortsAndAConnectReachesTheBoard) {
  client.loginOk(kClientId, "ember check");
  // Answers reach a client on the paths it follows.
  const std::string device = std::string("device.") + systemtest::kFrameDevice;
  client.subscribe({"device", device});
  const PortLabels expected = portLabels(askRouter("device", R"("objectName": ["deviceConnection"])").get());
  ASSERT_FALSE(expected.targets.empty()) << "the router device lists no out[ port";
  ASSERT_FALSE(expected.sources.empty()) << "the router device lists no in[ port";

  // A route made on the frame before the first consumer: the tree is built
  // from the frame's status when the consumer connects.
  const std::string id = client.newId("switch");
  ASSERT_TRUE(client.sendParts("SET", device, kClientId, 100,
                               R"({"id": ")" + id + R"(", "param": {")" + sdiLabel(2, "out") + R"(": ")" +
                                   systemtest::framePort(20, "in") + R"("}})"));
  ASSERT_TRUE(client.waitForRsp(id, 200, kProcessDeadline)) << chain.outputs();
  ASSERT_TRUE(waitUntil([&] { return chain.boardInput(2) == FrameChain::inputCode(20); }, kProcessDeadline));

  int fd = -1;
  ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(chain.emberPort())) >= 0; }, kProcessDeadline))
      << chain.outputs();
  EmberSocket consumer(fd);
  const std::vector<std::string> targets = labels(consumer, {1, 1, 0, 1, 10, 1}, expected.targets.size());
  const std::vector<std::string> sources = labels(consumer, {1, 1, 0, 1, 10, 2}, expected.sources.size());
  EXPECT_EQ(targets, expected.targets);
  EXPECT_EQ(sources, expected.sources);

  const int routedTarget = indexOf(targets, sdiLabel(2, "out"));
  const int routedSource = indexOf(sources, sdiLabel(20, "in"));
  const int target = indexOf(targets, sdiLabel(3, "out"));
  const int source = indexOf(sources, sdiLabel(33, "in"));
  ASSERT_TRUE(routedTarget >= 0 && routedSource >= 0 && target >= 0 && source >= 0) << "the SDI ports are missing";

  // The matrix with every connection, the frame's route as its status
  // reports it among them.
  const eg::Root matrix = directory(consumer, {1, 1, 0}, [&](const eg::Root& r) {
    if (r.elements.size() != 1 || !r.elements[0].connections || r.elements[0].connections->size() <= 1) return false;
    const auto& connections = *r.elements[0].connections;
    return std::any_of(connections.begin(), connections.end(), [&](const eg::Connection& c) {
      return c.target == routedTarget && c.sources == ember::Oid{uint32_t(routedSource)};
    });
  });
  ASSERT_FALSE(matrix.elements.empty()) << "the matrix never showed the frame's route";

  // The consumer's connect switches the router device, and the board holds it.
  ASSERT_TRUE(consumer.send(emberplustest::connect(0, target, {uint32_t(source)})));
  EXPECT_TRUE(waitUntil([&] { return chain.boardInput(3) == FrameChain::inputCode(33); }, kProcessDeadline))
      << chain.outputs();
}

// The tree follows the router device with no consumer connected, and a
// connect the device refuses (an audio source onto an SDI output: 400 "Port
// type error") goes back, on the taker and on a second consumer, to the
// source the output holds, without waiting out the answer wait.
TEST_F(EmberPhysicalChain, ARefusedConnectGoesBackOnEveryConsumerAndSwitchesMadeMeanwhileAreShown) {
  using namespace ember::interop;
  REQUIRE_PEER();
  client.loginOk(kClientId, "ember check");
  const std::string device = std::string("device.") + systemtest::kFrameDevice;
  client.subscribe({"device", device});
  const PortLabels ports = portLabels(askRouter("device", R"("objectName": ["deviceConnection"])").get());
  const int target = indexOf(ports.targets, sdiLabel(4, "out"));
  const int routed = indexOf(ports.sources, sdiLabel(21, "in"));
  const int audio = indexOf(ports.sources, "slot1.in[1].audio.ch1");
  ASSERT_TRUE(target >= 0 && routed >= 0 && audio >= 0) << "the ports are missing";

  // A first consumer builds the tree and leaves; once the bridge has closed
  // its side, no consumer is connected.
  {
    int fd = -1;
    ASSERT_TRUE(waitUntil([&] { return (fd = connectLoopback(chain.emberPort())) >= 0; }, kProcessDeadline))
        << chain.outputs();
    EmberSocket first(fd);
    EXPECT_EQ(labels(first, {1, 1, 0, 1, 10, 1}, ports.targets.size()), ports.targets);
    ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(first.waitClosed()) << "the bridge kept the link\n" << chain.outputs();
  }
  // A switch made meanwhile, on the router device.
  const std::string id = client.newId("switch");
  ASSERT_TRUE(client.sendParts("SET", device, kClientId, 100,
                               R"({"id": ")" + id + R"(", "param": {")" + sdiLabel(4, "out") + R"(": ")" +
                                   systemtest::framePort(21, "in") + R"("}})"));
  ASSERT_TRUE(client.waitForRsp(id, 200, kProcessDeadline)) << chain.outputs();

  const std::string node = lines(run("command -v node")).at(0);
  auto consumer = [&](const std::string& name, const char* mode) {
    return zorvix::testkit::ChildProcess(
        {node, kPeerDir + "/ember_consumer.js", "127.0.0.1", std::to_string(chain.emberPort()), mode,
         std::to_string(target), std::to_string(audio), std::to_string(routed)},
        chain.root().dir(), chain.root().path("/" + name + ".out"));
  };
  // The watcher waits until it reads the switch made with nobody connected.
  zorvix::testkit::ChildProcess watcher = consumer("watcher", "watch");
  ASSERT_FALSE(watcher.waitForOutput(std::regex(R"((\{"step":"watching".*\}))")).empty())
      << watcher.output() << chain.outputs();
  zorvix::testkit::ChildProcess taker = consumer("taker", "refused");
  EXPECT_EQ(taker.waitExit(std::chrono::seconds(60)), 0) << taker.output() << chain.outputs();
  EXPECT_TRUE(taker.printed(R"({"step":"reverted","source":)" + std::to_string(routed) + ","))
      << taker.output();
  EXPECT_EQ(watcher.waitExit(std::chrono::seconds(60)), 0) << watcher.output();
  EXPECT_TRUE(watcher.printed(R"({"step":"shown","source":)" + std::to_string(audio) + "}")) << watcher.output();
  EXPECT_TRUE(watcher.printed(R"({"step":"reverted","source":)" + std::to_string(routed) + "}"))
      << watcher.output();
  EXPECT_EQ(chain.boardInput(4), FrameChain::inputCode(21)) << "the refused connect reached the board";
  std::printf("refused connect shown reverted after: %s\n",
              taker.waitForOutput(std::regex(R"("ms":(\d+))")).c_str());
}

// The route chain with protobridge's Ember+ provider in logical mode, and
// its SW-P-08 listener.
class EmberLogicalChain : public ::testing::Test {
 protected:
  void SetUp() override {
    chain.root().write("/zelk/etc/active_connectionPoint/EmberPlusConnectionPointMgr.json",
                       systemtest::listenerFile("Ember Plus", port, 0));
    chain.root().write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
                       systemtest::listenerFile("Probel SW-P-08", probelPort));
    bridge = std::make_unique<zorvix::testkit::ProgramProcess>(
        chain.root(), "protobridge/protobridge",
        std::vector<std::string>{"--bus-port", chain.busPort(), "--listen", "127.0.0.1"}, "protobridge running");
  }
  void TearDown() override {
    if (bridge) {
      EXPECT_EQ(bridge->stop(), 0) << bridge->output();
    }
  }

  // The system room with destination 6 besides, which the other
  // controller takes.
  static zorvix::testkit::RouteDatabase room() {
    zorvix::testkit::RouteDatabase room = systemtest::systemRoom();
    room.destinations.push_back(zorvix::testkit::RouteRow{6, "Program copy 3", {"frameB.slot4.out[6].sdi.ch0"}});
    return room;
  }
  static systemtest::RouteChainOptions withDestination6() {
    systemtest::RouteChainOptions options;
    options.room = room();
    return options;
  }

  // node-emberplus's consumer (tests/interop/ember_consumer.js) with `args`
  // after the address; it connects as soon as the bridge listens.
  zorvix::testkit::ChildProcess startConsumer(const std::vector<std::string>& args, const std::string& name) {
    using namespace ember::interop;
    std::vector<std::string> argv{lines(run("command -v node")).at(0), kPeerDir + "/ember_consumer.js", "127.0.0.1",
                                  std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return zorvix::testkit::ChildProcess(argv, chain.root().dir(), chain.root().path("/" + name + ".out"));
  }
  // The line of a consumer's step (its JSON), or "" when it never came.
  static std::string step(zorvix::testkit::ChildProcess& consumer, const std::string& name) {
    return consumer.waitForOutput(std::regex(R"((\{"step":")" + name + R"(".*\}))"));
  }

  // A panel's take of `source` onto `destination`, level 0, answered 200.
  void take(int destination, int source) {
    RawClient panel(chain.hub().port());
    panel.loginOk(9, "panel");
    panel.subscribe({"route"});
    const std::string id = panel.newId("take");
    panel.sendParts("CMD", "route", 9, 1,
                    R"({"id": ")" + id + R"(", "take": [{"level": [0], "status": [[)" + std::to_string(destination) +
                        ", [" + std::to_string(source) + R"(]]]}], "userID": 9})");
    ASSERT_TRUE(panel.waitFor([&](TolkInternalMessage& m) {
      return m.getVerb() == VERB_CMDRSP && m.getUniqueID() == id;
    })) << chain.switchboard().output();
    ASSERT_NE(panel.last().bodyText().find("\"statusCode\":200"), std::string_view::npos) << panel.last().bodyText();
  }

  systemtest::RouteChain chain{withDestination6()};
  const int port = bustest::portOutsideEphemeralRange();
  const int probelPort = bustest::portOutsideEphemeralRange();
  std::unique_ptr<zorvix::testkit::ProgramProcess> bridge;
};

// SW-P-08 name queries (8-character names) of matrix 0, level 0, and their
// answers.
probeltest::Bytes sourceNameQuery(int source) {
  return {101, 0, 1, static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source & 0xFF)};
}
probeltest::Bytes destinationNameQuery(int destination) {
  return {103, 0, 1, static_cast<uint8_t>(destination >> 8), static_cast<uint8_t>(destination & 0xFF)};
}
probeltest::Bytes namesAnswer(uint8_t command, int id, const std::string& name) {
  probeltest::Bytes answer{command, 0, 1, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF), 1};
  answer.insert(answer.end(), name.begin(), name.end());
  return answer;
}
// Asks `query` again after each short wait until `answer` comes.
bool askUntil(systemtest::Controller& controller, const probeltest::Bytes& query, const probeltest::Bytes& answer) {
  return waitUntil(
      [&] {
        if (!controller.send(wrapFrame(query))) return false;
        return controller.peer->waitFor([&] { return controller.has(answer); }, std::chrono::milliseconds(250));
      },
      kProcessDeadline);
}

TEST_F(EmberLogicalChain, AnIndependentConsumerTakesThroughSwitchboardAndFollowsOtherTakes) {
  using namespace ember::interop;
  REQUIRE_PEER();
  ASSERT_TRUE(waitUntil([&] {
    const int fd = connectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }, kProcessDeadline)) << bridge->output();
  zorvix::testkit::ChildProcess consumer = startConsumer({}, "consumer");
  const std::string read = step(consumer, "read");
  ASSERT_FALSE(read.empty()) << consumer.output() << bridge->output();
  EXPECT_NE(read.find(R"("identifier":"matrix 0")"), std::string::npos) << read;

  // Target 5 connected to source 2: Switchboard's take of destination 5 on
  // level 0, stored in the SRAM.
  ASSERT_FALSE(step(consumer, "connected").empty()) << consumer.output();
  EXPECT_TRUE(waitUntil([&] { return chain.sramSource(5, 0) == 2; }, kProcessDeadline))
      << bridge->output() << chain.switchboard().output();

  // Another controller's take of source 3 to destination 6.
  take(6, 3);
  EXPECT_EQ(consumer.waitExit(std::chrono::seconds(30)), 0) << consumer.output() << bridge->output();
  EXPECT_TRUE(consumer.printed(R"({"step":"followed","source":3})")) << consumer.output();
}

// An edit of the database's lists (a source renamed, a destination added),
// written to the database and announced as the web application does,
// reaches every view of them: the Ember+ tree's labels for a consumer
// connected through the edit, the tree's size and labels for one that comes
// after, and SW-P-08's names, the new destination among them (its range
// comes with the route controller's description).
TEST_F(EmberLogicalChain, AnEditOfTheListsReachesTheTreeAndTheControllersNames) {
  using namespace ember::interop;
  REQUIRE_PEER();
  systemtest::Controller probel(probelPort);
  ASSERT_TRUE(probel.connected && probel.served()) << bridge->output();
  ASSERT_TRUE(askUntil(probel, sourceNameQuery(3), namesAnswer(106, 3, "Source 3")));
  zorvix::testkit::ChildProcess watcher = startConsumer({"label", "s", "3", "Camera 3"}, "watcher");
  const std::string before = step(watcher, "read");
  ASSERT_FALSE(before.empty()) << watcher.output() << bridge->output();
  EXPECT_NE(before.find(R"("targetCount":201)"), std::string::npos) << before;

  zorvix::testkit::RouteDatabase edited = room();
  for (zorvix::testkit::RouteRow& row : edited.sources) {
    if (row.id == 3) row.name = "Camera 3";
  }
  edited.destinations.push_back(zorvix::testkit::RouteRow{201, "Line 201", {"frameB.slot4.out[201].sdi.ch0"}});
  zorvix::testkit::writeRouteDatabase(chain.root(), edited);
  RawClient webApp(chain.hub().port());
  webApp.loginOk(1000, "webapp");
  webApp.sendParts("NOT", "db", 1000, 0,
                   R"({"id": "edit", "param": {"logicalSources": {"hash": {"name": 1}},
                       "logicalDestinations": {"hash": {"name": 2}}}})");

  EXPECT_EQ(watcher.waitExit(std::chrono::seconds(60)), 0) << watcher.output() << bridge->output();
  EXPECT_TRUE(askUntil(probel, sourceNameQuery(3), namesAnswer(106, 3, "Camera 3"))) << bridge->output();
  EXPECT_TRUE(askUntil(probel, destinationNameQuery(201), namesAnswer(107, 201, "Line 201"))) << bridge->output();

  zorvix::testkit::ChildProcess reader = startConsumer({"expect"}, "reader");
  const std::string after = step(reader, "read");
  ASSERT_FALSE(after.empty()) << reader.output() << bridge->output();
  EXPECT_NE(after.find(R"("targetCount":202)"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("Line 200","Line 201"],"sourceLabels":["","Source 1","Source 2","Camera 3",)"),
            std::string::npos)
      << after;
  EXPECT_EQ(reader.waitExit(std::chrono::seconds(60)), 0) << reader.output();
}

// protobridge restarted with routes made: a consumer and a SW-P-08
// controller that connect as soon as it listens read the routes as they
// are, the controller with its first interrogate.
TEST_F(EmberLogicalChain, ARestartedBridgeServesTheRoutesToWhoeverConnectsFirst) {
  using namespace ember::interop;
  REQUIRE_PEER();
  take(5, 2);
  take(6, 3);
  ASSERT_EQ(bridge->stop(), 0) << bridge->output();
  zorvix::testkit::ChildProcess consumer = startConsumer({"expect", "5:2", "6:3"}, "consumer");
  bridge->restart();
  systemtest::Controller probel(probelPort);
  ASSERT_TRUE(probel.connected) << bridge->output();
  EXPECT_EQ(probel.interrogate(0, 5), 2) << bridge->output();
  EXPECT_EQ(consumer.waitExit(std::chrono::seconds(60)), 0) << consumer.output() << bridge->output();
  EXPECT_TRUE(consumer.printed(R"({"step":"shown","sources":[[5,2],[6,3]]})")) << consumer.output();
}

// Switchboard killed, and restarted holding a route it never announced (as
// when it goes between storing a take and announcing it): once it is back,
// every controller shows that route, with nothing else on the bus to prompt
// the bridge.
TEST_F(EmberLogicalChain, ARouteTheRestartedRouteControllerHoldsReachesEveryController) {
  using namespace ember::interop;
  REQUIRE_PEER();
  systemtest::Controller probel(probelPort);
  ASSERT_TRUE(probel.connected && probel.served()) << bridge->output();
  take(5, 2);
  ASSERT_TRUE(probel.heard(systemtest::probel::connected(0, 5, 2))) << bridge->output();
  zorvix::testkit::ChildProcess consumer = startConsumer({"expect", "5:3"}, "consumer");
  ASSERT_FALSE(step(consumer, "read").empty()) << consumer.output() << bridge->output();

  chain.killSwitchboard();
  chain.setSramSource(5, 0, 3);
  chain.startSwitchboard();

  EXPECT_TRUE(probel.heard(systemtest::probel::connected(0, 5, 3))) << bridge->output();
  EXPECT_EQ(consumer.waitExit(std::chrono::seconds(60)), 0) << consumer.output() << bridge->output();
  EXPECT_EQ(probel.interrogate(0, 5), 3);
}

}  // namespace
