// TSL links over real sockets, a pseudo-terminal and UDP: what they send,
// what they put on the bus, their transmit stream and their settings.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/testing/PseudoTerminal.h"
#include "protoframework/ThirdPartyUDPServerThread.h"
#include "protobridge/tsl/TslEthernet.h"
#include "protobridge/tsl/TslSerial.h"
#include "protobridge/tsl/TslUDPConnection.h"
#include "protobridge/tsl/tests/tsl_peer.h"
#include "protobridge/tsl/tests/tsl_test_support.h"

using namespace std::chrono_literals;
using namespace tsltest;
using zorvix::testkit::waitUntil;

namespace {

// A packet whose fields are all easy to recognise again: logic 5 sets tallies 1 and 3, and the
// colours are ON, OFF, GREEN. The result is shared and const because that is how links and streams
// take their packets.
std::shared_ptr<const UMDTallyPacket> tally(uint32_t id = 5, const std::string& text = "ABCDE") {
  auto p = std::make_shared<UMDTallyPacket>();
  p->displayID = id;
  p->brightness = 3;
  p->colorTally = {4, 0, 2};
  p->logicTally = 5;
  p->text = text;
  return p;
}

// The phy list of an outgoing TCP link to a listener on this machine.
std::string tcpPhy(int port) {
  return R"([{"type": "tcp", "ipAddress": "127.0.0.1", "port": )" + std::to_string(port) + R"(, "server": true}])";
}

// Fills a link the way a stored configuration would and hands it back. `phy` and `details` are
// pasted in as they are, so they must be valid JSON. The check is an EXPECT because a gtest ASSERT
// can only be used in a function that returns void.
template <class Link>
std::unique_ptr<Link> load(std::unique_ptr<Link> link, const std::string& type, const std::string& phy,
                           const std::string& details = "{}") {
  CJSONPtr json = parseCJSONPtr(R"({"type": ")" + type + R"(", "name": "display", "uniqueID": "display1", "phy": )" +
                                phy + R"(, "details": )" + details + "}");
  EXPECT_EQ(link->loadFromJSON(json.get()), 0);
  return link;
}

// The stream's sends, with when they happened.
struct SendLog {
  struct Entry {
    uint32_t id;
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  // Runs on the stream's thread while the test reads, hence the lock here and in get().
  void add(const UMDTallyPacket& p) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({p.displayID, p.text, std::chrono::steady_clock::now()});
  }
  // Returns a copy, so the test can walk it while the stream goes on adding.
  std::vector<Entry> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
  // Returns as soon as at least `n` sends were logged, so a generous limit costs time only on
  // failure.
  bool waitFor(size_t n) {
    return waitUntil([&] { return get().size() >= n; }, 20s);
  }
  std::mutex mutex;
  std::vector<Entry> entries;
};

TEST(TslTxStream, SendsQueuedAtOnceAndRefreshesEveryDisplayInOrder) {
  SendLog log;
  TslTxStreamThread stream([&](const UMDTallyPacket& p) { log.add(p); });
  // The period is long enough that no refresh cycle can begin while the
  // test is still queueing, however loaded the machine.
  constexpr auto kDelay = 10ms, kPeriod = 1000ms;
  stream.setInterMessageDelay(kDelay);
  stream.setRefreshCyclePeriod(kPeriod);
  // Taken before the thread starts, so the waits measured from here cannot come out shorter than
  // the real ones.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(stream.start());
  for (uint32_t id : {9, 3, 7, 1, 5}) stream.enqueue(tally(id, "v1"));
  // A newer packet for a display replaces its entry.
  stream.enqueue(tally(3, "v2"));
  // Six queued packets, then two refresh cycles of five displays each. Display 3 was queued twice
  // but is refreshed once per cycle.
  ASSERT_TRUE(log.waitFor(6 + 10)) << log.get().size();
  stream.end();
  stream.join();

  const auto sent = log.get();
  // Queued packets go out in the order they came, both versions of display 3 included.
  const std::vector<uint32_t> queued = {9, 3, 7, 1, 5, 3};
  for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(sent[i].id, queued[i]) << i;
  // A refresh cycle goes by ascending display id, whatever the queueing order was.
  const std::vector<uint32_t> cycle = {1, 3, 5, 7, 9};
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < cycle.size(); ++i) {
      // Skips the six queued sends and the cycles before: cycle 1, entry 2 is index 6 + 5 + 2 =
      // 13, display 5.
      const auto& e = sent[6 + c * 5 + i];
      EXPECT_EQ(e.id, cycle[i]) << "cycle " << c << " entry " << i;
      // The replaced "v1" must not come back in a refresh.
      if (e.id == 3) {
        EXPECT_EQ(e.text, "v2");
      }
    }
  // The first cycle waits two periods from the start, the next one a
  // period more. (Measured from the start: a loaded machine may begin the
  // first cycle late, and the next one still begins when it is due.)
  EXPECT_GE(sent[6].at - started, 2 * kPeriod);
  EXPECT_GE(sent[11].at - started, 3 * kPeriod);
  // Only half a period is asked for between the two cycles, which leaves room for a first cycle
  // that began up to half a period late.
  EXPECT_GE(sent[11].at - sent[6].at, kPeriod / 2);
}

