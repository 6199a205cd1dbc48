// protobridge's bus client through a real dispatcher process, with the
// protocol double as its one manager: the master state brings the managers
// and their listener up and down, a server-options notice restarts the
// listener, and the database files decide what the managers hold.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/testing/BusTestKit.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/PseudoTerminal.h"
#include "protobridge/daemon/ThirdPartyTolkInternalClient.h"
#include "protoframework/ThirdPartyDBCache.h"
#include "protoframework/testing/TestProtocol.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using protoframework::testing::TestProtocolConnection;
using protoframework::testing::TestProtocolManager;
using zorvix::testkit::LogCapture;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

using zorvix::testkit::freePort;

namespace {

bool canConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Answers the client's description and status requests as the route
// controller would; the status answers wait while they are held.
class RouteController {
 public:
  explicit RouteController(int port) : bus_(port) {
    bus_.loginOk(1, "Switchboard");
    bus_.subscribe({"route"});
    thread_ = std::thread([this] { run(); });
  }
  ~RouteController() {
    stopping_ = true;
    thread_.join();
  }
  int descriptionRequests() const { return descriptions_.load(); }
  void holdStatus(bool hold) { holdStatus_ = hold; }

 private:
  void run() {
    int heldStatus = 0;  // the connID whose status request waits, or 0
    while (!stopping_) {
      if (heldStatus != 0 && !holdStatus_) {
        answerStatus(heldStatus);
        heldStatus = 0;
      }
      auto message = bus_.next(20ms);
      if (!message || message->getVerb() != VERB_CMD || message->getPath() != "route") continue;
      const cJSON* body = message->getBody();
      if (cJSON_HasObjectItem(body, "systemDescription")) {
        ++descriptions_;
        bus_.sendParts("CMDRSP", "route", 1, message->header.src,
                       R"({"id": "d", "statusCode": 200, "systemDescription": {"destinationRange": [[0, 15]],
                           "sourceRange": [[0, 31]], "levelRange": [[0, 3]], "salvoRange": [[0, 7]]}})");
      } else if (cJSON_HasObjectItem(body, "stat")) {
        if (holdStatus_) {
          heldStatus = message->header.src;
        } else {
          answerStatus(message->header.src);
        }
      }
    }
  }
  void answerStatus(int to) {
    bus_.sendParts("CMDRSP", "route", 1, to, R"({"id": "s", "statusCode": 200, "stat": []})");
  }

  RawClient bus_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdStatus_{false};
  std::atomic<int> descriptions_{0};
};

// The bridge's client as a serial protocol connection drives it: on a NOT
// "tally" with the id "register" it registers the points "ext1" (TCP) and
// "panel" of every manager, on the queue thread as a connection's change
// notice would.
class SerialRegisteringClient : public ThirdPartyTolkInternalClient {
 public:
  using ThirdPartyTolkInternalClient::ThirdPartyTolkInternalClient;
  int onMessage(TolkInternalMessage& message) override {
    if (message.getVerb() == VERB_NOT && message.getPath() == "tally" && message.getUniqueID() == "register") {
      for (ThirdPartyConnectionManager* manager : connectionManagers()) {
        for (const char* name : {"ext1", "panel"}) {
          if (ConnectionPoint* point = manager->findConnectionPoint(name)) registerSerialConnectionPoint(*point, true);
        }
      }
      return 0;
    }
    return ThirdPartyTolkInternalClient::onMessage(message);
  }
};

// The protocol double, recording the "db" messages it is offered.
class DatabaseFollowingManager : public TestProtocolManager {
 public:
  using TestProtocolManager::TestProtocolManager;
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override {
    if (message.getPath() == "db") {
      std::lock_guard<std::mutex> lock(mutex_);
      heard_.push_back(std::string(message.getVerb() == VERB_RSP ? "RSP " : "NOT ") + message.getUniqueID());
    }
    return TestProtocolManager::handleMessage(message, responses);
  }
  std::vector<std::string> heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> heard_;
};

class BridgeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& root = hub.root();
    root.write("/zelk/db/activeDatabase.json", "studio\n");
    root.write("/zelk/db/studio/Router.json",
               R"({"Router": [
                   {"Config": {"type": "HD", "name": "A", "deviceid": "ext1", "firstoutput": 1, "lastoutput": 8,
                               "firstinput": 1, "lastinput": 8, "level": 0}},
                   {"NoConfig": {}},
                   {"Config": {"type": "HD", "name": "B", "deviceid": "ext1", "firstoutput": 1, "lastoutput": 8,
                               "firstinput": 1, "lastinput": 8, "level": 1}}]})");
    root.write("/zelk/db/studio/connectionPoints.json",
               R"({"connectionPoint": [{"type": "TestProtocol", "name": "ext1", "uniqueID": "ext1", "enabled": false,
                   "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": 1, "server": true}]}]})");
    writeServerPort(port);
    operatorBus.loginOk(60, "operator");
    operatorBus.subscribe({"device", "system"});
  }

  void writeServerPort(int serverPort) {
    hub.root().write("/zelk/etc/active_connectionPoint/testConnectionPointMgr.json",
                     R"({"version": 1, "connectionPointManager": {"type": "TestProtocol", "tcpServer": [
                         {"enabled": true, "port": )" + std::to_string(serverPort) +
                         R"(, "protocol": "tcp", "type": "", "connectionLimit": 10, "numConnections": 0}]}})");
  }

  template <class Client = ThirdPartyTolkInternalClient>
  std::unique_ptr<ThirdPartyTolkInternalClient> makeClient(bool standby) {
    auto made = std::make_unique<Client>("127.0.0.1", hub.port(), "GVGTolkInternalClient", standby, "/zelk/db/");
    made->setReconnectPeriod(20ms);
    made->setListenAddress("127.0.0.1");
    made->setBindRetryPeriod(50ms);
    made->setManagerFactories({[this](ThirdPartyTolkInternalClient& c, TolkaStatusCache* cache,
                                      std::vector<DeviceConnectionDetails> routers) {
      return std::make_unique<DatabaseFollowingManager>(&c, cache, nullptr, std::move(routers));
    }});
    return made;
  }

  // Sends the master state and waits for the client's answer, so that
  // everything it did for it is done; `before` gets what the client sent
  // the operator until then.
  void masterState(const std::string& state, std::vector<TolkInternalMessage>* before = nullptr) {
    operatorBus.sendParts("RSP", "system", 60, 3,
                          R"({"id": "m", "param": {"hvkMasterState": ")" + state + R"("}})");
    ASSERT_TRUE(operatorBus.waitFor(
        [&](TolkInternalMessage& m) {
          const cJSON* param = cJSON_GetObjectItemCaseSensitive(m.getBody(), "param");
          if (m.getVerb() == VERB_NOT && m.getPath() == "device" &&
              cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(param, "connectionPointManager"))) {
            ++managerNotices;
          }
          if (m.getVerb() == VERB_RSP && m.getPath() == "system") return true;
          if (before != nullptr) before->push_back(std::move(m));
          return false;
        },
        10s));
  }

  TestProtocolManager* manager() {
    auto managers = client->connectionManagers();
    return managers.empty() ? nullptr : dynamic_cast<TestProtocolManager*>(managers[0]);
  }
  ThirdPartyServerThread* listener() {
    TestProtocolManager* m = manager();
    if (m == nullptr) return nullptr;
    auto listeners = m->listeners();
    return listeners.empty() ? nullptr : listeners[0];
  }

  BushubProcess hub;
  RouteController controller{hub.port()};
  RawClient operatorBus{hub.port()};
  int port = freePort();
  int managerNotices = 0;  // NOT "device" {"param": {"connectionPointManager": [...]}}
  std::unique_ptr<ThirdPartyTolkInternalClient> client;
};

