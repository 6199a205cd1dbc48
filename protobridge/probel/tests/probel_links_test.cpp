// The Probel manager and its links over real sockets and a pseudo-terminal:
// listener entries and their options, accepted controllers, connect
// collation, serial links, and an outgoing link to an external Probel router
// driven from device SETs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/util/Utilities.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/probel/ProbelConnectionManager.h"
#include "protobridge/probel/ProbelEthernetConnection.h"
#include "protobridge/probel/ProbelRouter.h"
#include "protobridge/probel/tests/probel_test_support.h"

using zorvix::testkit::connectLoopback;

using namespace std::chrono_literals;
using probeltest::Bytes;
using probeltest::Peer;
using probeltest::RecordingBus;
using zorvix::testkit::LogCapture;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

using zorvix::testkit::freePort;

namespace {

// A loopback listener standing in for an external Probel router.
int listenOn(int& port) {
  // The address starts zeroed, so sin_port is 0 and the kernel picks a free port at bind. Tests
  // can then run side by side without agreeing on numbers.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The port is known only after bind, so it is read back here and handed out through the
  // reference in host byte order. The caller needs it to write the link's configuration.
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  ::listen(fd, 4);
  return fd;
}

// Returns void because ASSERT_EQ may only be used in such functions. MSG_NOSIGNAL turns a write to
// a closed link into a failed comparison instead of a SIGPIPE that would end the whole test
// program.
void sendAll(int fd, const Bytes& bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

Bytes frameOf(const Bytes& message) { return wrapFrame(message); }

// Builds the short connect message, where each port number is split into a multiple of 128 and a
// remainder, and the two multiples share one byte. Destination 200 with source 5 on level 3 gives
// 1 and 72 for the destination, 0 and 5 for the source, so the message is 2, 3, 0x10, 0x48, 5. The
// level is written as given, so callers keep it to 15 or less.
Bytes connectFrame(int destination, int source, int level) {
  return frameOf({2, static_cast<uint8_t>(level), static_cast<uint8_t>(((destination / 128) << 4) | (source / 128)),
                  static_cast<uint8_t>(destination % 128), static_cast<uint8_t>(source % 128)});
}

// The options text is pasted in just before the closing brace, so a non-empty value must start
// with its own comma.
std::string serverEntry(int port, const std::string& options = "") {
  return R"({"enabled": true, "port": )" + std::to_string(port) +
         R"(, "protocol": "tcp", "type": "Probel", "connectionLimit": 10, "numConnections": 0)" + options + "}";
}

// Number of operations in each take the bus was given.
std::vector<int> takeSizes(const RecordingBus& bus) {
  // The result has one element for each route body that holds a take, in the order the bus lists
  // them. Three connects collated together give {3}, while three sent separately would give {1, 1,
  // 1}. Bodies without a take are skipped.
  std::vector<int> sizes;
  for (const std::string& body : bus.bodies("route")) {
    CJSONPtr json = parseCJSONPtr(body);
    const cJSON* take = cJSON_GetObjectItemCaseSensitive(json.get(), "take");
    if (take != nullptr) sizes.push_back(cJSON_GetArraySize(take));
  }
  return sizes;
}

// Runs a manager with one real listener on loopback. A test calls listen() first, then
// controller() for each client, and accepted(n) to reach the manager's end of the n-th one.
struct ManagerFixture : ::testing::Test {
  ManagerFixture() {
    cache.setDescription(probeltest::describe(1024, 1024));
    manager.setListenAddress("127.0.0.1");
    // Short periods let a failed bind or connect be tried again many times within the 10 s waits
    // used below.
    manager.setBindRetryPeriod(50ms);
    manager.setReconnectPeriod(50ms);
    // The tests hold the accepted links by pointer and look at them after
    // they end: the cleanup thread must not delete them meanwhile.
    manager.setCleanupPeriod(std::chrono::hours(1));
  }
  ~ManagerFixture() override {
    // The servers stop before the controllers' sockets close, so teardown is not seen by the
    // manager as a row of hang-ups to handle.
    manager.stopServers();
    for (int fd : fds) ::close(fd);
  }

  // Loads the container with one listener entry and starts it.
  void listen(const std::string& options) {
    // The port has to be chosen before the container is written, because load() reads it from
    // there and controller() later connects to the same number.
    port = freePort();
    root.write(manager.getFilePath(), R"({"version": 1, "connectionPointManager": {"type": "Probel SW-P-08", "tcpServer": [)" +
                                          serverEntry(port, options) + "]}}");
    ASSERT_EQ(manager.load(), 0);
    manager.createServers();
    // Waits for the listener to be up, since a controller connecting earlier would be refused.
    ASSERT_TRUE(waitUntil([&] { return manager.listeners().at(0)->isListening(); }, 10s));
  }
  // A controller connected and acknowledged (its link listens to the cache).
  int controller(Peer*& peer) {
    // The wait for the ACK below also fixes the numbering: one link is up before the next
    // controller connects, so the first call gives Client1 and the second Client2.
    const int fd = connectLoopback(port);
    fds.push_back(fd);
    peers.push_back(std::make_unique<Peer>(fd));
    peer = peers.back().get();
    // An interrogate of nothing routed gets only the DLE ACK.
    const Bytes ask = frameOf({1, 0, 0, 127});
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(peer->waitFor([&] { return peer->raw().size() >= 2; }));
    // Drops the two ACK bytes so that tests can compare raw() from its first byte.
    peer->raw().clear();
    return fd;
  }
  ProbelEthernetConnection* accepted(int n) {
    // Gives null when no such link exists or it is of another type. The manager keeps ownership,
    // and the pointer stays usable after a hang-up only because of the long cleanup period set
    // above.
    return dynamic_cast<ProbelEthernetConnection*>(manager.findConnectionPoint("ProbelSWP08Client" + std::to_string(n)));
  }

  ScratchRoot root;
  // The bus and the cache are declared before the manager, which holds pointers to them. Members
  // are destroyed in reverse order, so both outlive it.
  RecordingBus bus;
  TolkaStatusCache cache;
  ProbelConnectionManager manager{&bus, &cache, {}};
  int port = 0;
  std::vector<int> fds;
  // Held through unique_ptr so that a Peer* given to a test stays valid when the vector grows.
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST(ProbelServerEntry, OptionsTravelAtTheTopLevelAndTheWindowTakesNoPartInEquality) {
  CJSONPtr json = parseCJSONPtr(serverEntry(8911, R"(, "protocolVariant": 2, "useMatrixInsteadOfLevel": true,
      "doNotWaitForAckResponse": 1, "collateBatchedConnects": true, "unusedField": 300,
      "batchCollationWindowTime_ms": 250, "batchCollationSplitAtSize": 4)"));
  ProbelConnectionPointTCPServer entry;
  ASSERT_EQ(entry.loadFromJSON(json.get()), 0);
  EXPECT_EQ(entry.protocolVariant, 2);
  EXPECT_TRUE(entry.useMatrixInsteadOfLevel);
  EXPECT_FALSE(entry.doNotWaitForAckResponse);  // flags count only as JSON bools
  EXPECT_TRUE(entry.collateBatchedConnects);
  // The value is kept in one byte, so 300 wraps to 44 instead of being refused or clamped.
  EXPECT_EQ(entry.unusedField, 300 % 256);
  EXPECT_EQ(entry.batchCollationWindowTime_ms, 250);
  EXPECT_EQ(entry.batchCollationSplitAtSize, 4);

  // The entry must survive being written and read again. This check says nothing about the window
  // or the split size, because equals() leaves them out, as the next block shows.
  CJSONPtr written(entry.toJSON());
  ProbelConnectionPointTCPServer again;
  ASSERT_EQ(again.loadFromJSON(written.get()), 0);
  EXPECT_TRUE(again.equals(entry));

  ProbelConnectionPointTCPServer windowOnly = entry;
  windowOnly.batchCollationWindowTime_ms = 900;
  windowOnly.batchCollationSplitAtSize = 9;
  EXPECT_TRUE(windowOnly.equals(entry));
  // copy() leaves the window of the receiving entry alone: it stays 900 although the source holds
  // 250.
  windowOnly.copy(entry);
  EXPECT_EQ(windowOnly.batchCollationWindowTime_ms, 900);
  // The protocol variant does count, so a change from 2 to 1 makes a different entry.
  ProbelConnectionPointTCPServer variant = entry;
  variant.protocolVariant = 1;
  EXPECT_FALSE(variant.equals(entry));

  CJSONPtr broken = parseCJSONPtr(R"({"port": 8910})");
  EXPECT_NE(ProbelConnectionPointTCPServer().loadFromJSON(broken.get()), 0);
}

TEST_F(ManagerFixture, DefaultListenerIs8910AndAReloadOfTheWindowAloneKeepsIt) {
  manager.load();  // no container file yet
  std::vector<ConnectionPointTCPServer> servers = manager.getTCPServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].getPort(), 8910);
  EXPECT_EQ(servers[0].getType(), "Probel");

  CJSONPtr first = parseCJSONPtr(serverEntry(8920, R"(, "collateBatchedConnects": true, "batchCollationWindowTime_ms": 100)"));
  CJSONPtr windowOnly = parseCJSONPtr(serverEntry(8920, R"(, "collateBatchedConnects": true, "batchCollationWindowTime_ms": 700)"));
  ProbelConnectionManager other{&bus, &cache, {}};
  ASSERT_TRUE(other.addOrUpdateTCPServer(first.get()));
  // The second entry differs only in its window, so it equals the one already held. The call still
  // succeeds, but the stored options stay as they were: 100 ms, not 700.
  ASSERT_TRUE(other.addOrUpdateTCPServer(windowOnly.get()));
  // The options are looked up with a plain entry that carries just the port and the type.
  ConnectionPointTCPServer probe(8920);
  probe.setType("Probel");
  EXPECT_EQ(other.serverOptions(probe).batchCollationWindowTime_ms, 100);

  // An entry without a type takes the protocol's name.
  CJSONPtr untyped = parseCJSONPtr(R"({"enabled": true, "port": 1, "connectionLimit": 1, "numConnections": 0})");
  EXPECT_EQ(other.createTCPServer(untyped.get())->getType(), "Probel");
}

TEST_F(ManagerFixture, ConfiguredPointsBecomeTheLinkTheirFirstPhyNames) {
  // An empty `made` covers both a null result and a point of some other type, because a failed
  // dynamic_cast and a cast of null give the same answer. For tcp, "server": true means that the
  // far end is the server and this link connects out to it; with false no link is made.
  const struct {
    const char* phy;
    const char* made;  // "ethernet", "serial" or nothing
  } cases[] = {
      {R"([{"type": "tcp", "ipAddress": "127.0.0.1", "port": 8910, "server": true}])", "ethernet"},
      {R"([{"type": "tcp", "ipAddress": "127.0.0.1", "port": 8910, "server": false}])", ""},
      {R"([{"type": "serial", "port": "/dev/ttyS2", "portType": "RS-422"}])", "serial"},
      {R"([{"type": "udp", "ipAddress": "127.0.0.1", "port": 8910, "server": true}])", ""},
      {R"([{"type": "carrier-pigeon"}])", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    CJSONPtr json = parseCJSONPtr(std::string(R"({"type": "Probel SW-P-08", "name": "P", "uniqueID": "p1",)"
                                              R"( "details": {"protocolVariant": 2, "unusedField": 5}, "phy": )") +
                                  c.phy + "}");
    std::unique_ptr<ConnectionPoint> point = manager.createConnectionPoint(json.get());
    const std::string made = dynamic_cast<ProbelEthernetConnection*>(point.get())  ? "ethernet"
                             : dynamic_cast<ProbelSerialConnection*>(point.get()) ? "serial"
                                                                                   : "";
    EXPECT_EQ(made, c.made) << c.phy;
    // The options come from "details" and the cache from the manager, so both kinds of link must
    // have them as soon as they are created.
    if (auto* probel = dynamic_cast<ProbelConnection*>(point.get())) {
      EXPECT_EQ(probel->protocolVariant(), 2);
      EXPECT_EQ(probel->unusedField(), 5);
      EXPECT_EQ(probel->getStatusCache(), &cache);
    }
  }
}

TEST(ProbelConnectionJSON, DetailsCarryTheSevenOptionsBothWays) {
  CJSONPtr json = parseCJSONPtr(R"({"type": "Probel SW-P-08", "name": "P", "uniqueID": "p1",
      "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": 8910, "server": true}],
      "details": {"protocolVariant": 7, "useMatrixInsteadOfLevel": 1, "doNotWaitForAckResponse": true,
                  "collateBatchedConnects": true, "batchCollationWindowTime_ms": -5,
                  "batchCollationSplitAtSize": 3, "unusedField": 258}})");
  // Capturing starts before the load because the option lines checked below are logged while the
  // details are read.
  LogCapture log;
  ProbelEthernetConnection link(nullptr, nullptr);
  ASSERT_EQ(link.loadFromJSON(json.get()), 0);
  EXPECT_EQ(link.protocolVariant(), 0);  // anything but 0, 1, 2 is 0
  // The JSON holds the number 1 here and it counts as true. A listener entry is stricter: there a
  // flag given as 1 stays false.
  EXPECT_TRUE(link.useMatrixInsteadOfLevel());
  EXPECT_TRUE(link.doNotWaitForAckResponse());
  EXPECT_TRUE(link.collateBatchedConnects());
  // A negative window is kept as given, neither clamped to 0 nor rejected.
  EXPECT_EQ(link.batchCollationWindowTime_ms(), -5);
  EXPECT_EQ(link.batchCollationSplitAtSize(), 3);
  // Only the low byte is kept: 258 - 256 = 2.
  EXPECT_EQ(link.unusedField(), 2);
  EXPECT_TRUE(log.contains("ProBel Send Packet Behaviour = SEND_WITHOUT_ACK"));
  EXPECT_TRUE(log.contains("ProBel batch Collation Split At Size = 3"));