TEST(TslTxStream, QueuedPacketDoesNotWaitForTheTick) {
  SendLog log;
  TslTxStreamThread stream([&](const UMDTallyPacket& p) { log.add(p); });
  // Far longer than the 20 seconds waitFor allows, so the packet can arrive in time only if
  // queueing wakes the thread. end() has to wake it as well, or join() would hang.
  stream.setInterMessageDelay(std::chrono::hours(1));
  ASSERT_TRUE(stream.start());
  stream.enqueue(tally());
  EXPECT_TRUE(log.waitFor(1));
  stream.end();
  stream.join();
  // Not running: dropped.
  stream.enqueue(tally());
  // The join before makes the count final: a packet taken after the end would show up as a second
  // entry.
  EXPECT_EQ(log.get().size(), 1u);
}

// Outgoing v3.1 and v4.0 links deliver the same bytes as the encoders and
// ask the bus for every tally when they connect.
TEST(TslEthernetLink, OutgoingSendsItsVersionsBytes) {
  struct Case {
    const char* type;
    Bytes expected;
  };
  const Case cases[] = {{"TSL UMD v3.1", tsl::encodeV301(*tally())}, {"TSL UMD v4.0", tsl::encodeV400(*tally())}};
  for (const Case& c : cases) {
    // Bus and listener are declared before the link, so the link is destroyed first, while the bus
    // it points to still exists.
    RecordingBus bus;
    Listener display;
    auto link = load(std::make_unique<TslEthernet>(tsl::versionFromName(c.type), &bus, nullptr), c.type,
                     tcpPhy(display.port()));
    EXPECT_FALSE(link->followsStatusCache());
    ASSERT_EQ(link->start(), 0);
    const int peer = display.accept();
    ASSERT_GE(peer, 0);
    // The packet must not be queued before this: a stream that is not running drops it, and a TCP
    // link has none until it connects.
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }, 20s));
    ASSERT_TRUE(bus.waitFor("tally", 1));
    // The first bus message is the question for all tallies, a GET and not a SET.
    EXPECT_EQ(bus.sent("tally")[0].verb, static_cast<unsigned>(VERB_GET));
    link->queueUMDPacket(tally());
    // Reads as many bytes as the encoder makes, so a missing, extra or changed byte within that
    // length shows.
    EXPECT_EQ(readBytes(peer, c.expected.size()), c.expected) << c.type;
    EXPECT_FALSE(link->isListening());
    ::close(peer);
  }
}

// A name that does not resolve (now) is logged; the daemon goes on.
TEST(TslEthernetLink, UnresolvableAddressLeavesTheLinkDown) {
  RecordingBus bus;
  TslEthernet link(tsl::kV31, &bus, nullptr);
  // The top-level name "invalid" is reserved and never resolves, so the outcome does not depend on
  // the network.
  link.setPhy(std::make_unique<IPPhy>("tcp", "no-such-host.invalid", 5727, 1));
  // Called directly and without start(), so the failure comes back as a result that can be
  // checked.
  EXPECT_EQ(link.tcp().connectToServer(), -1);
  EXPECT_FALSE(link.isConnected());
  EXPECT_FALSE(link.sendBytes({1}));
}

