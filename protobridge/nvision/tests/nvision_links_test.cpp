// The NVISION managers and their links over real sockets and a
// pseudo-terminal: server entries and their defaults, accepted TCP
// controllers with the entry's offset, UDP server ports, and router models
// that drive another NVISION router over TCP, UDP and a serial port from
// device SETs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/bus/TolkInternalMessage.h"
#include "common/util/Utilities.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/nvision/NvisionConnectionManagers.h"
#include "protobridge/nvision/NvisionEthernet.h"
#include "protobridge/nvision/NvisionRouter.h"
#include "protobridge/nvision/NvisionUDPConnection.h"
#include "protobridge/nvision/tests/nvision_serial_test_support.h"
#include "protobridge/nvision/tests/nvision_test_support.h"

namespace nvisionlinkstests {

using namespace std::chrono_literals;
using frameworktest::CommandRecorder;
using nvisiontest::frame;
using nvisiontest::Words;
using zorvix::testkit::connectLoopback;
using zorvix::testkit::freePort;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

// A reply carries the code of its request with the top bit set, so a take, 0x50, is answered by
// 0x80000050. The short status further down follows the same rule: 0x5E is answered by 0x8000005E.
constexpr uint32_t kTake = 0x50, kShortStatus = 0x5E, kTakeReply = 0x80000050;

// A loopback socket of `type` bound to a free port.
int boundSocket(int type, int& port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // The port stays zero from the braces, which makes bind pick an unused one. The socket keeps
  // holding that port, so no other process can take it between the choice and its use.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname needs the room available on entry and writes the used length back. It runs after
  // bind because the port is not known before then.
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  // Only a stream socket listens. From here on a peer's connect can complete in the backlog,
  // before the test gets round to accepting it. The caller closes the descriptor.
  if (type == SOCK_STREAM) ::listen(fd, 4);
  return fd;
}

// The next datagram on `fd` within 10 s; empty when none came.
std::string nextDatagram(int fd) {
  pollfd p{fd, POLLIN, 0};
  // poll gives 0 on a timeout and -1 on an error, and both end up as the empty string.
  if (::poll(&p, 1, 10000) != 1) return "";
  char buffer[2048];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // The length comes from recv and not from a terminator, since NVISION frames are full of zero
  // bytes. A datagram with no payload also reads as empty.
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// Sends from a new, unbound socket, so the receiver sees a source port that belongs to none of the
// test's other sockets.
void sendDatagram(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

std::string serverEntry(const std::string& protocol, int port, int offset) {
  return R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "protocol": ")" + protocol +
         R"(", "type": "Nvision NP0016", "connectionLimit": 10, "numConnections": 0, "offset": )" +
         std::to_string(offset) + "}";
}

std::vector<std::string> takes(const CommandRecorder& bus) {
  std::vector<std::string> out;
  for (const auto& sent : bus.commands()) out.push_back(sent.body);
  return out;
}

TEST(NvisionManagers, ServerEntriesDefaultsAndPoints) {
  ScratchRoot root;
  CommandRecorder bus;
  TolkaStatusCache cache;
  NvisionEthernetConnectionManager manager(&bus, &cache, {});
  // One entry counts as none: both defaults stand.
  root.write(manager.getFilePath(), R"({"version": 1, "connectionPointManager": {"type": "Nvision NP0016",
      "tcpServer": [)" + serverEntry("tcp", 7000, 3) + "]}}");
  ASSERT_EQ(manager.load(), 0);
  // Flattened to pairs so that one comparison covers the protocols, the ports, their order and the
  // number of servers.
  std::vector<std::pair<std::string, int>> servers;
  for (const auto& server : manager.getTCPServers()) servers.emplace_back(server.getProtocol(), server.getPort());
  EXPECT_EQ(servers, (std::vector<std::pair<std::string, int>>{{"tcp", 5194}, {"udp", 5194}}));

  // The offset round-trips in the entry.
  NvisionConnectionPointTCPServer entry;
  // 259 is 256 + 3, and the entry is expected to hold 3, the remainder modulo 256. The round trip
  // below therefore compares entries that already hold the reduced offset.
  CJSONPtr json = parseCJSONPtr(serverEntry("tcp", 7000, 259));
  ASSERT_EQ(entry.loadFromJSON(json.get()), 0);
  EXPECT_EQ(entry.offset, 3);
  CJSONPtr saved(entry.toJSON());
  NvisionConnectionPointTCPServer reloaded;
  reloaded.loadFromJSON(saved.get());
  EXPECT_TRUE(reloaded.equals(entry));

