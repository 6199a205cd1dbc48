// The ZelkTalk manager with its listener and accepted controllers, over
// real sockets on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/zelktalk/ZelkTalkConnectionManager.h"
#include "protobridge/zelktalk/ZelkTalkEthernet.h"
#include "protobridge/zelktalk/tests/zelktalk_test_support.h"

using zorvix::testkit::connectLoopback;

using namespace std::chrono_literals;
using namespace zelktalktest;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

namespace {

// A failed ASSERT here leaves only this helper, and the calling test goes on. MSG_NOSIGNAL turns a
// send to a closed peer into an error instead of a SIGPIPE that would end the test process.
void sendText(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// The short periods keep the waits for binding and cleanup brief. The destructor's body runs
// before the members go, so the controllers' sockets are closed while the manager still exists.
struct ZelkTalkManagerTest : ::testing::Test {
  ZelkTalkManagerTest() {
    manager.setListenAddress("127.0.0.1");
    manager.setBindRetryPeriod(50ms);
    manager.setCleanupPeriod(20ms);
  }
  ~ZelkTalkManagerTest() override {
    for (int fd : controllers) ::close(fd);
  }

  // Listens on a free port named in the container file.
  void listen() {
    // The file has to be in place before load() reads it, and createServers() works from what was
    // loaded. The final wait matters because connectController tries once and does not retry.
    port = bustest::portOutsideEphemeralRange();
    root.write(manager.getFilePath(), R"({"version": 1, "connectionPointManager": {"type": "ZelkTalk", "tcpServer": [
                 {"enabled": true, "port": )" + std::to_string(port) +
                                          R"(, "protocol": "tcp", "type": "ZelkTalk", "connectionLimit": 10,
                  "numConnections": 0}]}})");
    ASSERT_EQ(manager.load(), 0);
    manager.createServers();
    ASSERT_TRUE(waitUntil([&] { return !manager.listeners().empty() && manager.listeners()[0]->isListening(); }));
  }
  // A negative result means the connection failed, and callers check for it. Good descriptors are
  // kept for the fixture to close, so a test may shut one down but must not close it.
  int connectController() {
    const int fd = connectLoopback(port);
    if (fd >= 0) controllers.push_back(fd);
    return fd;
  }
  // Null both when there is no such point and when it is of another class, since dynamic_cast
  // passes null through; the tests can therefore poll it.
  ZelkTalkEthernet* point(const std::string& uniqueID) {
    return dynamic_cast<ZelkTalkEthernet*>(manager.findConnectionPoint(uniqueID));
  }

  // The order matters: `manager` holds pointers to `bus` and `cache`, so it is declared after them
  // and destroyed before them.
  ScratchRoot root;
  RecordingBus bus;
  TolkaStatusCache cache;
  ZelkTalkConnectionManager manager{&bus, &cache};
  int port = 0;
  std::vector<int> controllers;
};

TEST_F(ZelkTalkManagerTest, DefaultServerIs7788OfTheManagersType) {
  // No container file yet.
  manager.load();
  // The one server must come from the manager's own defaults, as the scratch root is new for this
  // test.
  const std::vector<ConnectionPointTCPServer> servers = manager.getTCPServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].getPort(), 7788);
  EXPECT_EQ(servers[0].getType(), "ZelkTalk");
  EXPECT_EQ(manager.getName(), "ZelkTalk");
  EXPECT_NE(manager.getFilePath().find("ZelkTalkConnectionPointMgr.json"), std::string::npos);
}

// The same entry is offered through both the studio's file and the manager's container file.
// Neither may yield a point, yet load() still succeeds: an entry of this kind is passed over, not
// treated as an error.
TEST_F(ZelkTalkManagerTest, ConnectionPointEntriesCreateNothing) {
  const std::string entry =
      R"({"type": "ZelkTalk", "uniqueID": "zt1", "name": "zt1",
          "phy": [{"type": "tcp", "ipAddress": "10.0.0.9", "port": 7788, "server": true}]})";
  root.write("/zelk/db/studio/connectionPoints.json", R"({"connectionPoint": [)" + entry + "]}");
  EXPECT_TRUE(manager.readConnectionPointsFile("/zelk/db/studio/connectionPoints.json").empty());
  root.write(manager.getFilePath(),
             R"({"version": 1, "connectionPointManager": {"type": "ZelkTalk", "connectionPoint": [)" + entry + "]}}");
  ASSERT_EQ(manager.load(), 0);
  EXPECT_EQ(manager.size(), 0u);
}