  // The second writing is compared with the first and not with the input, because loading already
  // changes values, such as variant 7 to 0 and 258 to 2. Once changed, they must stay the same
  // through another round.
  CJSONPtr written(link.toJSON());
  ProbelEthernetConnection copy(nullptr, nullptr);
  ASSERT_EQ(copy.loadFromJSON(written.get()), 0);
  CJSONPtr rewritten(copy.toJSON());
  EXPECT_EQ(jsonToString(cJSON_GetObjectItemCaseSensitive(rewritten.get(), "details")),
            jsonToString(cJSON_GetObjectItemCaseSensitive(written.get(), "details")));

  // update() carries the collation settings across, unlike copy() on a listener entry, which keeps
  // its own window.
  ProbelEthernetConnection updated(nullptr, nullptr);
  updated.update(link);
  EXPECT_EQ(updated.batchCollationSplitAtSize(), 3);
  EXPECT_TRUE(updated.doNotWaitForAckResponse());
}

TEST_F(ManagerFixture, AcceptedControllerTakesAndHearsTheConnected) {
  listen(R"(, "doNotWaitForAckResponse": true)");
  Peer* other = nullptr;
  // This controller connects first and becomes Client1. It sends no connect of its own, so
  // whatever it receives later comes from the status cache alone.
  controller(other);
  Peer* peer = nullptr;
  const int fd = controller(peer);
  ProbelEthernetConnection* link = accepted(2);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->doNotWaitForAckResponse());
  EXPECT_EQ(link->getName(), "Probel SW-P-08 Remote Client2[127.0.0.1]");
  EXPECT_TRUE(link->isServerConnectionPoint());

  // The message is 2, 3, 0x10, 0x48, 5 between DLE STX and DLE ETX, with the data byte 0x10
  // doubled so that it cannot be read as a DLE. Then come the count, 5, and the checksum. The sum
  // 2 + 3 + 0x10 + 0x48 + 5 + 5 is 0x67, and 0x100 - 0x67 = 0x99.
  const Bytes connect{0x10, 0x02, 0x02, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x99, 0x10, 0x03};
  sendAll(fd, connect);
  ASSERT_TRUE(peer->waitFor([&] { return peer->raw().size() >= 2; }));
  EXPECT_EQ(peer->raw(), (Bytes{0x10, 0x06}));
  ASSERT_TRUE(waitUntil([&] { return !bus.bodies("route").empty(); }, 10s));
  EXPECT_EQ(bus.bodies("route").back(), R"({"take":[{"level":[3],"status":[[200,[5]]]}],"userID":0})");

  peer->raw().clear();
  // The bus here only records, so the take changes nothing by itself. The test plays the router
  // and reports the crosspoint through the cache, which makes both links send connected.
  probeltest::route(cache, 200, 3, 5, true);
  const Bytes connected{0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03};
  ASSERT_TRUE(peer->waitFor([&] { return peer->raw().size() >= connected.size(); }));
  EXPECT_EQ(peer->raw(), connected);
  ASSERT_TRUE(other->waitFor([&] { return other->raw().size() >= connected.size(); }));
  EXPECT_EQ(other->raw(), connected);

  // A hang-up ends the link and marks it for removal.
  ::shutdown(fd, SHUT_RDWR);
  EXPECT_TRUE(waitUntil([&] { return !link->isConnected() && link->isMarkedForDeletion(); }, 10s));
}

