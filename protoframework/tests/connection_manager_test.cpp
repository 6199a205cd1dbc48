// A protocol manager's listener over real sockets: what it binds, what it
// hands on, how it stops, and what it does when its port is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "common/util/Utilities.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protoframework/testing/TestProtocol.h"

using zorvix::testkit::connectLoopback;

using namespace std::chrono_literals;
using protoframework::testing::TestProtocolConnection;
using protoframework::testing::TestProtocolManager;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

using zorvix::testkit::freePort;

namespace {

// A loopback socket bound to a port of the system's choosing; its port is
// free again once it is closed.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t length = sizeof a;
  // The zeroed sin_port made bind pick a free port, so the number is known only by asking the
  // socket afterwards. It comes back in network byte order, hence ntohs.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// Builds one JSON object of the "tcpServer" array; callers join several with commas. An entry with
// the type left out gets a listener from the base, while one of type "Other" gets none.
std::string serverEntry(int port, const std::string& type = "") {
  return R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "protocol": "tcp", "type": ")" + type +
         R"(", "connectionLimit": 10, "numConnections": 0})";
}

// Writes the manager's container file with these "tcpServer" entries.
void writeContainer(const ScratchRoot& root, const TestProtocolManager& manager, const std::string& servers) {
  root.write(manager.getFilePath(),
             R"({"version": 1, "connectionPointManager": {"type": "TestProtocol", "tcpServer": [)" + servers + "]}}");
}

// Members are destroyed in reverse order, so the manager goes before the cache it points to and
// before the scratch root. The address and retry period are set here because each test starts its
// listeners only later, with createServers().
struct ManagerFixture : ::testing::Test {
  ManagerFixture() {
    manager.setListenAddress("127.0.0.1");
    manager.setBindRetryPeriod(50ms);
  }
  ScratchRoot root;
  TolkaStatusCache cache;
  TestProtocolManager manager{nullptr, &cache};
};

