// The GVG Native manager and its links over real sockets and a
// pseudo-terminal: server entries and the echo default, accepted TCP
// controllers, the acknowledged serial link with its retries and its one
// status query in flight, and the model of a driven GVG router over TCP
// (polling) and serial (acknowledged takes).
#include <arpa/inet.h>
#include <netinet/in.h>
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
#include "protobridge/gvg/GVGConnectionManager.h"
#include "protobridge/gvg/GVGNativeEthernet.h"
#include "protobridge/gvg/GVGNativeRouter.h"
#include "protobridge/gvg/tests/gvg_test_support.h"

namespace gvglinkstests {

using namespace std::chrono_literals;
using frameworktest::CommandRecorder;
using gvgtest::request;
using gvgtest::textOf;
using zorvix::testkit::connectLoopback;
using zorvix::testkit::freePort;
using zorvix::testkit::LogCapture;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

// The two-letter code of a packet's wire form.
std::string codeOf(const std::string& wire) { return wire.size() > 4 ? wire.substr(3, 2) : std::string(); }

// One server entry of the container file, where only the port and the echo default vary between
// tests.
std::string serverEntry(int port, bool echo) {
  return R"({"enabled": true, "port": )" + std::to_string(port) +
         R"(, "protocol": "tcp", "type": "GVG", "connectionLimit": 10, "numConnections": 0, "layer4EchoDefaultIsOn": )" +
         (echo ? "true" : "false") + "}";
}

// The line of a pseudo-terminal's master end, cut into packets (SOH to EOT)
// and bare ACK / NAK bytes.
class Line {
 public:
  explicit Line(int fd) : fd_(fd) {}
  // Gives back one ACK or NAK byte, one whole packet, or an empty string at the timeout, so a test
  // can assert the exact order of acknowledgements and packets on the line.
  std::string next(std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // ACK and NAK count only at the front of the buffer, where a packet could otherwise start.
      if (!raw_.empty() && (raw_[0] == '\x06' || raw_[0] == '\x15')) {
        std::string out = raw_.substr(0, 1);
        raw_.erase(0, 1);
        return out;
      }
      const size_t stop = raw_.find('\x04');
      if (!raw_.empty() && raw_[0] == '\x01' && stop != std::string::npos) {
        std::string out = raw_.substr(0, stop + 1);
        raw_.erase(0, stop + 1);
        return out;
      }
      // A byte that starts neither a packet nor an acknowledgement is dropped, one per turn. A
      // leading SOH is kept, because the rest of its packet may still be on the way.
      if (!raw_.empty() && raw_[0] != '\x01') raw_.erase(0, 1);
      // The deadline is tested after the buffer has been looked at, so a packet that is already
      // complete is returned even when the time is up.
      if (std::chrono::steady_clock::now() >= end) return {};
      raw_ += PseudoTerminal::readAvailable(fd_, 50);
    }
  }
  void write(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

 private:
  int fd_;
  // Holds what was read past the last returned item. One read can bring an ACK and a packet
  // together, and the second waits here for the next call.
  std::string raw_;
};

// Router.json details of router "ext1" on `point`: an SDI matrix on level 0
// and an AES matrix on level 1, 64 by 64 each.
DeviceConnectionDetails routerDetails(const std::string& point, bool poll) {
  // Both matrices start at 0, so a port name minus one is the number on the wire, and the level
  // picks the matrix: mask 1 is SDI, mask 2 is AES.
  CJSONPtr details = parseCJSONPtr(
      R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":")" + point +
      R"(","details":{"usePollForStatus":)" + (poll ? "true" : "false") + R"(,"matrix":[)"
      R"({"type":"SDI","firstOutput":0,"numOutputs":64,"firstInput":0,"numInputs":64,"numPartitions":1,"level":[[0]]},)"
      R"({"type":"AES","firstOutput":0,"numOutputs":64,"firstInput":0,"numInputs":64,"numPartitions":1,"level":[[1]]}]}})");
  DeviceConnectionDetails router;
  router.loadFromJSON(details.get());
  return router;
}

// Hands one SET directly to the manager and returns its immediate responses. What the router
// announces later goes to the recording bus instead and is read with deviceNotices().
MessageList set(ConnectionPointManager& manager, const std::string& name, const std::string& value) {
  cJSON* param = cJSON_CreateObject();
  cJSON_AddStringToObject(param, name.c_str(), value.c_str());
  SETMessage message("device.ext1", param);
  MessageList responses;
  manager.handleMessage(message, responses);
  return responses;
}

std::vector<std::string> deviceNotices(const CommandRecorder& bus) {
  std::vector<std::string> out;
  // Keeps only the messages on the router's own path, so notices about the connection point do not
  // disturb the comparison.
  for (const auto& sent : bus.sent()) {
    if (sent.path == "device.ext1") out.push_back(sent.body);
  }
  return out;
}

constexpr const char* kOut5From32 = R"({"param":{"slot1.out[5].SDI.ch1":"ext1.slot1.in[32].SDI.ch1"}})";

TEST(GVGManager, ServerEntriesEchoDefaultAndPoints) {
  ScratchRoot root;
  CommandRecorder bus;
  TolkaStatusCache cache;
  GVGConnectionManager manager(&bus, &cache, {});
  // No container file: the default entry.
  manager.load();
  // With nothing to read, the manager still ends up with one server entry.
  ASSERT_EQ(manager.getTCPServers().size(), 1u);
  EXPECT_EQ(manager.getTCPServers()[0].getPort(), 12345);

  // The echo default round-trips in the entry and in a point's details.
  GVGConnectionPointTCPServer entry;
  CJSONPtr json = parseCJSONPtr(serverEntry(7000, true));
  ASSERT_EQ(entry.loadFromJSON(json.get()), 0);
  EXPECT_TRUE(entry.layer4EchoDefaultIsOn);
  CJSONPtr saved(entry.toJSON());
  GVGConnectionPointTCPServer reloaded;
  reloaded.loadFromJSON(saved.get());
  // Compares through a full save and reload, so a field that toJSON drops or loadFromJSON ignores
  // would show here if equals looks at it.
  EXPECT_TRUE(reloaded.equals(entry));
  GVGConnectionPointTCPServer off(7000);
  // The same port alone does not make two entries equal.
  EXPECT_FALSE(off.equals(entry));

  // A TCP point is made only with "server" true, a serial one needs no such flag, and UDP gives no
  // point at all.
  struct Case {
    const char* phy;
    bool made;
  } cases[] = {
      {R"({"type":"tcp","ipAddress":"127.0.0.1","port":12345,"server":true})", true},
      {R"({"type":"tcp","ipAddress":"127.0.0.1","port":12345,"server":false})", false},
      {R"({"type":"serial","port":"/dev/ttyS1"})", true},
      {R"({"type":"udp","ipAddress":"127.0.0.1","port":12345,"server":true})", false},
  };
  for (const Case& c : cases) {
    CJSONPtr point = parseCJSONPtr(std::string(R"({"type":"GVG Native","name":"x","uniqueID":"x",)"
                                               R"("details":{"layer4EchoDefaultIsOn":1},"phy":[)") + c.phy + "]}");
    std::unique_ptr<ConnectionPoint> made = manager.createConnectionPoint(point.get());
    EXPECT_EQ(made != nullptr, c.made) << c.phy;
    if (!made) continue;
    auto* gvg = dynamic_cast<GVGNativeConnection*>(made.get());
    ASSERT_NE(gvg, nullptr);
    // The echo default is given as the number 1, not as true. It still counts as on, and it is
    // written back as a JSON true.
    EXPECT_TRUE(gvg->layer4EchoDefaultIsOn());
    EXPECT_TRUE(gvg->echoOn());
    CJSONPtr written(gvg->toJSON());
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(written.get(), "details"), "layer4EchoDefaultIsOn")));
  }
}