  // The phy decides whether a point is made: this manager gives none for a serial phy, nor for udp
  // or tcp with "server" false. The first and last cases differ only in that flag.
  struct Case {
    const char* phy;
    const char* uniqueID;  // nullptr: no point
  } cases[] = {
      {R"({"type":"udp","ipAddress":"127.0.0.1","port":5194,"server":false})", nullptr},
      {R"({"type":"tcp","ipAddress":"127.0.0.1","port":5194,"server":false})", nullptr},
      {R"({"type":"serial","port":"/dev/ttyS1"})", nullptr},
      {R"({"type":"udp","ipAddress":"127.0.0.1","port":5194,"server":true})", "Nvision_UDP_Client100"},
  };
  for (const Case& c : cases) {
    CJSONPtr point = parseCJSONPtr(std::string(R"({"type":"Nvision NP0016","name":"x","uniqueID":"x","phy":[)") + c.phy + "]}");
    std::unique_ptr<ConnectionPoint> made = manager.createConnectionPoint(point.get());
    if (c.uniqueID == nullptr) {
      EXPECT_EQ(made, nullptr) << c.phy;
    } else {
      ASSERT_NE(made, nullptr) << c.phy;
      EXPECT_NE(dynamic_cast<NvisionUDPConnection*>(made.get()), nullptr);
    }
  }
}

struct ServerFixture : ::testing::Test {
  ServerFixture() {
    nvisiontest::Link::describe(cache, 288, 288, 8);
    // Puts source 5 on destination 0 of level 0 before any server runs, so the status request of
    // the first test has a known answer.
    cache.applyOperation(RouteOperation(0, LevelMask{0u}, 5, false), false);
    manager.setListenAddress("127.0.0.1");
    // A bind that fails at first is tried again soon, well inside the 10 s the constructor waits
    // below.
    manager.setBindRetryPeriod(50ms);
    // The tests look at an ended point through its pointer: the cleanup
    // thread must not delete it meanwhile.
    manager.setCleanupPeriod(std::chrono::hours(1));
    tcpPort = freePort();
    udpPort = freePort();
    // Two entries are needed, because a list of one is replaced by the defaults on port 5194. The
    // offsets differ on purpose: the same numbers 6 and 11 in a take mean source 5 and destination
    // 10 over TCP, but 6 and 11 over UDP.
    root.write(manager.getFilePath(), R"({"version": 1, "connectionPointManager": {"type": "Nvision NP0016",
        "tcpServer": [)" + serverEntry("tcp", tcpPort, 1) + "," + serverEntry("udp", udpPort, 0) + "]}}");
    // EXPECT and not ASSERT, since the ASSERT macros return from the function and cannot be used
    // in a constructor. The test body still runs after a failure here.
    EXPECT_EQ(manager.load(), 0);
    manager.createServers();
    EXPECT_TRUE(waitUntil([&] {
      // The size checks come first, so the index is not reached while a list is still empty. The
      // servers may bind after createServers has returned, hence the wait.
      return manager.listeners().size() == 1 && manager.listeners()[0]->isListening() &&
             manager.udpServers().size() == 1 && manager.udpServers()[0]->getBoundPort() == udpPort;
    }, 10s));
  }
  // Runs before the members are destroyed, so the servers are stopped while the recorder and the
  // cache still exist.
  ~ServerFixture() override { manager.stopServers(); }

  ScratchRoot root;
  CommandRecorder bus;
  TolkaStatusCache cache;
  // Must stay below bus and cache: it is given their addresses, and members are destroyed in
  // reverse order of declaration.
  NvisionEthernetConnectionManager manager{&bus, &cache, {}};
  int tcpPort = 0;
  int udpPort = 0;
};

