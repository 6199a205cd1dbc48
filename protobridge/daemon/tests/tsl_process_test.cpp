// protobridge as a process with its six TSL UMD servers on free ports: a
// bus client's NOT "tally" reaches TCP displays of v3.1 and v4.0 as their
// packets, v5.0 listeners of an independent peer (npm tsl-umd-v5) behind an
// outgoing TCP and a sending UDP point, and a serial display; a SET "tally"
// on the bus reaches no display. What the peer sends to the v5.0 ports goes
// on the bus as SET "tally", once per resend period for an unchanged display
// and per link.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>

#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/probel/testing/SwitchboardStandIn.h"
#include "protobridge/tsl/TslPackets.h"
#include "protobridge/tsl/tests/tsl_listener_file.h"
#include "protobridge/tsl/tests/tsl_peer.h"

namespace tslprocesstest {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ChildProcess;
using zorvix::testkit::connectLoopback;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

using Bytes = std::vector<uint8_t>;

std::string program() { return std::string(ZORVIX_BINARY_DIR) + "/protobridge/protobridge"; }

// The bytes that have come on a descriptor.
class ByteReader {
 public:
  explicit ByteReader(int fd = -1) : fd_(fd) {}
  // Reads until what has come satisfies `done`.
  bool waitFor(const std::function<bool(const Bytes&)>& done, std::chrono::milliseconds within) {
    return waitUntil([&] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        uint8_t buffer[1024];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) raw_.insert(raw_.end(), buffer, buffer + n);
      }
      return done(raw_);
    }, within);
  }
  bool waitForBytes(size_t count, std::chrono::milliseconds within) {
    return waitFor([count](const Bytes& raw) { return raw.size() >= count; }, within);
  }
  const Bytes& raw() const { return raw_; }
  // The first `count` bytes (fewer when fewer came).
  Bytes first(size_t count) const {
    return Bytes(raw_.begin(), raw_.begin() + static_cast<long>(std::min(count, raw_.size())));
  }

 protected:
  int fd_;
  Bytes raw_;
};

// A display on a TCP port.
class Display : public ByteReader {
 public:
  explicit Display(int port) { waitUntil([&] { return (fd_ = connectLoopback(port)) >= 0; }, 30s); }
  ~Display() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
};

UMDTallyPacket packet(const std::string& json) {
  UMDTallyPacket out;
  out.loadFromJSON(CJSONPtr(cJSON_Parse(json.c_str())).get());
  return out;
}

// The encodings of `json`'s items one after another.
Bytes encoded(Bytes (*encode)(const UMDTallyPacket&), const std::vector<std::string>& json) {
  Bytes out;
  for (const std::string& item : json) {
    const Bytes one = encode(packet(item));
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

size_t count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

class ProtobridgeTsl : public ::testing::Test {
 protected:
  ProtobridgeTsl() {
    for (int v = 0; v < 3; ++v) {
      tcp[v] = bustest::portOutsideEphemeralRange();
      udp[v] = bustest::portOutsideEphemeralRange();
    }
    root().write("/zelk/app/tolka/node/userdata/databases/activeDatabase.json", "studio\n");
  }

  const zorvix::testkit::ScratchRoot& root() const { return hub.root(); }

  // The bridge with `points` (JSON array) as the database's connection
  // points and `managerKeys` in its TSL container file; the tally client
  // logged in and the bridge following "tally".
  void startBridge(const std::string& points = "[]", const std::string& managerKeys = "") {
    root().write("/zelk/app/tolka/node/userdata/databases/studio/connectionPoints.json",
                 R"({"connectionPoint": )" + points + "}");
    root().write("/zelk/etc/active_connectionPoint/TslConnectionPointMgr.json",
                 tsltest::tslListenerFile(tcp, udp, managerKeys));
    switchboard = std::make_unique<probeltest::SwitchboardStandIn>(hub.port(), 300, 300);
    bridge = std::make_unique<ChildProcess>(
        std::vector<std::string>{program(), "--bus-port", std::to_string(hub.port()), "--listen", "127.0.0.1"},
        root().dir(), root().path("/protobridge.out"));
    tally.loginOk(77, "tally source");
    ASSERT_TRUE(hub.waitForSubscription("GVGTolkInternalClient", "tally")) << bridge->output();
  }

  void sendNot(const std::string& items) {
    tally.sendParts("NOT", "tally", 77, 0, R"({"param":{"tally":)" + items + "}}");
  }

  // The items of the next SET "tally" the bridge sends, each printed; empty
  // when none comes.
  std::vector<std::string> nextSet() {
    std::vector<std::string> items;
    if (!tally.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_SET && m.header.path == "tally"; },
                       30s))
      return items;
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(tally.last().getBody(), "param"), "tally");
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
      char* printed = cJSON_PrintUnformatted(item);
      items.push_back(printed);
      cJSON_free(printed);
    }
    return items;
  }

  BushubProcess hub;
  RawClient tally{hub.port()};
  int tcp[3], udp[3];
  std::unique_ptr<probeltest::SwitchboardStandIn> switchboard;
  std::unique_ptr<ChildProcess> bridge;
};