TEST_F(ManagerFixture, ControllerThatNeverAcksHoldsUpOnlyItsOwnLink) {
  listen("");
  manager.setAckWait(200ms);
  Peer* quiet = nullptr;
  controller(quiet);
  Peer* good = nullptr;
  const int goodFd = controller(good);
  // The quiet controller never acknowledges: its link waits on every frame.
  // The other one acknowledges each message and hears all of them.
  for (int d = 0; d < 40; ++d) probeltest::route(cache, d, 0, d + 1, true);
  // The counter lives outside the predicate, which runs many times, so each message gets exactly
  // one ACK however often the list is looked at.
  size_t acknowledged = 0;
  ASSERT_TRUE(good->waitFor([&] {
    for (; acknowledged < good->messages().size(); ++acknowledged) ::send(goodFd, "\x10\x06", 2, MSG_NOSIGNAL);
    return acknowledged >= 40;
  }, 20s));
  EXPECT_EQ(good->messages().back(), (Bytes{4, 0, 0, 39, 40}));
  EXPECT_TRUE(accepted(1)->isConnected());
  // With a 200 ms wait on each unanswered frame, 40 frames would take about 8 s, so the quiet link
  // is still behind when the other has everything.
  EXPECT_LT(quiet->messages().size(), 40u);
}