TEST(GVGManager, AcceptedControllerIsAnsweredWithoutAcksAndGoesAtItsHangUp) {
  ScratchRoot root;
  CommandRecorder bus;
  TolkaStatusCache cache;
  GVGConnectionManager manager(&bus, &cache, {});
  manager.setListenAddress("127.0.0.1");
  manager.setBindRetryPeriod(50ms);
  const int port = freePort();
  // The file has to be in place before load(), which here must return 0 and provide the entry that
  // createServers() opens.
  root.write(manager.getFilePath(), R"({"version": 1, "connectionPointManager": {"type": "GVG",
      "tcpServer": [)" + serverEntry(port, true) + "]}}");
  ASSERT_EQ(manager.load(), 0);
  manager.createServers();
  // A connect to a port on which nobody listens yet is refused, so the test waits for the listener
  // before it plays the controller.
  ASSERT_TRUE(waitUntil([&] { return manager.hasListener() && manager.listeners()[0]->isListening(); }, 10s));
  const int controller = connectLoopback(port);
  ASSERT_GE(controller, 0);
  gvgtest::Peer peer(controller);
  // The accepted point shows up some time after connect returns, so it is looked up until it is
  // there.
  ASSERT_TRUE(waitUntil([&] { return manager.findConnectionPoint("GVGRemoteClient1") != nullptr; }, 10s));
  // The manager owns the point and drops it at the hang-up, so this pointer must not be used after
  // the controller's socket is closed. The check at the end asks by name for that reason.
  auto* link = dynamic_cast<GVGNativeEthernet*>(manager.findConnectionPoint("GVGRemoteClient1"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->getName(), "GVG Remote Client1[127.0.0.1]");
  EXPECT_TRUE(link->echoOn());
  int keepAlive = 0;
  socklen_t size = sizeof keepAlive;
  ::getsockopt(link->tcp().getSocket(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size);
  // Keep-alive lets the kernel notice a controller that vanished without closing its connection.
  EXPECT_EQ(keepAlive, 1);

  // The time query is answered with ST, and nothing else comes first: no
  // ACK on TCP.
  ASSERT_TRUE(frameworktest::sendAll(controller, request("QT")));
  const std::string answer = peer.next();
  ASSERT_FALSE(answer.empty()) << "no answer to QT";
  // An acknowledgement would have been a lone 0x06 in front; the first byte read is the SOH of the
  // answer itself.
  EXPECT_EQ(answer[0], '\x01');
  EXPECT_EQ(codeOf(answer), "ST");

  ::close(controller);
  ASSERT_TRUE(waitUntil([&] { return manager.findConnectionPoint("GVGRemoteClient1") == nullptr; }, 10s))
      << "the hung-up controller's point stayed";
  manager.stopServers();
}

// The link opens the slave end of the pseudo-terminal and the test plays the device at the master
// end, so each ACK, NAK or silence is the test's own choice.
struct GVGSerialLink : ::testing::Test {
  // The default wait of ten seconds keeps an unacknowledged packet from being sent again while a
  // test looks at single packets. Tests about retries pass 30 ms instead.
  void open(bool poll, std::chrono::milliseconds ackWait = 10s) {
    ASSERT_TRUE(pty.ok());
    manager.setAckWait(ackWait);
    manager.setPendingTimeout(10s);
    CJSONPtr json = parseCJSONPtr(R"({"type":"GVG Native","name":"Serial","uniqueID":"serial1",
        "phy":[{"type":"serial","port":")" + pty.slavePath() + R"(","baudRate":9600}]})");
    std::unique_ptr<ConnectionPoint> point = manager.createConnectionPoint(json.get());
    ASSERT_NE(point, nullptr);
    auto* serial = dynamic_cast<GVGNativeSerial*>(point.get());
    ASSERT_NE(serial, nullptr);
    // The manager starts the point as it adds it.
    serial->setQueueLimit(queueLimit);
    // The name is copied first and the link is looked up by it afterwards, because the manager
    // receives `point` by reference and the local pointer may be empty after that.
    uniqueID = point->getUniqueID();
    manager.addConnectionPoint(point);
    routerDetails_ = routerDetails(uniqueID, poll);
    link = dynamic_cast<GVGNativeSerial*>(manager.findConnectionPoint(uniqueID));
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->start(), 0);
    // A result of 1 stands for a device that was newly added.
    ASSERT_EQ(link->updateOrAddDevice(routerDetails_), 1);
  }
  ~GVGSerialLink() override {
    // The link is stopped before the members go. It is still null when open() failed early, hence
    // the test.
    if (link != nullptr) link->disconnect();
  }

  PseudoTerminal pty;
  Line line{pty.master()};
  CommandRecorder bus;
  TolkaStatusCache cache;
  // Declared after the bus and the cache whose addresses it holds, so it is destroyed before them.
  GVGConnectionManager manager{&bus, &cache, {}};
  DeviceConnectionDetails routerDetails_;
  std::string uniqueID;
  // Read by open() as it makes the link; a test that wants another limit sets it before that call.
  size_t queueLimit = GVGNativeSerialTxThread::kDefaultQueueLimit;
  GVGNativeSerial* link = nullptr;
};