TEST_F(ProtobridgeTsl, ABusTallyReachesTcpDisplaysOfEachVersionAndASetReachesNone) {
  startBridge();
  Display v31(tcp[0]);
  Display v40(tcp[1]);
  ASSERT_TRUE(v31.connected() && v40.connected()) << bridge->output();

  // A SET, then the NOT: only the NOT's items come.
  const std::vector<std::string> items = {
      R"({"displayID":5,"colorTally":[4,0,2],"logicTally":[1,0,1,0],"brightness":3,"text":"ABCDE"})",
      R"({"displayID":6,"text":"F"})"};
  const Bytes expected31 = encoded(tsl::encodeV301, items), expected40 = encoded(tsl::encodeV400, items);
  // The bridge may not have taken the displays in yet: both go again until
  // both displays have heard the NOT; a SET that reached one would come
  // first.
  ASSERT_TRUE(waitUntil([&] {
    tally.sendParts("SET", "tally", 77, 0, R"({"id":"s1","param":{"tally":[{"displayID":9,"text":"SET"}]}})");
    sendNot("[" + items[0] + "," + items[1] + "]");
    return v31.waitForBytes(expected31.size(), 2s) && v40.waitForBytes(expected40.size(), 2s);
  }, 60s)) << bridge->output();
  EXPECT_EQ(v31.first(expected31.size()), expected31);
  EXPECT_EQ(v40.first(expected40.size()), expected40);
  EXPECT_EQ(bridge->stop(), 0);
}

// Connection points of the database: v5.0 to the peer's TCP listener (with
// DLE/STX) and to its UDP listener, and a v4.0 display on a serial port.
// The peer takes whatever one TCP read brings as one packet, so the items
// go to it one NOT at a time.
TEST_F(ProtobridgeTsl, ABusTallyReachesV50PeersBehindOutgoingPointsAndASerialDisplay) {
  REQUIRE_TSL_PEER();
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(PseudoTerminal::linkDevInto(root()));
  auto tcpPeer = tslpeer::startPeer(root(), {"listen", "tcp", "1000"}, "tcpPeer");
  auto udpPeer = tslpeer::startPeer(root(), {"listen", "udp", "1000"}, "udpPeer");
  const std::string tcpPort = tcpPeer->waitForOutput(std::regex("listening (\\d+)"));
  const std::string udpPort = udpPeer->waitForOutput(std::regex("listening (\\d+)"));
  ASSERT_FALSE(tcpPort.empty()) << tcpPeer->output();
  ASSERT_FALSE(udpPort.empty()) << udpPeer->output();
  startBridge(R"([
      {"type": "TSL UMD v5.0", "name": "peer tcp", "uniqueID": "peerTcp", "enabled": true, "details": {"wrapping": true},
       "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": )" + tcpPort + R"(, "server": true}]},
      {"type": "TSL UMD v5.0", "name": "peer udp", "uniqueID": "peerUdp", "enabled": true,
       "phy": [{"type": "udp", "ipAddress": "127.0.0.1", "port": )" + udpPort + R"(, "server": true}]},
      {"type": "TSL UMD v4.0", "name": "serial display", "uniqueID": "serialDisplay", "enabled": true,
       "phy": [{"type": "serial", "port": ")" + pty.slavePath() + R"(", "baudRate": 38400}]}])");

  // Screen 1 index 6, then screen 0 index 5; the serial display reads the
  // same items as v4.0 addresses.
  const std::string items[] = {R"({"displayID":65542,"colorTally":[1,3,2],"brightness":3,"text":"ABCDE"})",
                               R"({"displayID":5,"colorTally":[2],"brightness":1,"text":"F"})"};
  const std::string heard[] = {R"({"screen":1,"index":6,"control":237,"text":"ABCDE"})",
                               R"({"screen":0,"index":5,"control":66,"text":"F"})"};
  const Bytes serialFirst = tsl::encodeV400(packet(items[0])), serialSecond = tsl::encodeV400(packet(items[1]));
  ByteReader serial(pty.master());
  auto allHeard = [&](const std::string& line, const Bytes& serialEnd, std::chrono::milliseconds within) {
    return waitUntil([&] { return tcpPeer->printed(line) && udpPeer->printed(line); }, within) &&
           serial.waitFor([&](const Bytes& raw) {
             return raw.size() >= serialEnd.size() && std::equal(serialEnd.rbegin(), serialEnd.rend(), raw.rbegin());
           }, within);
  };
  auto outputs = [&] {
    return "tcp peer: " + tcpPeer->output() + "\nudp peer: " + udpPeer->output() + "\n" + bridge->output();
  };
  // The outgoing link may not be connected yet, and a packet it cannot send
  // waits for the refresh cycle: the first NOT goes again until every
  // display has heard it. The second then goes once.
  ASSERT_TRUE(waitUntil([&] {
    sendNot("[" + items[0] + "]");
    return allHeard(heard[0], serialFirst, 2s);
  }, 60s)) << outputs();
  sendNot("[" + items[1] + "]");
  ASSERT_TRUE(allHeard(heard[1], serialSecond, 30s)) << outputs();
  // The serial display got the first packet once per NOT, then the second.
  Bytes expected;
  while (expected.size() + serialSecond.size() < serial.raw().size())
    expected.insert(expected.end(), serialFirst.begin(), serialFirst.end());
  expected.insert(expected.end(), serialSecond.begin(), serialSecond.end());
  EXPECT_EQ(serial.raw(), expected);
}