TEST_F(ManagerFixture, ControllerThatStopsReadingLosesOnlyItsOwnLink) {
  listen(R"(, "doNotWaitForAckResponse": true)");
  Peer* stalled = nullptr;
  const int stalledFd = controller(stalled);
  Peer* good = nullptr;
  controller(good);
  // The first controller to connect is Client1, so this is the bridge's end of the stalled link.
  // After this point the test never waits on that peer again.
  ProbelEthernetConnection* link = accepted(1);
  ASSERT_NE(link, nullptr);
  // Small buffers on both ends of the stalled controller's link, so the
  // bridge's writes to it stop being taken at once.
  const int small = 4096;
  ::setsockopt(stalledFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(link->tcp().getSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  LogCapture log;
  // The link's own queue is bounded and drops what does not fit, so the
  // flood goes on until the socket has filled and the link has given up.
  int round = 0;
  EXPECT_TRUE(waitUntil([&] {
    if (link->isConnected()) {
      // The source moves on by one each round, so every route is a change and not a repeat:
      // destination 0 gets source 1, then 2, then 3. The modulo keeps sources between 1 and 1000,
      // inside the 1024 described.
      for (int d = 0; d < 1024; ++d) probeltest::route(cache, d, 0, (d + round) % 1000 + 1, true);
      ++round;
    }
    // Both conditions are polled because the link may be down a moment before it is marked. Once
    // it is down the flood stops and only the polling goes on.
    return !link->isConnected() && link->isMarkedForDeletion();
  }, 60s));
  EXPECT_TRUE(log.contains("ProbelEthernet: send:"));
  // The other controller still hears the router. Its own queue may have
  // overflowed with the flood, so each try is a fresh crosspoint.
  EXPECT_TRUE(accepted(2)->isConnected());
  int source = 9;
  EXPECT_TRUE(waitUntil([&] {
    // Runs through 10, 11 and so on to 120, then back to 1, so no try repeats the one before.
    // Staying below 128 lets the source fit in the last byte with the multiplier byte at 0. Level
    // 5 keeps these messages apart from the flood on level 0.
    source = source % 120 + 1;
    probeltest::route(cache, 1, 5, source, true);
    const Bytes expected{4, 5, 0, 1, static_cast<uint8_t>(source)};
    return good->waitFor([&] {
      return std::find(good->messages().begin(), good->messages().end(), expected) != good->messages().end();
    }, 500ms);
  }, 30s));
}

TEST_F(ManagerFixture, WindowCollectsConnectsIntoOneTakeWhenItRunsOut) {
  // Long enough that three acknowledged connects fit in it on a loaded machine.
  constexpr int kWindowMs = 1500;
  listen(R"(, "doNotWaitForAckResponse": true, "collateBatchedConnects": true, "batchCollationWindowTime_ms": )" +
         std::to_string(kWindowMs));
  Peer* peer = nullptr;
  const int fd = controller(peer);
  // Taken before the first send, so the measured time cannot come out shorter than the window
  // because of delays in the test.
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    sendAll(fd, connectFrame(10 + i, 20 + i, 1));
    // Each connect arrives in a chunk of its own: the next goes after its ACK.
    ASSERT_TRUE(peer->waitFor([&] { return peer->raw().size() >= 2u * (i + 1); }));
  }
  ASSERT_TRUE(waitUntil([&] { return !takeSizes(bus).empty(); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(kWindowMs));
  // One take of three, not three takes of one. The operations keep the order in which the connects
  // arrived.
  EXPECT_EQ(takeSizes(bus), (std::vector<int>{3}));
  EXPECT_EQ(bus.bodies("route").back(),
            R"({"take":[{"level":[1],"status":[[10,[20]]]},{"level":[1],"status":[[11,[21]]]},)"
            R"({"level":[1],"status":[[12,[22]]]}],"userID":258})");
}

TEST_F(ManagerFixture, ZeroWindowSendsEachChunksConnectsAsOneTake) {
  listen(R"(, "doNotWaitForAckResponse": true, "collateBatchedConnects": true)");
  Peer* peer = nullptr;
  const int fd = controller(peer);
  // All five frames go out in a single send so that the link can read them as one chunk. Without a
  // window, the end of the chunk is what closes the batch.
  Bytes chunk;
  for (int i = 0; i < 5; ++i) {
    const Bytes frame = connectFrame(i, i, 0);
    chunk.insert(chunk.end(), frame.begin(), frame.end());
  }
  sendAll(fd, chunk);
  ASSERT_TRUE(waitUntil([&] { return !takeSizes(bus).empty(); }, 10s));
  EXPECT_EQ(takeSizes(bus), (std::vector<int>{5}));
}

TEST_F(ManagerFixture, SplitSizeSendsAtOnceAndCancelsTheWindow) {
  listen(R"(, "doNotWaitForAckResponse": true, "collateBatchedConnects": true, "batchCollationWindowTime_ms": 1000,)"
         R"( "batchCollationSplitAtSize": 4)");
  Peer* peer = nullptr;
  const int fd = controller(peer);
  ProbelEthernetConnection* link = accepted(1);
  ASSERT_NE(link, nullptr);
  for (int i = 0; i < 3; ++i) sendAll(fd, connectFrame(i, i, 0));
  // Three ACKs of two bytes each show that all three connects were read. That is one short of the
  // split size, so the timer must still be running.
  ASSERT_TRUE(peer->waitFor([&] { return peer->raw().size() >= 6; }));
  EXPECT_TRUE(link->tcp().rxThread()->timerArmed());
  sendAll(fd, connectFrame(3, 3, 0));
  ASSERT_TRUE(waitUntil([&] { return !takeSizes(bus).empty(); }, 10s));
  EXPECT_EQ(takeSizes(bus), (std::vector<int>{4}));
  // Polled, because the bus can show the take before the receiving thread has disarmed its timer.
  EXPECT_TRUE(waitUntil([&] { return !link->tcp().rxThread()->timerArmed(); }, 10s));

  // A fifth connect opens a new window of its own.
  sendAll(fd, connectFrame(4, 4, 0));
  ASSERT_TRUE(waitUntil([&] { return takeSizes(bus).size() == 2; }, 10s));
  // The fifth connect is alone and far below the split size, so it is the window running out that
  // sends it.
  EXPECT_EQ(takeSizes(bus), (std::vector<int>{4, 1}));
}

TEST(ProbelSerial, PseudoTerminalLinkTakesAndAnswersAsTCPDoes) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  RecordingBus bus;
  TolkaStatusCache cache;
  cache.setDescription(probeltest::describe(300, 300));
  std::vector<std::string> registered;
  ProbelConnectionManager manager(&bus, &cache, {});
  // The registrar must be in place before the link starts, since it is how the link announces its
  // serial port. Here it just notes the ID.
  manager.setSerialRegistrar([&](ConnectionPoint& point, bool) { registered.push_back(point.getUniqueID()); });
  // A window on a link without a timer collates per chunk and stops nothing.
  CJSONPtr json = parseCJSONPtr(R"({"type": "Probel SW-P-08", "name": "Serial", "uniqueID": "serial1",
      "details": {"doNotWaitForAckResponse": true, "collateBatchedConnects": true, "batchCollationWindowTime_ms": 500},
      "phy": [{"type": "serial", "port": ")" + pty.slavePath() + R"(", "baudRate": 38400}]})");
  std::unique_ptr<ConnectionPoint> point = manager.createConnectionPoint(json.get());
  auto* link = dynamic_cast<ProbelSerialConnection*>(point.get());
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->start(), 0);
  ASSERT_TRUE(link->isConnected());
  EXPECT_FALSE(registered.empty());

  // Bytes pile up here across reads, as one read may return only part of a frame. It is cleared
  // between the two exchanges.
  Bytes raw;
  // What the link wrote to the line, once `count` bytes have come.
  auto readUntil = [&](size_t count) {
    return waitUntil([&] {
      const std::string got = PseudoTerminal::readAvailable(pty.master(), 50);
      raw.insert(raw.end(), got.begin(), got.end());
      return raw.size() >= count;
    }, 10s);
  };
  const Bytes connect{0x10, 0x02, 0x02, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x99, 0x10, 0x03};
  ASSERT_EQ(::write(pty.master(), connect.data(), connect.size()), static_cast<ssize_t>(connect.size()));
  ASSERT_TRUE(readUntil(2));
  EXPECT_EQ(raw, (Bytes{0x10, 0x06}));
  ASSERT_TRUE(waitUntil([&] { return !bus.bodies("route").empty(); }, 10s));
  EXPECT_EQ(bus.bodies("route").back(), R"({"take":[{"level":[3],"status":[[200,[5]]]}],"userID":258})");

  raw.clear();
  probeltest::route(cache, 200, 3, 5, true);
  const Bytes connected{0x10, 0x02, 0x04, 0x03, 0x10, 0x10, 0x48, 0x05, 0x05, 0x97, 0x10, 0x03};
  ASSERT_TRUE(readUntil(connected.size()));
  EXPECT_EQ(raw, connected);

  link->disconnect();
  EXPECT_FALSE(link->isConnected());
  // A negative descriptor shows that the port was given up, not merely flagged as disconnected.
  EXPECT_LT(link->serialFd(), 0);
}