TEST_F(GVGSerialLink, GoodPacketsAreAckedBadOnesNakedAndUnackedOnesSentSixTimes) {
  LogCapture log;
  open(false, 30ms);
  // A serial point's own name, before its JSON gives it one.
  EXPECT_EQ(GVGNativeSerial(nullptr, nullptr, "/dev/ttyS1").getUniqueID(), "GVGNative Serial[/dev/ttyS1]");
  line.write(request("QT"));
  // The request is acknowledged first and answered second, so the ACK has to be taken off the line
  // before the ST packets are counted.
  EXPECT_EQ(line.next(), "\x06");
  // The ST answer waits for its ACK: without one it goes out six times.
  std::vector<std::string> sends;
  // One first send and five repeats, since the test does not acknowledge any of them.
  for (int i = 0; i < 6; ++i) sends.push_back(line.next());
  for (const std::string& sent : sends) EXPECT_EQ(codeOf(sent), "ST") << sent;
  ASSERT_TRUE(waitUntil([&] { return log.contains("GVGSerial Send: Maximum retries exceeded."); }, 10s));

  // A wrong checksum is answered NAK; the line is free again.
  line.write(request("QT", "", '0', "%02X").substr(0, 5) + "00\x04");
  // The bytes N0QT add up to 291, so the right digits would be DD and the 00 sent here is wrong.
  // As NAK is the very next thing on the line, there was no seventh ST either.
  EXPECT_EQ(line.next(), "\x15");
}