TEST_F(ServerFixture, AcceptedControllerTakesWithTheEntrysOffset) {
  const int fd = connectLoopback(tcpPort);
  ASSERT_GE(fd, 0);
  nvisiontest::Peer peer(fd);
  // Destination 0 is reported as 1 (offset 1), its source 5 as 6.
  ASSERT_TRUE(frameworktest::sendAll(fd, frame(7, kShortStatus, {1, 1, 1})));
  // The reply has the number of the request, 7, both in its header and as its first payload word.
  // The last word is the source, 5 + 1 = 6.
  EXPECT_EQ(peer.next(), frame(7, 0x8000005E, {7, 1, 1, 1, 0, 6}));
  // No wait is needed: the reply just read shows that the controller has been accepted.
  ConnectionPoint* point = manager.findConnectionPoint("NVISIONRemoteClient1");
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->getName(), "NVISION Remote Client1[127.0.0.1]");

  // The words after the count are the level, a zero, the source and the destination. With offset 1
  // taken off, level 1 becomes 0, source 6 becomes 5 and destination 11 becomes 10, which the
  // command body shows as [10,[5]].
  ASSERT_TRUE(frameworktest::sendAll(fd, frame(8, kTake, {1, 1, 0, 6, 11})));
  ASSERT_TRUE(waitUntil([&] { return bus.commands().size() == 1; }, 10s));
  EXPECT_EQ(bus.commands()[0].body, R"({"take":[{"level":[0],"status":[[10,[5]]],"userID":259}],"userID":259})");
  // The test plays the part of the bus here. The answer carries the id of the recorded command,
  // which ties it to the take that is waiting for it.
  TolkInternalMessage answer = CommandRecorder::answer(bus.commands()[0].id, R"("statusCode":200)");
  MessageList responses;
  manager.handleMessage(answer, responses);
  // Request number 8, a count of one, and result 0 for done.
  EXPECT_EQ(peer.next(), frame(8, kTakeReply, {8, 1, 0}));

  // Its hang-up ends the point.
  ::close(fd);
  // Both conditions matter: the point has to be marked and still be found, so a lookup that gives
  // null keeps the wait going.
  EXPECT_TRUE(waitUntil([&] {
    ConnectionPoint* ended = manager.findConnectionPoint("NVISIONRemoteClient1");
    return ended != nullptr && ended->isMarkedForDeletion();
  }, 10s));
}

TEST_F(ServerFixture, UDPTakeReachesTheBusAndNothingComesBack) {
  int replyPort = 0;
  // Bound, unlike the socket in sendDatagram, so that the test knows the port to which it sends
  // its marker.
  const int controller = boundSocket(SOCK_DGRAM, replyPort);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(udpPort));
  // This entry has offset 0, so source 6 and destination 11 reach the bus unchanged.
  const std::string take = frame(9, kTake, {1, 0, 0, 6, 11});
  ::sendto(controller, take.data(), take.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(waitUntil([&] { return bus.commands().size() == 1; }, 10s));
  EXPECT_EQ(bus.commands()[0].body, R"({"take":[{"level":[0],"status":[[11,[6]]],"userID":259}],"userID":259})");
  TolkInternalMessage answer = CommandRecorder::answer(bus.commands()[0].id, R"("statusCode":200)");
  MessageList responses;
  // The bus result is handed over before the marker is sent, so a take reply sent at this point
  // would be queued ahead of it.
  manager.handleMessage(answer, responses);
  // Not even a status request is answered on a UDP server port; the marker
  // is a datagram of our own sent after it.
  const std::string status = frame(10, kShortStatus, {0, 0, 1});
  ::sendto(controller, status.data(), status.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sendDatagram(replyPort, "marker");
  // Reads the oldest datagram waiting. A reply that arrived before the marker would be returned in
  // its place and fail the comparison.
  EXPECT_EQ(nextDatagram(controller), "marker");
  ::close(controller);
}

// Many controllers share the UDP port: a bad datagram from one is dropped
// with a log line, and a good take from another right after it is made at
// once (not after the 16 s that a frame in the making waits for its rest).
TEST_F(ServerFixture, ABadDatagramIsDroppedAloneAndTheNextSendersTakeIsMade) {
  zorvix::testkit::LogCapture log;
  int portA = 0, portB = 0;
  const int senderA = boundSocket(SOCK_DGRAM, portA);
  const int senderB = boundSocket(SOCK_DGRAM, portB);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(udpPort));
  auto send = [&](int socket, const std::string& bytes) {
    ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  const std::string take = frame(9, kTake, {1, 0, 0, 6, 11});
  const struct {
    const char* what;
    // Held as a std::string because the data contains zero bytes. The first case also passes its
    // length, 16, or the text would end at its first zero. Its third word, 0x2000, is the
    // announced 8,192 bytes, of which none follow. A whole take is nine words, 36 bytes, so the
    // half take of 20 bytes is a full header and one payload word.
    std::string bytes;
  } bad[] = {
      {"a header announcing 8,192 bytes",
       std::string("\x00\x00\x00\x0c\x00\x00\x09\x99\x00\x00\x20\x00\x00\x00\x00\x50", 16)},
      {"the first half of a take", take.substr(0, 20)},
      {"a take with bytes after it", take + "tail"},
      {"no frame header", "not NP0016 at all"},
  };
  // The recorder is not emptied between rounds, so the number of commands to wait for grows by one
  // with each good take.
  size_t takes = 0;
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    // Emptied so that a "dropped" line left from an earlier round cannot satisfy the check of this
    // one.
    log.clear();
    send(senderA, c.bytes);
    send(senderB, take);
    ++takes;
    // The 10 s limit is deliberately below the 16 s wait for the rest of a frame: a take held up
    // behind the half frame would fail here.
    ASSERT_TRUE(waitUntil([&] { return bus.commands().size() == takes; }, 10s)) << "the good take was not made";
    EXPECT_EQ(bus.commands().back().body, R"({"take":[{"level":[0],"status":[[11,[6]]],"userID":259}],"userID":259})");
    // Looked at only after the good take has arrived, since the bad datagram was sent ahead of it
    // to the same port.
    EXPECT_TRUE(log.contains("dropped")) << "no log line for the bad datagram";
  }
  ::close(senderA);
  ::close(senderB);
}