// A manager whose one configured point links out to a test Probel router
// described in Router.json terms (one SDI matrix of 2000 by 2000 on `level`).
struct RouterFixture : ::testing::Test {
  void startWith(int level) {
    // The listener comes first because its port goes into the link's configuration, and the link
    // must find something to connect to.
    listener = listenOn(routerPort);
    CJSONPtr details = parseCJSONPtr(
        R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":"probelOut",)"
        R"("details":{"matrix":[{"type":"SDI","firstOutput":0,"numOutputs":2000,"firstInput":0,"numInputs":2000,)"
        R"("numPartitions":1,"level":[[)" + std::to_string(level) + "]]}]}}");
    // The router names its link through "connectionPoint": "probelOut", which has to match the
    // uniqueID of the point written below, or attachRouters() could not pair them.
    DeviceConnectionDetails router;
    router.loadFromJSON(details.get());
    manager = std::make_unique<ProbelConnectionManager>(&bus, &cache, std::vector<DeviceConnectionDetails>{router});
    manager->setReconnectPeriod(50ms);
    CJSONPtr point = parseCJSONPtr(R"({"connectionPoint": [{"type": "Probel SW-P-08", "name": "Out", "uniqueID": "probelOut",
        "details": {"doNotWaitForAckResponse": true},
        "phy": [{"type": "tcp", "ipAddress": "127.0.0.1", "port": )" + std::to_string(routerPort) + R"(, "server": true}]}]})");
    root.write("/points.json", jsonToString(point));
    std::vector<std::unique_ptr<ConnectionPoint>> points = manager->readConnectionPointsFile("/points.json");
    ASSERT_EQ(points.size(), 1u);
    manager->addConnectionPoints(points);
    manager->attachRouters();
    // Blocks until the link connects, so it must come after the calls that add and attach the
    // point.
    remote = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(remote, 0);
    peer = std::make_unique<Peer>(remote);
    link = dynamic_cast<ProbelEthernetConnection*>(manager->findConnectionPoint("probelOut"));
    ASSERT_NE(link, nullptr);
    // The kernel can complete the connection before the link has noted it, so the link's own state
    // is waited for as well.
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }, 10s));
  }
  ~RouterFixture() override {
    // The manager goes first, taking its link with it. Closing the sockets earlier would look like
    // a lost router and set off reconnecting.
    manager.reset();
    if (remote >= 0) ::close(remote);
    if (listener >= 0) ::close(listener);
  }
  // SET "device.ext1" {"param": {name: value}} through the manager.
  MessageList set(const std::string& name, const std::string& value) {
    cJSON* param = cJSON_CreateObject();
    cJSON_AddStringToObject(param, name.c_str(), value.c_str());
    SETMessage message("device.ext1", param);
    MessageList responses;
    manager->handleMessage(message, responses);
    return responses;
  }
  std::vector<std::string> deviceNotices() { return bus.bodies("device.ext1"); }

  ScratchRoot root;
  RecordingBus bus;
  TolkaStatusCache cache;
  // Built in startWith() and not in place, because its router list depends on the level under
  // test.
  std::unique_ptr<ProbelConnectionManager> manager;
  int routerPort = 0;
  // Both descriptors start at -1 so that the destructor closes only what was really opened if
  // startWith() stops early.
  int listener = -1;
  int remote = -1;
  std::unique_ptr<Peer> peer;
  ProbelEthernetConnection* link = nullptr;
};