TEST_F(GVGSerialLink, OneStatusQueryIsInFlightAtATime) {
  open(false);
  ASSERT_TRUE(link->sendPacket(GVGNativePacket(gvg::QJ, GVGNativePacket::kCommand, "")));
  EXPECT_EQ(codeOf(line.next()), "QJ");
  // The second query is refused at once, not queued, while the first still waits for its ACK.
  EXPECT_FALSE(link->sendPacket(GVGNativePacket(gvg::QJ, GVGNativePacket::kCommand, "")));
  // Its ACK frees the query.
  line.write("\x06");
  // The ACK is handled on the link's side some time after it is written, so the test waits for the
  // flag before it tries again.
  ASSERT_TRUE(waitUntil([&] { return !link->queryInFlight(); }, 10s));
  EXPECT_TRUE(link->sendPacket(GVGNativePacket(gvg::QJ, GVGNativePacket::kCommand, "")));
  EXPECT_EQ(codeOf(line.next()), "QJ");
}

TEST_F(GVGSerialLink, AnAcknowledgedTakeIsShownWhenItsAckArrives) {
  open(false);
  MessageList responses = set(manager, "slot1.out[5].SDI.ch1", "ext1.slot1.in[32].SDI.ch1");
  ASSERT_EQ(responses.size(), 1u);
  // ACK is only an interim response: the take has been accepted for sending but is not yet known
  // to be made.
  EXPECT_EQ(responses[0]->getVerb(), VERB_ACK);
  // Output 5 is destination 4 and input 32 is source 31, hex 1f. The last 1 is the mask of level
  // 0, the SDI matrix, and the 1 before the source counts the pairs.
  EXPECT_EQ(textOf(line.next()), "4\t1\t1f\t1");
  // No acknowledgement has been written yet, so nothing may be announced at this point.
  EXPECT_TRUE(deviceNotices(bus).empty());
  line.write("\x06");
  ASSERT_TRUE(waitUntil([&] { return !deviceNotices(bus).empty(); }, 10s));
  EXPECT_EQ(deviceNotices(bus), std::vector<std::string>{kOut5From32});
}