// Router.json details of router "ext1" on `point`: an SDI matrix on level 0
// and an AES matrix on level 1, 64 by 64 each.
DeviceConnectionDetails routerDetails(const std::string& point) {
  // The connectionPoint has to equal the uniqueID of the point that the test creates, as that is
  // how the router finds its link. The level lists tie each matrix to its level, and thereby
  // decide which matrix name appears in a notice.
  CJSONPtr details = parseCJSONPtr(
      R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":")" + point +
      R"(","details":{"matrix":[)"
      R"({"type":"SDI","firstOutput":0,"numOutputs":64,"firstInput":0,"numInputs":64,"numPartitions":1,"level":[[0]]},)"
      R"({"type":"AES","firstOutput":0,"numOutputs":64,"firstInput":0,"numInputs":64,"numPartitions":1,"level":[[1]]}]}})");
  DeviceConnectionDetails router;
  router.loadFromJSON(details.get());
  return router;
}

// SET "device.ext1" {"param": {name: value}} through `manager`.
MessageList set(ConnectionPointManager& manager, const std::string& name, const std::string& value) {
  // The destination goes in as the key without the device name, which the message path already
  // gives. The source, in the value, needs its "ext1." prefix.
  cJSON* param = cJSON_CreateObject();
  cJSON_AddStringToObject(param, name.c_str(), value.c_str());
  SETMessage message("device.ext1", param);
  MessageList responses;
  manager.handleMessage(message, responses);
  return responses;
}

std::vector<std::string> deviceNotices(const CommandRecorder& bus) {
  std::vector<std::string> out;
  for (const auto& sent : bus.sent()) {
    // The recorder holds whatever was sent to the bus, so only messages with the router's own path
    // count as its notices.
    if (sent.path == "device.ext1") out.push_back(sent.body);
  }
  return out;
}