TEST_F(RouterFixture, DeviceSetBecomesAConnectAndTheRoutersConnectedUpdatesTheModel) {
  startWith(3);
  MessageList responses = set("slot1.out[5].SDI.ch1", "ext1.slot1.in[3].SDI.ch1");
  ASSERT_EQ(responses.size(), 1u);
  // The ACK says only that the SET was accepted and sent on. At this point the router has reported
  // nothing.
  EXPECT_EQ(responses[0]->getVerb(), VERB_ACK);
  ASSERT_TRUE(peer->waitFor([&] { return !peer->messages().empty(); }));
  // Names count from 1 and the wire from 0, so out[5] is sent as 4 and in[3] as 2.
  EXPECT_EQ(peer->messages().front(), (Bytes{2, 0x03, 0x00, 4, 2}));

  // Numbers from 1024 need the extended form.
  set("slot1.out[1500].SDI.ch1", "ext1.slot1.in[2].SDI.ch1");
  ASSERT_TRUE(peer->waitFor([&] { return peer->messages().size() >= 2; }));
  // Output 1500 is 1499 on the wire, which is 5 * 256 + 219, or 0x05 0xDB. The extended command is
  // the short one plus 128: 2 becomes 130, and the connected reply 4 becomes 132.
  EXPECT_EQ(peer->messages()[1], (Bytes{130, 0, 3, 0x05, 0xDB, 0, 1}));

  // The router reports the crosspoint: the model follows and announces it.
  sendAll(remote, frameOf({4, 0x03, 0x00, 4, 2}));
  ASSERT_TRUE(waitUntil([&] { return !deviceNotices().empty(); }, 10s));
  EXPECT_EQ(deviceNotices().back(), R"({"param":{"slot1.out[5].SDI.ch1":"ext1.slot1.in[3].SDI.ch1"}})");
  sendAll(remote, frameOf({132, 0, 3, 0x05, 0xDB, 0x00, 0x01, 0}));
  ASSERT_TRUE(waitUntil([&] { return deviceNotices().size() >= 2; }, 10s));
  EXPECT_EQ(deviceNotices().back(), R"({"param":{"slot1.out[1500].SDI.ch1":"ext1.slot1.in[2].SDI.ch1"}})");

  // A port the router does not have is refused without a frame.
  responses = set("slot1.out[2001].SDI.ch1", "ext1.slot1.in[2].SDI.ch1");
  ASSERT_EQ(responses.size(), 1u);
  // The matrix has 2000 outputs, so 2001 is the first number past its end.
  EXPECT_EQ(responses[0]->getVerb(), VERB_RSP);
}