TEST(TslEthernetLink, DisplayThatStopsReadingLosesOnlyItsLink) {
  RecordingBus bus;
  Listener display(/*receiveBuffer=*/1);
  auto link = load(std::make_unique<TslEthernet>(tsl::kV31, &bus, nullptr), "TSL UMD v3.1", tcpPhy(display.port()));
  link->tcp().setSendTimeout(100);
  // Keeps the periodic redial out of the test, whose waits last 20 seconds at most.
  link->tcp().setReconnectPeriod(std::chrono::hours(1));
  ASSERT_EQ(link->start(), 0);
  const int peer = display.accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }, 20s));
  // Both buffers small, so a few hundred packets fill them whatever the
  // machine's load.
  const int tiny = 1;
  ::setsockopt(link->tcp().getSocket(), SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny);
  // Never read: the send buffer fills, a bounded send gives up and the link
  // drops the connection. An outgoing link dials again at once, so the sign
  // is either the link down or its next call waiting at the display.
  const std::string text(16, 'x');
  int again = -1;
  EXPECT_TRUE(waitUntil(
      [&] {
        // A v3.1 message is 18 bytes, so each round offers 3600 more. The rounds go on until the
        // link gives up, whatever sizes the kernel really chose for the buffers.
        for (int i = 0; i < 200; ++i) link->queueUMDPacket(tally(i, text));
        // Kept outside the lambda: a redial accepted here must still be closed at the end of the
        // test.
        again = display.accept(0);
        return again >= 0 || !link->isConnected();
      },
      20s));
  // The stalled connection was closed: what it carried ends in end-of-file.
  EXPECT_TRUE(waitUntil(
      [&] {
        // Each try reads some of what was still buffered, then end-of-file follows. An error such
        // as a connection reset also counts as closed; only "nothing yet" and an interrupted call
        // mean trying again.
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) return false;
        uint8_t buf[4096];
        const ssize_t n = ::read(peer, buf, sizeof buf);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      },
      20s))
      << "the display's end never closed";
  if (again >= 0) ::close(again);
  ::close(peer);
}

// An accepted v5.0 link reads the peer's wrapped packets.
TEST(TslEthernetLink, AcceptedV50LinkTakesThePeersTally) {
  REQUIRE_TSL_PEER();
  zorvix::testkit::ScratchRoot root;
  RecordingBus bus;
  // The roles are swapped here: the peer dials this listener and the link takes over the accepted
  // socket.
  Listener server;
  auto peer = tslpeer::startPeer(root, {"send", "tcp", std::to_string(server.port()),
      R"({"screen":0,"index":1,"display":{"rh_tally":1,"text_tally":0,"lh_tally":2,"brightness":3,"text":"CAM 1"}})"});
  const int socket = server.accept();
  ASSERT_GE(socket, 0) << peer->output();
  TslEthernet link(tsl::kV50, &bus, nullptr);
  // Socket, address and client number come first; the unique id and name checked below are built
  // from the version and these values.
  link.adoptSocket(socket, "127.0.0.1", 1);
  // Has to match the peer, which sends with DLE/STX; it is set before start() so that the first
  // byte is already read that way.
  link.setWrapping(true);
  EXPECT_EQ(link.getUniqueID(), "TSLv50RemoteClient1");
  EXPECT_EQ(link.getName(), "TSL UMD v5.0 Remote Client1[127.0.0.1]");
  link.setConnected(true);
  ASSERT_EQ(link.start(), 0);
  // Two messages are expected: the link's own GET on starting and the SET made from the peer's
  // packet.
  ASSERT_TRUE(bus.waitFor("tally", 2)) << peer->output();
  const auto sent = bus.sent("tally");
  EXPECT_EQ(sent[0].verb, static_cast<unsigned>(VERB_GET));
  EXPECT_EQ(sent[1].verb, static_cast<unsigned>(VERB_SET));
  // The peer's rh, text and lh tallies 1, 0 and 2 arrive as the colour list in that order. The
  // logic tallies stay 0, as in every v5.0 packet received.
  EXPECT_EQ(sent[1].param,
            R"({"tally":[{"version":5,"displayID":1,"logicTally":[0,0,0,0],"colorTally":[1,0,2],"text":"CAM 1",)"
            R"("brightness":3,"encoding":"ASCII"}]})");
  EXPECT_TRUE(link.isServerConnectionPoint());
}