TEST(NvisionRouters, TCPRouterTakesWithTheOffsetAndFollowsItsReplies) {
  ScratchRoot root;
  CommandRecorder bus;
  TolkaStatusCache cache;
  int routerPort = 0;
  // Listens before the manager exists, so its first attempt to connect finds the port open.
  const int listener = boundSocket(SOCK_STREAM, routerPort);
  NvisionEthernetConnectionManager manager(&bus, &cache, {routerDetails("out")});
  manager.setReconnectPeriod(50ms);
  // "server" true describes the far end: the test listens as the router and the manager connects
  // to it.
  root.write("/points.json", R"({"connectionPoint": [{"type": "Nvision NP0016", "name": "Out", "uniqueID": "out",
      "details": {"offset": 1}, "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": )" +
                                 std::to_string(routerPort) + R"(, "server": true}]}]})");
  std::vector<std::unique_ptr<ConnectionPoint>> points = manager.readConnectionPointsFile("/points.json");
  ASSERT_EQ(points.size(), 1u);
  manager.addConnectionPoints(points);
  // Comes after the points are added, because the router refers to its point "out" by id.
  manager.attachRouters();
  // Blocks until the manager has connected. This test makes no start call on the link, unlike the
  // serial and UDP ones.
  const int remote = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(remote, 0);
  nvisiontest::Peer router(remote);
  auto* link = dynamic_cast<NvisionEthernet*>(manager.findConnectionPoint("out"));
  ASSERT_NE(link, nullptr);
  // The accept on this side can finish before the link has noted its own connection, and the SET
  // below needs it connected.
  ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }, 10s));

  // Output 5 of the AES matrix (level 1) from input 32: the offset goes on
  // every number.
  MessageList responses = set(manager, "slot1.out[5].AES.ch1", "ext1.slot1.in[32].AES.ch1");
  ASSERT_EQ(responses.size(), 1u);
  // The ACK arrives before the router has replied. It says that the request was accepted, not that
  // the route was made.
  EXPECT_EQ(responses[0]->getVerb(), VERB_ACK);
  const Words request = nvisiontest::words(router.next());
  ASSERT_EQ(request.size(), 9u);
  // The names count from 1 and the router numbers from 0, plus the offset. So AES, level 1, goes
  // out as 2, in[32] as 31 + 1 = 32 and out[5] as 4 + 1 = 5. The first three words are skipped
  // because they include the request number, which the link chooses.
  EXPECT_EQ(Words(request.begin() + 3, request.end()), (Words{kTake, 1, 2, 0, 32, 5}));

  // Refused (13): the record goes, nothing changes; the next one done (0).
  const uint32_t id = request[1];
  // The id stands in the header and again as the first payload word, as in the replies that the
  // server sends.
  ASSERT_TRUE(frameworktest::sendAll(remote, frame(id, kTakeReply, {id, 1, 13})));
  set(manager, "slot1.out[5].AES.ch1", "ext1.slot1.in[32].AES.ch1");
  const Words second = nvisiontest::words(router.next());
  ASSERT_EQ(second.size(), 9u);
  ASSERT_TRUE(frameworktest::sendAll(remote, frame(second[1], kTakeReply, {second[1], 1, 0})));
  // Only the AES matrix (level 1) takes it: the SDI one is not announced.
  ASSERT_TRUE(waitUntil([&] { return !deviceNotices(bus).empty(); }, 10s));
  // The list covers the whole test, so a single notice also shows that the refused take announced
  // nothing.
  EXPECT_EQ(deviceNotices(bus),
            std::vector<std::string>{R"({"param":{"slot1.out[5].AES.ch1":"ext1.slot1.in[32].AES.ch1"}})"});
  manager.stopServers();
  ::close(remote);
  ::close(listener);
}

TEST(NvisionRouters, SerialRouterTakesAndFollowsTheSourceStatus) {
  // Declared first so that it is destroyed last, after the manager whose link has the slave side
  // open.
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  CommandRecorder bus;
  TolkaStatusCache cache;
  NvisionSerialConnectionManager manager(&bus, &cache, {routerDetails("serial1")});
  std::vector<std::string> registered;
  // Stands in for the real registration and only notes the ids it is given, so the test can see
  // that the link was registered by the time start returned.
  manager.setSerialRegistrar([&](ConnectionPoint& point, bool) { registered.push_back(point.getUniqueID()); });
  CJSONPtr json = parseCJSONPtr(R"({"type":"Nvision NP0010","name":"Serial","uniqueID":"serial1","details":{"offset":0},
      "phy":[{"type":"serial","port":")" + pty.slavePath() + R"(","baudRate":38400}]})");
  std::unique_ptr<ConnectionPoint> point = manager.createConnectionPoint(json.get());
  ASSERT_NE(point, nullptr);
  // Read while the point is still held here, since the next call hands it to the manager. The link
  // is then looked up by this id.
  const std::string uniqueID = point->getUniqueID();
  manager.addConnectionPoint(point);
  manager.attachRouters();
  auto* link = dynamic_cast<NvisionSerial*>(manager.findConnectionPoint(uniqueID));
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->start(), 0);
  EXPECT_FALSE(registered.empty());

  // Output 4 (out[5]) of the SDI matrix (level 0) from input 31 (in[32]).
  MessageList responses = set(manager, "slot1.out[5].SDI.ch1", "ext1.slot1.in[32].SDI.ch1");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]->getVerb(), VERB_ACK);
  const std::string expected = nvisionserialtest::request(0, 0x50, {0, 31, 0, 4});
  std::string got;
  ASSERT_TRUE(waitUntil([&] {
    // The line may deliver the 12 bytes in pieces, so they are gathered over several polls. Any
    // surplus also ends the wait and then fails the comparison with the spelled-out bytes.
    got += PseudoTerminal::readAvailable(pty.master(), 50);
    return got.size() >= expected.size();
  }, 10s)) << "no take request on the line";
  // The request carries the level in its header byte B.
  EXPECT_EQ(got, nvisionserialtest::bytes({0xFF, 0xFE, 0x00, 0xF0, 0x00, 0x05, 0x50, 0x00, 0x1F, 0x00, 0x04, 0x66}));

  // The status mirrors the request: FE and F0 change places and the command has its top bit set,
  // 0x50 to 0xD0. That raises the sum by 0x80, so the last byte is E6.
  const std::string status = nvisionserialtest::bytes({0xFF, 0xF0, 0x00, 0xFE, 0x00, 0x05, 0xD0, 0x00, 0x1F, 0x00, 0x04, 0xE6});
  ASSERT_EQ(::write(pty.master(), status.data(), status.size()), static_cast<ssize_t>(status.size()));
  ASSERT_TRUE(waitUntil([&] { return !deviceNotices(bus).empty(); }, 10s));
  EXPECT_EQ(deviceNotices(bus).front(), R"({"param":{"slot1.out[5].SDI.ch1":"ext1.slot1.in[32].SDI.ch1"}})");
  // Ends the link while the pseudo-terminal is still open.
  link->disconnect();
}