TEST_F(RouterFixture, LevelsAbove15GoExtended) {
  startWith(20);
  set("slot1.out[5].SDI.ch1", "ext1.slot1.in[3].SDI.ch1");
  ASSERT_TRUE(peer->waitFor([&] { return !peer->messages().empty(); }));
  // The ports are small enough for the short form, so the level alone forces the extended one,
  // where it has a byte to itself.
  EXPECT_EQ(peer->messages().front(), (Bytes{130, 0, 20, 0, 4, 0, 2}));
}

TEST(ProbelOutgoing, UnresolvableAddressLeavesTheLinkDownAndTheDaemonRunning) {
  RecordingBus bus;
  TolkaStatusCache cache;
  LogCapture log;
  ProbelEthernetConnection link(&bus, nullptr);
  link.setStatusCache(&cache);
  link.setUniqueID("nowhere");
  // Names under .invalid are reserved and never resolve, so the lookup fails without depending on
  // the network the test runs in.
  link.setPhy(std::make_unique<IPPhy>("tcp", "no-such-host.invalid", 8910, 1));
  link.tcp().setReconnectPeriod(20ms);
  link.start();
  ASSERT_TRUE(waitUntil([&] { return log.contains("getaddrinfo: "); }, 10s));
  EXPECT_FALSE(link.isConnected());
  // The lookup fails before any socket is kept, so there is no descriptor while the link waits to
  // try again.
  EXPECT_LT(link.tcp().getSocket(), 0);
}

}  // namespace