TEST_F(ManagerFixture, ListenerHandsEveryControllerOnWithAGrowingCount) {
  const int port = freePort();
  // A second entry gets no listener from the base.
  writeContainer(root, manager, serverEntry(port) + "," + serverEntry(freePort(), "Other"));
  ASSERT_EQ(manager.load(), 0);
  // Both entries are loaded, yet only the first leads to a listener below. The count of servers
  // and the count of listeners are therefore different things.
  ASSERT_EQ(manager.getTCPServers().size(), 2u);
  manager.createServers();
  ASSERT_EQ(manager.listeners().size(), 1u);
  // createServers() can return before the listener has bound its port, so connecting without this
  // wait could be refused.
  ASSERT_TRUE(waitUntil([&] { return manager.listeners()[0]->isListening(); }, 10s));
  EXPECT_EQ(manager.listeners()[0]->getServer().getPort(), port);

  int peers[3];
  for (int& peer : peers) ASSERT_GE(peer = connectLoopback(port), 0);
  // A connect succeeds as soon as the kernel has queued it, which may be before the listener
  // accepts it, so the records need a wait of their own.
  ASSERT_TRUE(waitUntil([&] { return manager.accepts().size() == 3; }, 10s));
  const auto accepts = manager.accepts();
  for (int i = 0; i < 3; ++i) {
    // The count starts at 1 and goes up by one per accepted socket: 1, 2, 3 for the three peers.
    EXPECT_EQ(accepts[i].acceptCount, i + 1);
    EXPECT_EQ(accepts[i].peerAddress, "127.0.0.1");
    EXPECT_EQ(accepts[i].port, port);
  }
  // The accepted socket became the protocol's connection.
  auto* point = dynamic_cast<TestProtocolConnection*>(manager.findConnectionPoint("127.0.0.1:2"));
  ASSERT_NE(point, nullptr);
  ASSERT_EQ(::send(peers[1], "hi", 2, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(waitUntil([&] { return point->received() == "hi"; }, 10s));
  for (int peer : peers) ::close(peer);
}

TEST_F(ManagerFixture, SecondCreateWarnsAndKeepsOneListener) {
  writeContainer(root, manager, serverEntry(freePort()));
  manager.load();
  LogCapture log;
  manager.createServers();
  ThirdPartyServerThread* first = manager.listeners().at(0);
  manager.createServers();
  EXPECT_TRUE(log.contains("test server listeners already created. Skipping."));
  ASSERT_EQ(manager.listeners().size(), 1u);
  // A size of 1 would also result if the second call swapped the listener for a new one, so the
  // pointer is compared as well.
  EXPECT_EQ(manager.listeners()[0], first);
}

TEST_F(ManagerFixture, StopWakesTheListenerAndFreesThePortAtOnce) {
  const int port = freePort();
  writeContainer(root, manager, serverEntry(port));
  manager.load();
  manager.createServers();
  ASSERT_TRUE(waitUntil([&] { return manager.listeners()[0]->isListening(); }, 10s));
  // A controller still connected keeps the port in use but for SO_REUSEADDR.
  const int peer = connectLoopback(port);
  ASSERT_GE(peer, 0);
  // Stopping before the accept would leave the connection in the listen queue, and the test would
  // no longer cover a port with an accepted controller on it.
  ASSERT_TRUE(waitUntil([&] { return manager.accepts().size() == 1; }, 10s));

  manager.stopServers();  // the thread waits in select without a time-out
  EXPECT_FALSE(manager.hasListener());
  EXPECT_LT(connectLoopback(port), 0);  // nobody listens any more

  manager.createServers();
  ASSERT_TRUE(waitUntil([&] { return manager.listeners()[0]->isListening(); }, 10s));
  // Zero failed binds shows that the new listener got the port at its first attempt. Without this
  // check a bind that succeeded only on a retry, 50 ms later, would pass unnoticed.
  EXPECT_EQ(manager.listeners()[0]->failedBinds(), 0);
  ::close(peer);
}

TEST_F(ManagerFixture, TakenPortIsRetriedWhileTheDaemonGoesOn) {
  int port = 0;
  const int holder = boundSocket(port);
  // The holder has to listen, not just be bound: on Linux a listening socket makes another bind to
  // the same address and port fail even with SO_REUSEADDR.
  ASSERT_EQ(::listen(holder, 1), 0);
  writeContainer(root, manager, serverEntry(port));
  manager.load();
  LogCapture log;
  manager.createServers();
  ThirdPartyServerThread* listener = manager.listeners().at(0);
  // One failure would only show that the port is taken; the second proves that the listener tried
  // again after its 50 ms period. Meanwhile createServers() has already returned, so a failed bind
  // does not hold up the caller.
  ASSERT_TRUE(waitUntil([&] { return listener->failedBinds() >= 2; }, 10s));
  EXPECT_TRUE(log.contains("ThirdPartyServerThread: bind:"));
  EXPECT_TRUE(log.contains("ThirdPartyServerThread: failed to bind:" + std::to_string(port)));
  EXPECT_FALSE(listener->isListening());

  ::close(holder);
  // Nothing restarts the listener here. Closing the holder frees the port, and one of the
  // listener's own retries then binds it.
  ASSERT_TRUE(waitUntil([&] { return listener->isListening(); }, 10s));
  const int peer = connectLoopback(port);
  EXPECT_GE(peer, 0);
  EXPECT_TRUE(waitUntil([&] { return manager.accepts().size() == 1; }, 10s));
  ::close(peer);
}

TEST_F(ManagerFixture, StopEndsAListenerThatIsWaitingToRetry) {
  int port = 0;
  const int holder = boundSocket(port);
  ASSERT_EQ(::listen(holder, 1), 0);
  // The period must be set before createServers(). One hour is far beyond the test's time limits,
  // so stopServers() can return in time only if it interrupts the wait between two attempts.
  manager.setBindRetryPeriod(1h);
  writeContainer(root, manager, serverEntry(port));
  manager.load();
  manager.createServers();
  // Exactly one failure means the thread has made its first attempt and the next is an hour away,
  // so the stop arrives during the retry period.
  ASSERT_TRUE(waitUntil([&] { return manager.listeners()[0]->failedBinds() == 1; }, 10s));
  manager.stopServers();
  EXPECT_FALSE(manager.hasListener());
  ::close(holder);
}

TEST_F(ManagerFixture, NoServerEntryNoListener) {
  // No container file and no protocol defaults: nothing to listen on.
  manager.load();
  // With no entries this must be a harmless call that leaves the manager without listeners.
  manager.createServers();
  EXPECT_FALSE(manager.hasListener());
}

TEST(ConnectionManager, BaseClosesASocketItCannotUse) {
  ScratchRoot root;
  TolkaStatusCache cache;
  ThirdPartyConnectionManager manager("plain", "Plain", nullptr, &cache, {});
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The manager takes over fds[0] here, even though the base has no protocol to give it to; the
  // test therefore closes only fds[1]. The result is 0 although the socket was not used.
  EXPECT_EQ(manager.acceptConnection(ConnectionPointTCPServer(1), fds[0], "127.0.0.1", 1), 0);
  char byte;
  // recv returns 0 only once the other end is closed. If the manager kept fds[0] open, this
  // blocking call would hang rather than fail.
  EXPECT_EQ(::recv(fds[1], &byte, 1, 0), 0);  // the peer sees the end of the stream
  ::close(fds[1]);
}

TEST(ConnectionManager, RoutersAttachToTheirNamedPointsOnlyAndTheFileIsSaved) {
  ScratchRoot root;
  TolkaStatusCache cache;
  std::vector<DeviceConnectionDetails> routers{
      DeviceConnectionDetails("ext1", "ext1", "3rdparty", "matrix", "Router A"),
      DeviceConnectionDetails("nowhere", "nowhere", "3rdparty", "matrix", "Router B"),
  };
  TestProtocolManager manager(nullptr, &cache, nullptr, routers);
  CJSONPtr point = parseCJSONPtr(
      R"({"type": "TestProtocol", "name": "ext1", "uniqueID": "ext1", "enabled": false,
          "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": 1, "server": true}]})");
  std::unique_ptr<ConnectionPoint> made = manager.createConnectionPoint(point.get());
  ASSERT_TRUE(made);
  // The point has to be in the manager before attachRouters(), which matches routers against the
  // points already there. Afterwards the test looks it up by its ID instead of using "made".
  ASSERT_EQ(manager.addConnectionPoint(made), AbstractConnectionPointManager::AddOutcome::Added);

  manager.attachRouters();
  ConnectionPoint* ext1 = manager.findConnectionPoint("ext1");
  EXPECT_TRUE(ext1->hasDevice("ext1"));
  // Router B names a point that does not exist. It must be passed over, not attached to the only
  // point at hand.
  EXPECT_FALSE(ext1->hasDevice("nowhere"));

  zorvix::testkit::makeDirs(root.path(manager.getDirectory()));
  ASSERT_EQ(manager.saveToFile(manager.getFilePath()), 0);
  CJSONPtr saved = parseCJSONPtr(root.read(manager.getFilePath()));
  EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(saved.get(), "version")));
  EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(saved.get(), "connectionPointManager")));
  // Nothing was saved at this path before, so this first save has no earlier file to set aside as
  // ".old".
  EXPECT_FALSE(root.exists(manager.getFilePath() + ".old"));
}

}  // namespace