// Outgoing v5.0 with wrapping to the peer's TCP listener, and a sending UDP
// link to its UDP listener.
TEST(TslLinksInterop, PeerListenersReadOurPackets) {
  REQUIRE_TSL_PEER();
  zorvix::testkit::ScratchRoot root;
  RecordingBus bus;
  auto packet = std::make_shared<UMDTallyPacket>();
  packet->displayID = 0x00020009;
  packet->colorTally = {1, 2, 3};
  packet->brightness = 2;
  packet->text = "Studio 9";
  // Control is 1 + (2 << 2) + (3 << 4) + (2 << 6) = 185, and displayID 0x00020009 splits into
  // screen 2 and index 9.
  const std::string expected = R"({"screen":2,"index":9,"control":185,"text":"Studio 9"})";

  for (const char* kind : {"tcp", "udp"}) {
    auto listener = tslpeer::startPeer(root, {"listen", kind, "1"}, kind);
    // The peer picks its own port and prints it once it listens. Waiting for that line gives the
    // port for the phy and makes sure nothing is sent too early.
    const std::string port = listener->waitForOutput(std::regex("listening (\\d+)"));
    ASSERT_FALSE(port.empty()) << listener->output();
    const std::string phy = std::string(R"([{"type": ")") + kind +
                            R"(", "ipAddress": "127.0.0.1", "port": )" + port + R"(, "server": true}])";
    std::unique_ptr<TslConnection> link;
    if (std::string(kind) == "tcp") {
      // A TCP stream has no packet borders, so it uses wrapping; over UDP each datagram is one
      // packet and the setting is left out.
      link = load(std::make_unique<TslEthernet>(tsl::kV50, &bus, nullptr), "TSL UMD v5.0", phy,
                  R"({"wrapping": true})");
      ASSERT_EQ(link->start(), 0);
      ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }, 20s));
    } else {
      // No start() and no wait for a connection: the sending UDP link has had its stream since
      // construction.
      link = load(std::make_unique<TslUDPConnection>(tsl::kV50, &bus, nullptr), "TSL UMD v5.0", phy);
    }
    link->queueUMDPacket(packet);
    // The output is searched only after the peer has ended, when it is complete.
    EXPECT_EQ(listener->waitExit(20s), 0) << kind;
    EXPECT_NE(listener->output().find(expected), std::string::npos) << kind << ": " << listener->output();
  }
}

TEST(TslUDPLink, ReceivingLinkSendsNothingAndPutsDatagramsOnTheBus) {
  RecordingBus bus;
  // Port 0 lets the system choose a free one. The link's name keeps the configured 0; the real
  // port comes from the server thread below.
  TslUDPConnection link(tsl::kV31, &bus, nullptr, 1, "127.0.0.1", 0);
  EXPECT_EQ(link.getUniqueID(), "TSL_UDP_Server1");
  EXPECT_EQ(link.getName(), "TSL_UDP_Server_1:0");
  EXPECT_FALSE(link.showInUI());
  EXPECT_FALSE(link.hasTxStream());
  // True although nothing is sent: a receiving link treats an outgoing packet as dealt with, not
  // as failed.
  EXPECT_TRUE(link.sendBytes({1, 2, 3}));

  ThirdPartyUDPServerThread server(link);
  ASSERT_TRUE(server.start());
  // The thread binds on its own time, so the port is unknown until this reports one.
  ASSERT_TRUE(waitUntil([&] { return server.getBoundPort() > 0; }, 20s));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.getBoundPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const Bytes message = tsl::encodeV301(*tally());
  ASSERT_EQ(::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(message.size()));
  ::close(fd);
  // One is enough: a receiving link has no stream and asks the bus for nothing first.
  ASSERT_TRUE(bus.waitFor("tally", 1));
  EXPECT_NE(bus.sent("tally")[0].param.find(R"("displayID":5)"), std::string::npos);
  // The server thread holds a reference to the link, so it is stopped and joined before either
  // goes away.
  server.end();
  server.join();
}