TEST_F(BridgeClientTest, StandbyStartWaitsForActiveThenFollowsTheMasterState) {
  LogCapture log;
  client = makeClient(true);
  ASSERT_EQ(client->connect(), 0);
  ASSERT_TRUE(waitUntil([&] { return client->getStatusCache()->hasDescription(); }, 10s));
  EXPECT_EQ(manager(), nullptr);
  EXPECT_FALSE(canConnect(port));

  masterState("active");
  ASSERT_NE(manager(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return listener() && listener()->isListening(); }, 10s));
  EXPECT_TRUE(canConnect(port));
  // Router.json: one of three elements is a router; it sits on its point.
  EXPECT_TRUE(log.contains("Error loading tolkaview router config: level must be > 0. Skipping."));
  EXPECT_TRUE(log.contains("Error loading tolkaview router config: type not found. Skipping."));
  ASSERT_EQ(manager()->getRouters().size(), 1u);
  ASSERT_NE(manager()->findConnectionPoint("ext1"), nullptr);
  EXPECT_TRUE(manager()->findConnectionPoint("ext1")->hasDevice("ext1"));
  EXPECT_EQ(managerNotices, 1);  // the manager was announced

  // The same state again changes nothing.
  TestProtocolManager* first = manager();
  ThirdPartyServerThread* firstListener = listener();
  masterState("active");
  EXPECT_EQ(manager(), first);
  EXPECT_EQ(listener(), firstListener);

  masterState("standby");
  EXPECT_EQ(manager(), nullptr);
  EXPECT_FALSE(canConnect(port));
  EXPECT_TRUE(client->getStatusCache()->hasDescription());  // kept across standby

  // Back to active: the description is there, so the listener starts at once.
  masterState("active");
  ASSERT_NE(manager(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return listener() && listener()->isListening(); }, 10s));
  EXPECT_NE(client->getParamManager(), nullptr);
}

// A controller let in before the route status is there would read every
// crosspoint as unknown: the listener opens once the status has come, not
// with the description before it.
TEST_F(BridgeClientTest, TheListenerOpensOnceTheRouteStatusIsIn) {
  controller.holdStatus(true);
  client = makeClient(false);
  ASSERT_EQ(client->connect(), 0);
  client->connectToThirdPartySystem();
  ASSERT_NE(manager(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return client->getStatusCache()->hasDescription(); }, 10s));
  masterState("active");  // answered once the description has been handled
  EXPECT_EQ(listener(), nullptr) << "the listener opened before the route status came";
  EXPECT_FALSE(client->isInitialStatusLoaded());

  controller.holdStatus(false);
  ASSERT_TRUE(waitUntil([&] { return listener() && listener()->isListening(); }, 10s));
  EXPECT_TRUE(client->isInitialStatusLoaded());
  EXPECT_TRUE(canConnect(port));
}

// An edit of the database's lists: the web application's notice and the
// route controller's answer with the reloaded list both reach the managers
// (after the label cache has taken the list), and the notice asks for the
// description again, whose ranges follow the lists.
TEST_F(BridgeClientTest, AnEditOfTheListsReachesTheManagersAndAsksForTheDescription) {
  client = makeClient(false);
  ASSERT_EQ(client->connect(), 0);
  client->connectToThirdPartySystem();
  ASSERT_TRUE(waitUntil([&] { return listener() && listener()->isListening(); }, 10s));
  const int descriptions = controller.descriptionRequests();

  operatorBus.sendParts("NOT", "db", 60, 0, R"({"id": "edit", "param": {"logicalSources": {"hash": {"name": 7}}}})");
  operatorBus.sendParts("RSP", "db", 60, 3,
                        R"({"id": "edit", "requestCommand": "NOT", "statusCode": 200, "param": {"logicalSources":
                            {"version": 0, "logicalSource": [{"id": 0, "name": "Camera 1"}]}}})");
  masterState("active");
  auto* following = dynamic_cast<DatabaseFollowingManager*>(manager());
  ASSERT_NE(following, nullptr);
  EXPECT_EQ(following->heard(), (std::vector<std::string>{"NOT edit", "RSP edit"}));
  EXPECT_EQ(ThirdPartyDBCache::instance().sources().getName(0), "Camera 1");
  EXPECT_TRUE(waitUntil([&] { return controller.descriptionRequests() == descriptions + 1; }, 10s));
}

TEST_F(BridgeClientTest, ServerOptionsNoticeRestartsTheListenerWithTheNewPort) {
  client = makeClient(false);
  ASSERT_EQ(client->connect(), 0);
  client->connectToThirdPartySystem();
  ASSERT_NE(manager(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return listener() && listener()->isListening(); }, 10s));

  const int newPort = freePort();
  writeServerPort(newPort);
  operatorBus.sendParts("NOT", "device", 60, 0, R"({"id": "n1", "param": {"serverOptionsChanged": false}})");
  masterState("active");  // answered only after the notice was handled
  EXPECT_EQ(listener()->getServer().getPort(), port);
  EXPECT_TRUE(canConnect(port));

  operatorBus.sendParts("NOT", "device", 60, 0, R"({"id": "n2", "param": {"serverOptionsChanged": true}})");
  masterState("active");
  ASSERT_TRUE(waitUntil([&] { return listener() && listener()->isListening(); }, 10s));
  EXPECT_EQ(listener()->getServer().getPort(), newPort);
  EXPECT_TRUE(canConnect(newPort));
  EXPECT_FALSE(canConnect(port));
}