TEST_F(GVGSerialLink, ATakeGivenUpAfterSixSendsIsNeverShown) {
  open(false, 30ms);
  set(manager, "slot1.out[7].SDI.ch1", "ext1.slot1.in[4].SDI.ch1");
  // Output 7 becomes 6 and input 4 becomes 3. The same text must come six times, because each
  // repeat is the whole packet.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(textOf(line.next()), "6\t1\t3\t1");
  std::shared_ptr<GVGNativeRouter> router = link->router("ext1");
  ASSERT_NE(router, nullptr);
  // Giving up has to remove the pending take. Left in place, it would be applied by the ACK of
  // some later packet.
  ASSERT_TRUE(waitUntil([&] { return router->pending() == 0; }, 10s)) << "the given-up take stayed pending";
  // The next acknowledgement has nothing to apply.
  router->acknowledged(nullptr);
  // -1 means that no source is known, and output 7 has the number 6 here.
  EXPECT_EQ(router->getCrosspoint("SDI", 6), -1);
  EXPECT_TRUE(deviceNotices(bus).empty());
}

TEST_F(GVGSerialLink, AFullTransmitQueueRefusesTheSwitch) {
  // Has to be set before open(), because the limit is given to the link before it starts.
  queueLimit = 1;
  open(false);
  // The first packet is in flight (no ACK comes), the second fills the
  // queue; the switch finds no room and is refused.
  ASSERT_TRUE(link->sendPacket(GVGNativePacket(gvg::BK, GVGNativePacket::kCommand, "D")));
  // Seeing the first BK on the line proves that it has left the queue, so the second one fills the
  // single place.
  EXPECT_EQ(codeOf(line.next()), "BK");
  ASSERT_TRUE(link->sendPacket(GVGNativePacket(gvg::BK, GVGNativePacket::kCommand, "D")));
  MessageList responses = set(manager, "slot1.out[5].SDI.ch1", "ext1.slot1.in[32].SDI.ch1");
  ASSERT_FALSE(responses.empty());
  EXPECT_EQ(responses.back()->getVerb(), VERB_RSP);
  EXPECT_NE(responses.back()->getBody(), nullptr);
  // A successful switch also ends in an RSP, so the verb alone does not tell the two apart; the
  // text does.
  EXPECT_NE(jsonToString(responses.back()->getBody()).find("Parameter refused"), std::string::npos);
}