TEST_F(ZelkTalkManagerTest, TwoControllersGetNumberedPointsWithTheirOwnLines) {
  listen();
  const int first = connectController();
  ASSERT_GE(first, 0);
  // The second controller connects only once the first has its point, which fixes who gets number
  // 1 and who number 2.
  ASSERT_TRUE(waitUntil([&] { return point("ZelkTalkRemoteClient1") != nullptr; }));
  const int second = connectController();
  ASSERT_GE(second, 0);
  ASSERT_TRUE(waitUntil([&] { return point("ZelkTalkRemoteClient2") != nullptr; }));

  ZelkTalkEthernet* one = point("ZelkTalkRemoteClient1");
  EXPECT_EQ(one->getName(), "ZelkTalk Remote Client1[127.0.0.1]");
  EXPECT_TRUE(one->isConnected());
  EXPECT_TRUE(one->isServerConnectionPoint());
  // The port is reported as 0, not the controller's own port. CJSONPtr takes ownership of the tree
  // that phyToJSON returns.
  EXPECT_TRUE(sameJSON(jsonToString(CJSONPtr(one->phyToJSON(0))),
                       R"({"type": "tcp", "ipAddress": "127.0.0.1", "port": 0, "server": false})"))
      << jsonToString(CJSONPtr(one->phyToJSON(0)));
  EXPECT_EQ(one->getMaxLevels(), 0);
  EXPECT_EQ(one->getMaxDestinations(), 0);
  EXPECT_EQ(one->getUserID(), 256);

  // Half a line from the first controller does not join the second's line.
  sendText(first, "GPI 1");
  // Waiting for this command before finishing the first controller's line fixes the order across
  // the two receive threads. Salvo 2 is recorded first, then "GPI 1" and "1" join to salvo 11.
  sendText(second, "GPI 2\r\n");
  ASSERT_TRUE(waitUntil([&] { return bus.commands().size() == 1; }));
  sendText(first, "1\r\n");
  ASSERT_TRUE(waitUntil([&] { return bus.commands().size() == 2; }));
  const std::vector<Sent> sent = bus.commands();
  EXPECT_TRUE(sameJSON(sent[0].body, salvoBody(2))) << sent[0].body;
  EXPECT_TRUE(sameJSON(sent[1].body, salvoBody(11))) << sent[1].body;
}

TEST_F(ZelkTalkManagerTest, AHangUpDisconnectsMarksAndRemovesThePoint) {
  listen();
  const int fd = connectController();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(waitUntil([&] { return point("ZelkTalkRemoteClient1") != nullptr; }));
  // What was sent before the hang-up still runs.
  sendText(fd, "TIMER 4:RUN\r\n");
  ::shutdown(fd, SHUT_RDWR);
  // Once the point is gone the count can be checked without waiting: the line came before the end
  // of the stream, so it was read before the hang-up was noticed.
  ASSERT_TRUE(waitUntil([&] { return manager.findConnectionPoint("ZelkTalkRemoteClient1") == nullptr; }));
  ASSERT_EQ(bus.commands().size(), 1u);
  EXPECT_TRUE(sameJSON(bus.commands()[0].body, clockBody(4, "run")));

  // The next controller is number 2 and works as the first did.
  const int next = connectController();
  // The accept count goes on from 1 although that point has been removed, so a number is not given
  // out again.
  ASSERT_GE(next, 0);
  ASSERT_TRUE(waitUntil([&] { return point("ZelkTalkRemoteClient2") != nullptr; }));
  sendText(next, "GPI 3\r\n");
  ASSERT_TRUE(waitUntil([&] { return bus.commands().size() == 2; }));
}

// The point is built without a listener or manager, so the test itself sets the cache and the
// connected state. The point owns pair[0]; the test closes only pair[1].
TEST(ZelkTalkEthernetPoint, DisconnectFromAnotherThreadHangsUpTheController) {
  RecordingBus bus;
  TolkaStatusCache cache;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ZelkTalkEthernet point(pair[0], "127.0.0.1", 1, &bus, nullptr);
  point.setStatusCache(&cache);
  point.setConnected(true);
  ASSERT_EQ(point.start(), 0);
  sendText(pair[1], "GPI 9\r\n");
  // The command proves that the receive thread is running, so the disconnect below really comes
  // from another thread.
  ASSERT_TRUE(waitUntil([&] { return bus.commands().size() == 1; }));

  point.disconnect();
  EXPECT_FALSE(point.isConnected());
  EXPECT_FALSE(point.isListening());
  EXPECT_TRUE(point.isMarkedForDeletion());
  // The controller sees the end of the stream.
  char byte;
  // A result of 0 is the end of the stream; recv blocks until it arrives.
  EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0);
  ::close(pair[1]);
}

TEST(ZelkTalkEthernetPoint, NoSocketIsMinusOne) {
  RecordingBus bus;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  {
    // start() is not called, so no receive thread holds the socket and disconnect can close it at
    // once.
    ZelkTalkEthernet point(pair[0], "127.0.0.1", 1, &bus, nullptr);
    point.disconnect();
    EXPECT_EQ(point.tcp().getSocket(), -1);
    char byte;
    EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0);
    // A second disconnect closes nothing more.
    point.disconnect();
    // The -1 must stay: closing the old number again could hit a descriptor the process has since
    // reused.
    EXPECT_EQ(point.tcp().getSocket(), -1);
  }
  ::close(pair[1]);
}

}  // namespace