TEST(NvisionRouters, UDPRouterTakesAndItsReplyComesBackOnTheServerPort) {
  ScratchRoot root;
  CommandRecorder bus;
  TolkaStatusCache cache;
  int routerPort = 0;
  const int routerSocket = boundSocket(SOCK_DGRAM, routerPort);
  NvisionEthernetConnectionManager manager(&bus, &cache, {routerDetails("udpOut")});
  manager.setListenAddress("127.0.0.1");
  manager.setBindRetryPeriod(50ms);
  const int serverPort = freePort();
  // The sending socket binds a port of its own: the router shares this host.
  manager.setUDPLocalPort(freePort());
  // The tcp entry is there only to make two, as a lone udp entry would be replaced by the defaults
  // and the server would not use serverPort.
  root.write(manager.getFilePath(), R"({"version": 1, "connectionPointManager": {"type": "Nvision NP0016",
      "tcpServer": [)" + serverEntry("tcp", freePort(), 0) + "," + serverEntry("udp", serverPort, 0) + "]}}");
  ASSERT_EQ(manager.load(), 0);
  root.write("/points.json", R"({"connectionPoint": [{"type": "Nvision NP0016", "name": "UDP", "uniqueID": "udpOut",
      "phy": [{"type": "udp", "ipAddress": "127.0.0.1", "port": )" + std::to_string(routerPort) +
                                 R"(, "server": true}]}]})");
  std::vector<std::unique_ptr<ConnectionPoint>> points = manager.readConnectionPointsFile("/points.json");
  ASSERT_EQ(points.size(), 1u);
  manager.addConnectionPoints(points);
  manager.attachRouters();
  manager.createServers();
  ASSERT_TRUE(waitUntil([&] {
    return manager.udpServers().size() == 1 && manager.udpServers()[0]->getBoundPort() == serverPort;
  }, 10s));
  ConnectionPoint* link = manager.findConnectionPoint("udpOut");
  ASSERT_NE(link, nullptr);
  link->start();
  // Checked without a wait: UDP has no handshake, so the link counts as connected once started.
  ASSERT_TRUE(link->isConnected());

  set(manager, "slot1.out[5].SDI.ch1", "ext1.slot1.in[32].SDI.ch1");
  const Words request = nvisiontest::words(nextDatagram(routerSocket));
  // A timeout in nextDatagram gives an empty string, which has to fail here before the words are
  // indexed.
  ASSERT_EQ(request.size(), 9u);
  // This point sets no offset, so the numbers go out counted from 0: level 0, input 31, output 4.
  EXPECT_EQ(Words(request.begin() + 3, request.end()), (Words{kTake, 1, 0, 0, 31, 4}));
  // The reply goes to the server port and not back to the sending socket, and it comes from a new
  // source port. The request number in it is what identifies the take.
  sendDatagram(serverPort, frame(request[1], kTakeReply, {request[1], 1, 0}));
  ASSERT_TRUE(waitUntil([&] { return !deviceNotices(bus).empty(); }, 10s));
  EXPECT_EQ(deviceNotices(bus).front(), R"({"param":{"slot1.out[5].SDI.ch1":"ext1.slot1.in[32].SDI.ch1"}})");
  manager.stopServers();
  ::close(routerSocket);
}

}  // namespace nvisionlinkstests