// The peer's sendTallyUDP to the v5.0 UDP port, again every 100 ms: one SET,
// the next only once the resend period (shortened here) has passed; a
// change goes at once; the v5.0 TCP port's link has a cache of its own.
// Markers are new displays, which always go at once.
TEST_F(ProtobridgeTsl, PeerTalliesReachTheBusOncePerResendPeriodPerLink) {
  REQUIRE_TSL_PEER();
  constexpr long kResendMs = 3000;
  startBridge("[]", R"("tallyResendMs": )" + std::to_string(kResendMs));
  tally.subscribe({"tally"});
  auto tallyOf = [](int index, int brightness) {
    return R"({"screen":0,"index":)" + std::to_string(index) +
           R"(,"display":{"rh_tally":1,"text_tally":0,"lh_tally":2,"brightness":)" + std::to_string(brightness) +
           R"(,"text":"CAM 1"}})";
  };
  auto itemOf = [](int displayID, int brightness) {
    return R"({"version":5,"displayID":)" + std::to_string(displayID) +
           R"(,"logicTally":[0,0,0,0],"colorTally":[1,0,2],"text":"CAM 1","brightness":)" +
           std::to_string(brightness) + R"(,"encoding":"ASCII"})";
  };
  auto sendOnce = [&](const char* kind, int port, const std::string& json) {
    auto peer = tslpeer::startPeer(root(), {"send", kind, std::to_string(port), json}, "sender");
    EXPECT_EQ(peer->waitExit(60s), 0) << peer->output();
  };
  const std::string display1 = "addUMDPacketToCache SEND (1) : ";

  // Until the receiver is bound the repeats are lost; the first heard goes.
  auto repeater =
      tslpeer::startPeer(root(), {"repeat", "udp", std::to_string(udp[2]), tallyOf(1, 3), "100"}, "repeater");
  EXPECT_EQ(nextSet(), std::vector<std::string>{itemOf(1, 3)}) << bridge->output();
  // Repeats are held back, and once the period is over one goes again.
  ASSERT_TRUE(waitUntil([&] {
    const std::string out = bridge->output();
    return out.find(display1 + "Packets Identical. Sending") != std::string::npos &&
           out.find(display1 + "Packets Identical. Waiting") != std::string::npos;
  }, 60s)) << bridge->output();
  repeater->stop();
  sendOnce("udp", udp[2], tallyOf(2, 3));
  std::vector<std::string> resent;
  for (std::vector<std::string> items = nextSet(); items != std::vector<std::string>{itemOf(2, 3)}; items = nextSet()) {
    ASSERT_EQ(items, std::vector<std::string>{itemOf(1, 3)}) << "before the marker";
    resent.push_back(items[0]);
  }
  const std::string out = bridge->output();
  EXPECT_EQ(resent.size(), count(out, display1 + "Packets Identical. Sending")) << out;
  EXPECT_GE(resent.size(), 1u);
  const std::regex sending("SEND \\(1\\) : Packets Identical\\. Sending, time_ms=(\\d+)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), sending); it != std::sregex_iterator(); ++it)
    EXPECT_GE(std::stol((*it)[1]), kResendMs) << it->str();

  // A change, then a marker: the change comes first.
  sendOnce("udp", udp[2], tallyOf(1, 1));
  sendOnce("udp", udp[2], tallyOf(3, 3));
  EXPECT_EQ(nextSet(), std::vector<std::string>{itemOf(1, 1)});
  EXPECT_EQ(nextSet(), std::vector<std::string>{itemOf(3, 3)});

  // The same display to the TCP port is that link's first: a new entry of
  // its own cache, whenever it comes.
  ASSERT_TRUE(waitUntil([&] {
    const int fd = connectLoopback(tcp[2]);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }, 30s));
  sendOnce("tcp", tcp[2], tallyOf(1, 1));
  EXPECT_EQ(nextSet(), std::vector<std::string>{itemOf(1, 1)});
  EXPECT_EQ(count(bridge->output(), display1 + "New Entry"), 2u) << bridge->output();
  EXPECT_EQ(bridge->stop(), 0);
}

}  // namespace tslprocesstest