TEST(TslSerialLink, SendsAndReceivesV31OnAPseudoTerminal) {
  // The test plays the display on the master side while the link opens the slave side as its
  // serial port.
  zorvix::testkit::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  RecordingBus bus;
  auto link = load(std::make_unique<TslSerial>(tsl::kV31, &bus, nullptr), "TSL UMD v3.1",
                   R"([{"type": "serial", "port": ")" + pty.slavePath() + R"(", "baudRate": 38400}])");
  ASSERT_EQ(link->start(), 0);
  ASSERT_TRUE(link->isConnected());
  link->queueUMDPacket(tally());
  EXPECT_EQ(readBytes(pty.master(), 18), tsl::encodeV301(*tally()));

  // Another id and text than the packet sent above, so an echo of our own bytes cannot pass for a
  // received one.
  const Bytes in = tsl::encodeV301(*tally(7, "IN"));
  ASSERT_EQ(::write(pty.master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(bus.waitFor("tally", 1));
  // The first tally message must be the received packet, so no GET goes before it as on a TCP
  // link. The text comes back padded with spaces to 16 characters. Logic 5 reads as [1,0,1,0], and
  // the colours are 4 (ON) for each set tally and 0 for the others: v3.1 did not carry the GREEN
  // that was sent.
  EXPECT_EQ(bus.sent("tally")[0].param,
            R"({"tally":[{"version":3,"displayID":7,"logicTally":[1,0,1,0],"colorTally":[4,0,4,0],)"
            R"("text":"IN              ","brightness":3,"encoding":"ASCII"}]})");
  link->disconnect();
  EXPECT_FALSE(link->isConnected());
}

TEST(TslSettings, WhereWrappingAndByteCountApplyAndWhatJSONHolds) {
  RecordingBus bus;
  // Captures around all three loads, because a setting that does not apply is reported only by a
  // printed line.
  testing::internal::CaptureStdout();
  auto serial = load(std::make_unique<TslSerial>(tsl::kV50, &bus, nullptr), "TSL UMD v5.0",
                     R"([{"type": "serial", "port": "/dev/null"}])", R"({"wrapping": true, "byteCountIncludesPBC": true})");
  auto udp = load(std::make_unique<TslUDPConnection>(tsl::kV31, &bus, nullptr), "TSL UMD v3.1",
                  R"([{"type": "udp", "ipAddress": "127.0.0.1", "port": 9, "server": true}])",
                  R"({"wrapping": true, "byteCountIncludesPBC": true, "interMessageDelay": 250, "refreshCyclePeriod": 5})");
  auto tcp = load(std::make_unique<TslEthernet>(tsl::kV31, &bus, nullptr), "TSL UMD v3.1", tcpPhy(9),
                  R"({"wrapping": true, "interMessageDelay": 250})");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Setting TSL5 Stream Delimiting param for TSL UMD v5.0 type. Ignoring."), std::string::npos);
  EXPECT_NE(printed.find("Setting TSL5 Stream Delimiting param for TSL UMD v3.1 type. Ignoring."), std::string::npos);
  EXPECT_NE(printed.find("Setting TSL5 ByteCount param for TSL UMD v3.1 type. Ignoring."), std::string::npos);
  // Wrapping depends on the transport: the TCP link takes it even as v3.1, while serial and UDP
  // refuse it. The byte count option depends on the version: the v5.0 serial link takes it and the
  // v3.1 UDP link does not.
  EXPECT_FALSE(serial->wrapping());
  EXPECT_TRUE(serial->byteCountIncludesPBC());
  EXPECT_FALSE(udp->wrapping());
  EXPECT_FALSE(udp->byteCountIncludesPBC());
  EXPECT_TRUE(tcp->wrapping());

  CJSONPtr serialJSON(serial->toJSON()), udpJSON(udp->toJSON()), tcpJSON(tcp->toJSON());
  // Compares the whole details object as text, so an extra key or another order fails as well.
  auto details = [](const CJSONPtr& json) {
    return jsonToString(cJSON_GetObjectItemCaseSensitive(json.get(), "details"));
  };
  EXPECT_EQ(details(serialJSON), R"({"wrapping":false,"byteCountIncludesPBC":true})");
  // The refused options are absent rather than written as false, and the timing is there because
  // this link has a stream from construction.
  EXPECT_EQ(details(udpJSON), R"({"interMessageDelay":250,"refreshCyclePeriod":5})");
  // The TCP stream does not exist yet: its timing keys are not taken.
  EXPECT_EQ(details(tcpJSON), "{}");
  // The type is written as the full version name, the form that load() passes in, so a saved link
  // can be read again.
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(tcpJSON.get(), "type")->valuestring, std::string("TSL UMD v3.1"));
}

}  // namespace