// A test GVG router: the listener an outgoing link connects to.
struct GVGRouterOverTcp : ::testing::Test {
  void open(bool poll) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address has port 0, so the kernel picks a free one; getsockname reads it back for the
    // point's JSON. The listener is open before the point exists, so the first connect already
    // finds it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    ::listen(listener, 4);
    manager.setReconnectPeriod(50ms);
    // A take may stay unconfirmed for 300 ms. With a poll each 20 ms, several polls fit into that
    // time.
    manager.setPendingTimeout(300ms);
    manager.setPollInterval(20ms);
    // In a point's own details "server" describes the far end: the link made from this entry
    // connects out to the listener above.
    root.write("/points.json", R"({"connectionPoint": [{"type": "GVG Native", "name": "Out", "uniqueID": "out",
        "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": )" + std::to_string(ntohs(a.sin_port)) +
                                   R"(, "server": true}]}]})");
    std::vector<std::unique_ptr<ConnectionPoint>> points = manager.readConnectionPointsFile("/points.json");
    ASSERT_EQ(points.size(), 1u);
    manager.addConnectionPoints(points);
    link = dynamic_cast<GVGNativeEthernet*>(manager.findConnectionPoint("out"));
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->updateOrAddDevice(routerDetails("out", poll)), 1);
    // Blocks until the link has connected. The kernel can finish the connection before the link
    // has noted it, which is why isConnected() is awaited separately below.
    remote = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(remote, 0);
    peer = std::make_unique<gvgtest::Peer>(remote);
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }, 10s));
  }
  ~GVGRouterOverTcp() override {
    // The manager and the link stop before the sockets are closed. The null and -1 tests cover an
    // open() that failed half way.
    manager.stopServers();
    if (link != nullptr) link->tcp().close();
    if (remote >= 0) ::close(remote);
    if (listener >= 0) ::close(listener);
  }
  // The next packet that is not an empty QJ of the poll.
  std::string nextNotPoll() {
    // Skips polls by their empty text; a QJ that names a destination is returned. An empty wire is
    // a timeout and is handed back for the caller's expectation to fail on.
    for (int i = 0; i < 1000; ++i) {
      std::string wire = peer->next();
      if (wire.empty() || codeOf(wire) != "QJ" || !textOf(wire).empty()) return wire;
    }
    return {};
  }

  // Comes first so that it outlives the manager, which reads its files below this root.
  ScratchRoot root;
  CommandRecorder bus;
  TolkaStatusCache cache;
  GVGConnectionManager manager{&bus, &cache, {}};
  int listener = -1, remote = -1;
  std::unique_ptr<gvgtest::Peer> peer;
  GVGNativeEthernet* link = nullptr;
};

TEST_F(GVGRouterOverTcp, PollingTakeSendsTJAndQJAndAConfirmingJQAnnouncesIt) {
  open(true);
  // A polling model starts the poll thread: BK "D" and one empty QJ.
  std::string first = peer->next();
  EXPECT_EQ(codeOf(first), "BK");
  // BK "D" asks for each destination to be marked as changed, so the empty QJ that follows can
  // fetch the whole state.
  EXPECT_EQ(textOf(first), "D");
  std::string second = peer->next();
  EXPECT_EQ(codeOf(second), "QJ");
  EXPECT_EQ(textOf(second), "");

  MessageList responses = set(manager, "slot1.out[5].SDI.ch1", "ext1.slot1.in[32].SDI.ch1");
  ASSERT_EQ(responses.size(), 1u);
  // As on the serial link, the take is only accepted so far; here a JQ has to confirm it instead
  // of an ACK.
  EXPECT_EQ(responses[0]->getVerb(), VERB_ACK);
  const std::string tj = nextNotPoll();
  EXPECT_EQ(codeOf(tj), "TJ");
  EXPECT_EQ(textOf(tj), "4\t1\t1f\t1");
  const std::string qj = nextNotPoll();
  EXPECT_EQ(codeOf(qj), "QJ");
  // After the take the model asks for that one destination, 4 in hex, so it need not wait for a
  // general poll.
  EXPECT_EQ(textOf(qj), "0004");
  // While the take is pending the link polls with empty QJs.
  EXPECT_TRUE(link->isPolling());
  std::string poll = peer->next();
  EXPECT_EQ(codeOf(poll), "QJ");
  EXPECT_EQ(textOf(poll), "");

  // The router's JQ, in the bridge's own six-field form, confirms it.
  ASSERT_TRUE(frameworktest::sendAll(remote, request("JQ", "0004\t1\tN\tN\t001F\t00000001\t\t")));
  ASSERT_TRUE(waitUntil([&] { return !deviceNotices(bus).empty(); }, 10s));
  EXPECT_EQ(deviceNotices(bus), std::vector<std::string>{kOut5From32});
  // With the last pending take confirmed there is nothing left to wait for, so the polls end.
  ASSERT_TRUE(waitUntil([&] { return !link->isPolling(); }, 10s)) << "polling went on without pending takes";
}