TEST_F(BridgeClientTest, ActiveDatabaseNameThatIsNotAFolderNameReadsNothing) {
  hub.root().write("/zelk/db/activeDatabase.json", "../studio\n");
  LogCapture log;
  client = makeClient(false);
  client->connectToThirdPartySystem();
  EXPECT_TRUE(log.contains("Error loading active database:"));
  ASSERT_NE(manager(), nullptr);
  EXPECT_TRUE(manager()->getRouters().empty());
  EXPECT_EQ(manager()->findConnectionPoint("ext1"), nullptr);
}

TEST_F(BridgeClientTest, ASerialPointOnAPseudoTerminalIsRecordedInItsSystemSerialParameter) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(PseudoTerminal::linkDevInto(hub.root()));
  hub.root().write("/zelk/db/studio/connectionPoints.json",
                   R"({"connectionPoint": [
                       {"type": "TestProtocol", "name": "ext1", "uniqueID": "ext1", "enabled": false,
                        "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": 1, "server": true}]},
                       {"type": "TestProtocol", "name": "panel", "uniqueID": "panel", "enabled": false,
                        "phy": [{"type": "serial", "port": ")" + pty.slavePath() + R"("}]}]})");
  client = makeClient<SerialRegisteringClient>(false);
  ASSERT_EQ(client->connect(), 0);
  client->connectToThirdPartySystem();
  for (const char* path : {"system", "tally"}) ASSERT_TRUE(hub.waitForSubscription("GVGTolkInternalClient", path));
  ASSERT_NE(manager(), nullptr);
  auto* panel = dynamic_cast<TestProtocolConnection*>(manager()->findConnectionPoint("panel"));
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->start(), 0);  // the port opens: the pseudo-terminal is a serial line
  ASSERT_GE(panel->serialFd(), 0);

  // The owner of "system" describes its ports; the second is the pseudo-terminal.
  auto port = [](const std::string& name, const std::string& dev) {
    return R"({"oid": "system.)" + name + R"(", "name": ")" + name + R"(", "type": "STRUCT", "value": {
        "_d_name": {"type": "STRING", "name": "Name", "value": ")" + name + R"("},
        "_d_dev": {"type": "STRING", "name": "Device", "value": ")" + dev + R"("},
        "_d_connectionPoint": {"type": "STRING", "name": "Active Connection", "value": ""}}})";
  };
  operatorBus.sendParts("NOT", "system", 60, 0,
                        R"({"id": "d", "paramDescriptor": {"serial0": )" + port("serial0", "/dev/ttyS2") +
                            R"(, "serial1": )" + port("serial1", pty.slavePath()) + "}}");
  masterState("active");  // the descriptors are in
  ASSERT_NE(client->getParamManager(), nullptr);

  operatorBus.sendParts("NOT", "tally", 60, 0, R"({"id": "register"})");
  std::vector<TolkInternalMessage> sent;
  masterState("active", &sent);
  std::vector<std::string> sets;
  for (TolkInternalMessage& m : sent) {
    if (m.getVerb() != VERB_SET) continue;
    EXPECT_EQ(m.getPath(), "system");
    EXPECT_EQ(m.header.src, 3);
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(m.getBody(), "param");
    for (const cJSON* item = param ? param->child : nullptr; item != nullptr; item = item->next) {
      const cJSON* point = cJSON_GetObjectItemCaseSensitive(item, "_d_connectionPoint");
      const cJSON* dev = cJSON_GetObjectItemCaseSensitive(item, "_d_dev");
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(point, "value");
      const cJSON* devValue = cJSON_GetObjectItemCaseSensitive(dev, "value");
      sets.push_back(std::string(item->string) + " " + (cJSON_IsString(devValue) ? devValue->valuestring : "?") +
                     " " + (cJSON_IsString(value) ? value->valuestring : "?"));
    }
  }
  // Only the serial point, only on its own port; the TCP point sets nothing.
  EXPECT_EQ(sets, std::vector<std::string>{"serial1 " + pty.slavePath() + " panel"});
}

}  // namespace