TEST_F(GVGRouterOverTcp, AnUnconfirmedTakeGoesAfterThePendingTimeAndPollingStops) {
  open(true);
  set(manager, "slot1.out[5].SDI.ch1", "ext1.slot1.in[32].SDI.ch1");
  std::shared_ptr<GVGNativeRouter> router = link->router("ext1");
  ASSERT_NE(router, nullptr);
  EXPECT_EQ(router->pending(), 1u);
  // The test sends no JQ, so only the timeout can clear the take. Both conditions are awaited
  // together because polling may stop a moment after the take is gone.
  ASSERT_TRUE(waitUntil([&] { return router->pending() == 0 && !link->isPolling(); }, 10s));
  EXPECT_TRUE(deviceNotices(bus).empty());
}

TEST_F(GVGRouterOverTcp, WithoutPollingATakeIsAppliedAtOnce) {
  open(false);
  MessageList responses = set(manager, "slot1.out[5].SDI.ch1", "ext1.slot1.in[32].SDI.ch1");
  // Applied now: the NOT of the applied parameter and a 200.
  ASSERT_FALSE(responses.empty());
  EXPECT_EQ(responses.back()->getVerb(), VERB_RSP);
  // The take is the first packet on the connection: without polling no BK or empty QJ comes before
  // it.
  EXPECT_EQ(textOf(peer->next()), "4\t1\t1f\t1");
  std::shared_ptr<GVGNativeRouter> router = link->router("ext1");
  ASSERT_NE(router, nullptr);
  // The model holds the crosspoint without any word from the router, counted from 0: output 5 as 4
  // and input 32 as 31.
  EXPECT_EQ(router->getCrosspoint("SDI", 4), 31);
  EXPECT_EQ(router->pending(), 0u);
}

// JQ texts into the model: both group forms, and what must change nothing.
TEST(GVGRouterStatus, JQGroupsInBothFormsAndBadTextsChangeNothing) {
  CommandRecorder bus;
  GVGNativeRouter router(routerDetails("p", false));
  router.setBusClient(&bus);
  // Four-field groups: destination 2, level 0 from 3 and level 1 from 5.
  router.gvgNativeStatus("0002\t2\tN\tN\t0003\t00000001\tN\tN\t0005\t00000002");
  // Two groups of four fields after the destination and the count make 10 fields. Mask 1 leads to
  // SDI and mask 2 to AES, so one text sets both matrices.
  EXPECT_EQ(router.getCrosspoint("SDI", 2), 3);
  EXPECT_EQ(router.getCrosspoint("AES", 2), 5);
  // The bridge's own six-field groups.
  router.gvgNativeStatus("0007\t2\tN\tN\t0009\t00000001\t\t\tP\tN\t000A\t00000002\t\t");
  // Six fields per group make 14 in all, the last two of each group empty. The 'P' of the second
  // group does not keep its source from being taken over, and 000A is 10.
  EXPECT_EQ(router.getCrosspoint("SDI", 7), 9);
  EXPECT_EQ(router.getCrosspoint("AES", 7), 10);

  // The rows stop early, hold an unreadable number, or point outside the model: hex 0100 is 256,
  // past the 64 ports, and mask 4 is level 2, which neither matrix has. Most aim at destination 2
  // with a source other than 3 or 5, so a wrongly applied text would change the values checked
  // below.
  for (const char* bad : {"", "0002", "0002\t1", "zz\t1\tN\tN\t0001\t00000001", "0002\t1\tN\tN\tqq\t00000001",
                          "0002\t1\tN\tN\t0001\tx", "0002\t1\tN\tN\t0001", "0100\t1\tN\tN\t0001\t00000001",
                          "0002\t1\tN\tN\t0100\t00000001", "0002\t1\tN\tN\t0001\t00000004"}) {
    router.gvgNativeStatus(bad);
  }
  EXPECT_EQ(router.getCrosspoint("SDI", 2), 3);
  EXPECT_EQ(router.getCrosspoint("AES", 2), 5);
  EXPECT_EQ(router.getCrosspoint("SDI", 1), -1);
}

}  // namespace gvglinkstests
