// The passthrough server in process, with control programs as sockets: the
// ring, the eeprom identity, the frame scanner, the login rules, the answers
// heritaged gives as a unit, the heartbeat, the relays; and the bus client's
// frame name and readiness reaching the clients.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "heritaged/gdp/GDPDataSupport.h"
#include "sim/qz/QZGatewaySimulator.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/link/OnlineDeviceScanThread.h"
#include "heritaged/link/tests/RecordingPoint.h"
#include "heritaged/passthrough/PassthroughFrames.h"
#include "heritaged/passthrough/PassthroughServer.h"
#include "heritaged/passthrough/QZLinks.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using heritagedtest::RecordingBus;
using heritagedtest::RecordingPoint;
using passthroughframes::Kind;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

namespace {

// A control program's socket.
class Client {
 public:
  explicit Client(int port) : fd_(zorvix::testkit::connectLoopback(port)) {}
  // From the loopback address `from` to the server on 127.0.0.1.
  Client(int port, const char* from) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The source address is bound before connecting, since the server sees it as the peer's
    // address. The port stays 0 from the zeroed struct, so the kernel picks a free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      // connected() reports the failure through this value, and the destructor does not close the
      // descriptor a second time.
      fd_ = -1;
    }
  }
  bool connected() const { return fd_ >= 0; }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool send(const std::string& text) { return send(std::vector<uint8_t>(text.begin(), text.end())); }
  bool send(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL makes a write to a closed connection return false; without it SIGPIPE could end
    // the whole test process. A partial write counts as failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `n` bytes are held (or the deadline); what was read.
  std::vector<uint8_t> read(size_t n, std::chrono::milliseconds deadline = 20s) {
    // pull() stands first and returns false, so each try drains the socket before held_ and
    // closed_ are looked at.
    waitUntil([&] { return pull() || held_.size() >= n || closed_; }, deadline);
    // After a time-out or a close this can be less than n, so callers check the size. Surplus
    // bytes stay for the next read: with 133 held, read(103) leaves 30.
    const size_t take = std::min(n, held_.size());
    std::vector<uint8_t> out(held_.begin(), held_.begin() + static_cast<long>(take));
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(take));
    return out;
  }
  std::string readText(size_t n) {
    const auto bytes = read(n);
    return std::string(bytes.begin(), bytes.end());
  }
  // True once the server closed this connection.
  bool closedByServer(std::chrono::milliseconds deadline = 20s) {
    // Bytes that come before the close are kept in held_ and can still be read. With a short
    // deadline this serves as a paced check, which the heartbeat test relies on.
    waitUntil([&] { return pull() || closed_; }, deadline);
    return closed_;
  }
  // Whatever arrived until now.
  size_t pending() {
    pull();
    return held_.size();
  }

 private:
  // Takes what is there; true never (so waitUntil keeps asking).
  bool pull() {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      uint8_t buffer[1024];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) {
        // poll() reported the socket ready, so 0 bytes means that the peer closed. An error such
        // as a connection reset is counted as closed as well.
        closed_ = true;
        break;
      }
      held_.insert(held_.end(), buffer, buffer + n);
    }
    return false;
  }

  int fd_;
  bool closed_ = false;
  std::vector<uint8_t> held_;
};

// Puts the payload behind a four-letter word and a two-byte length, high byte first: 401 bytes
// give 0x01 0x91. The length is cut to 16 bits, so a payload must stay below 65536 bytes.
std::vector<uint8_t> framed(const char* word, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame(word, word + 4);
  frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Encodes a GDP packet without payload, addressed to ten 0xFF bytes. The source goes in without a
// length, so it must have ten characters like the destination. The result is 32 bytes: a 30-byte
// header and two of CRC.
std::vector<uint8_t> gdp(int function, const char* source = "CLIENT0001") {
  uint8_t everyone[10];
  std::memset(everyone, 0xFF, sizeof everyone);
  return GDPPacket(everyone, reinterpret_cast<const uint8_t*>(source), function, 0, 0, nullptr, 0).encode();
}

// A manager, its passthrough server on a free port, the frame's eeprom.
class Passthrough {
 public:
  explicit Passthrough(std::chrono::milliseconds heartbeat = 40s,
                       const char* eeprom = "PRODUCT='Zorvix'\nSERIAL='ZX00000001'\nASSEMBLY='1234-56-7'\n",
                       std::vector<std::string> allowedPeers = {}) {
    // The server's identity is a const member, fixed at construction, so the file has to be there
    // before the servers are created. A null eeprom leaves it out.
    if (eeprom != nullptr) root_.write("/tmp/eeprom", eeprom);
    std::filesystem::create_directories(root_.path("/zelk/etc/active_connectionPoint"));
    manager_ = std::make_unique<ConnectedIPSManager>(&bus_, nullptr);
    PassthroughServer::Settings settings;
    // The system picks the port, so tests can run side by side; port() tells which one it became.
    settings.port = 0;
    settings.listenAddress = "127.0.0.1";
    settings.heartbeatTimeout = heartbeat;
    // The default period of ten seconds would let a client outstay a heartbeat time-out of 150 ms
    // by far.
    settings.checkPeriod = 20ms;
    settings.allowedPeers = std::move(allowedPeers);
    settings.frameName = [this] { return frameName_; };
    QZLinkFactory factory;
    factory.passthrough = [this, settings](ConnectedIPSManager& manager, const ConnectionPointTCPServer&) {
      auto server = std::make_unique<PassthroughServer>(manager, settings);
      // A borrowed pointer: ownership goes to the manager with the returned object, so server()
      // may be used only while manager_ lives.
      server_ = server.get();
      return server->start() ? std::move(server) : nullptr;
    };
    manager_->setLinkFactory(std::move(factory));
    manager_->addDefaultServers();
    manager_->createServers();
  }
  // The manager goes while bus_ and frameName_ still exist, because it holds a pointer to the one
  // and the server's closure reads the other.
  ~Passthrough() { manager_.reset(); }

  int port() const { return server_ ? server_->port() : -1; }
  PassthroughServer& server() { return *server_; }
  ConnectedIPSManager& manager() { return *manager_; }
  RecordingBus& bus() { return bus_; }
  void setFrameName(std::string name) { frameName_ = std::move(name); }

  // A connected client that was welcomed with `line`.
  std::unique_ptr<Client> welcome(const std::string& line) {
    auto client = std::make_unique<Client>(port());
    // Eight characters are the length of the welcome. A refusal yields "Too many" here, so it
    // gives null just as a time-out or a closed connection does.
    if (!client->send(line + "\n") || client->readText(8) != "Welcome\n") return nullptr;
    return client;
  }

 private:
  ScratchRoot root_;
  RecordingBus bus_;
  std::string frameName_ = "Studio A";
  PassthroughServer* server_ = nullptr;
  std::unique_ptr<ConnectedIPSManager> manager_;
};

}  // namespace

// Checks the ring's limit and then reads across its end: peek() must give one contiguous run even
// where the stored bytes wrap.
TEST(ByteRing, FillsToOneLessThanItsCapacityAndShowsWrappedBytesContiguously) {
  ByteRing ring(1600, 406);
  std::vector<uint8_t> bytes(2000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(ring.write(bytes.data(), 2000), 1599u);
  EXPECT_EQ(ring.write(bytes.data(), 1), 0u);

  // Each case starts at index 1500 of 1600, so 100 bytes fit before the end. Holding 300 puts 200
  // at the start, while holding 100 ends exactly at the edge. With no wanted size, 500 held show
  // only 400; asking for 406, a largest frame, shows all 406.
  const struct {
    size_t held, want, shown;
  } cases[] = {{300, 0, 300}, {500, 0, 400}, {500, 406, 406}, {100, 0, 100}};
  for (const auto& c : cases) {
    // This also empties the ring: the 1599 bytes written above would otherwise leave no room for
    // the first case.
    ring.setIndexes(1500);
    ASSERT_EQ(ring.write(bytes.data(), c.held), c.held);
    const ByteRing::View view = ring.peek(c.want);
    ASSERT_EQ(view.length, c.shown) << c.held;
    EXPECT_TRUE(std::equal(view.data, view.data + view.length, bytes.begin())) << c.held;
  }
}

TEST(EepromIdentity, AssemblyGivesTheNumbersAndMissingPartsWarn) {
  ScratchRoot root;
  // The three numbers are separated by dashes. "1234" lacks two of them, which gives two zeros and
  // two warnings; the "x" gives one zero and one warning, and 56 and 7 are still taken.
  const struct {
    const char* text;
    int family, device, revision;
    size_t warnings;
  } cases[] = {
      {"SERIAL='ZX00000001'\nASSEMBLY='1234-56-7'\n", 1234, 56, 7, 0},
      {"SERIAL='ZX00000001'\nASSEMBLY='1234'\n", 1234, 0, 0, 2},
      {"SERIAL='ZX00000001'\nASSEMBLY='x-56-7'\n", 0, 56, 7, 1},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the warnings of earlier cases out of the count.
    LogCapture log;
    const EepromIdentity identity = EepromIdentity::parse(c.text);
    EXPECT_EQ(identity.serial, "ZX00000001");
    EXPECT_EQ(identity.familyNumber, c.family) << c.text;
    EXPECT_EQ(identity.deviceNumber, c.device) << c.text;
    EXPECT_EQ(identity.hardwareRevision, c.revision) << c.text;
    size_t warnings = 0;
    for (const std::string& line : log.lines()) warnings += line.find("ASSEMBLY field") != std::string::npos;
    EXPECT_EQ(warnings, c.warnings) << c.text;
  }
  LogCapture log;
  // This test wrote no eeprom under its scratch root, so read() has to come back with an empty
  // identity and a log line, not a failure.
  const EepromIdentity none = EepromIdentity::read();
  EXPECT_TRUE(none.serial.empty());
  EXPECT_EQ(none.familyNumber, 0);
  EXPECT_TRUE(log.contains("/tmp/eeprom not found."));
}

TEST(PassthroughFrames, TheScannerTakesFramesUpTo400BytesAndSkipsTheRest) {
  const auto of = [](const char* word, size_t n) { return framed(word, std::vector<uint8_t>(n, 0x55)); };
  // A full frame consumes 4 + 2 + 400 = 406 bytes. One that announces 401 loses just its word, and
  // scanning goes on at the length bytes. A wrong letter costs one byte, so a frame starting right
  // behind it is still found. A beginning that may yet become a frame consumes nothing and waits
  // for more.
  const struct {
    std::vector<uint8_t> bytes;
    Kind kind;
    size_t consumed;
  } cases[] = {
      {of("PAS2", 400), Kind::kPass, 406},
      {of("PAS2", 401), Kind::kSkip, 4},
      {of("KEE2", 401), Kind::kSkip, 4},
      {of("KEE2", 0), Kind::kKeep, 6},
      {{'H', 'I'}, Kind::kHeartbeat, 2},
      {{'H', 'X'}, Kind::kSkip, 1},
      {{'P', 'A', 'S', 'X', 0, 0}, Kind::kSkip, 1},
      {{'P', 'A', 'S'}, Kind::kIncomplete, 0},
      {{'P', 'A', 'S', '2', 0, 10, 1, 2}, Kind::kIncomplete, 0},
      {{0x00}, Kind::kSkip, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto found = passthroughframes::scan(cases[i].bytes.data(), cases[i].bytes.size());
    EXPECT_EQ(found.kind, cases[i].kind) << i;
    EXPECT_EQ(found.consumed, cases[i].consumed) << i;
  }
}

TEST(PassthroughFrames, AKeepFramesGDPLengthMustLieWithinItsPayloadAndItsCRCMatch) {
  std::vector<uint8_t> good = gdp(gdpdatasupport::ONLINE_REQ);
  // The result is the GDP payload length, so 0 is a valid frame without payload and only a
  // negative value means refusal.
  EXPECT_EQ(passthroughframes::checkKeepGDP(good.data(), good.size()), 0);
  std::vector<uint8_t> longer = good;
  longer[29] = 40;  // says 40 payload bytes the frame does not have
  EXPECT_EQ(passthroughframes::checkKeepGDP(longer.data(), longer.size()), -1);
  std::vector<uint8_t> corrupt = good;
  // The last byte belongs to the CRC, so a single flipped bit there must be enough for refusal.
  corrupt.back() ^= 1;
  EXPECT_EQ(passthroughframes::checkKeepGDP(corrupt.data(), corrupt.size()), -1);
}

TEST(PassthroughServer, AWelcomedClientGetsHeritagedsIdentityAndDetailsPage) {
  Passthrough passthrough;
  ASSERT_GT(passthrough.port(), 0);
  auto client = passthrough.welcome("client");
  ASSERT_NE(client, nullptr);
  // The name is the login line with the connection's number added. The list belongs to the server
  // thread, so the test waits for the entry instead of expecting it at once.
  ASSERT_TRUE(waitUntil([&] { return passthrough.server().clientNames() == std::vector<std::string>{"client_1"}; }));
  EXPECT_GE(passthrough.bus().count(VERB_NOT, {"ConnectionPoint\"", "client_1"}), 1u);

  ASSERT_TRUE(client->send(framed("KEE2", gdp(gdpdatasupport::ONLINE_REQ))));
  const auto answer = client->read(103);
  // 103 bytes are a 30-byte header, 71 of payload and two of CRC. The answer comes bare, without
  // the KEE2 word and length that the request had.
  ASSERT_EQ(answer.size(), 103u);
  EXPECT_EQ(std::string(answer.begin(), answer.begin() + 3), "GDP");
  // The requester's source has become the destination, and the eeprom's serial stands as the
  // source.
  EXPECT_EQ(std::string(answer.begin() + 3, answer.begin() + 13), "CLIENT0001");
  EXPECT_EQ(std::string(answer.begin() + 13, answer.begin() + 23), "ZX00000001");
  EXPECT_EQ(answer[23], gdpdatasupport::ONLINE_RSP);
  EXPECT_EQ(answer[28] << 8 | answer[29], 71);
  // The payload starts at byte 30, with the family number first. The device number follows at 40
  // and the zero-terminated frame name at 50, all taken from the fixture's eeprom and frameName
  // closure.
  EXPECT_EQ(answer[30] << 8 | answer[31], 1234);
  EXPECT_EQ(answer[40] << 8 | answer[41], 56);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data()) + 50), "Studio A");
  EXPECT_EQ(passthroughframes::checkKeepGDP(answer.data(), answer.size()), 71);

  ASSERT_TRUE(client->send(framed("KEE2", gdp(gdpdatasupport::GET_DATA_REQ))));
  // The page has no fixed size, so the header is read first; its length field plus two CRC bytes
  // tells how much is still to come.
  const auto head = client->read(30);
  ASSERT_EQ(head.size(), 30u);
  EXPECT_EQ(head[23], gdpdatasupport::GET_DATA_RSP);
  const auto page = client->read((head[28] << 8 | head[29]) + 2u);
  const std::string text(page.begin(), page.end());
  EXPECT_NE(text.find("Device Details"), std::string::npos);
  EXPECT_NE(text.find("ZX00000001"), std::string::npos);
  EXPECT_NE(text.find(std::string("Name\x01\x08Studio A", 14)), std::string::npos);
}

// The connection numbers matter here: the first four programs are 1 to 4, the polite one is 5, its
// replacement 6 and the bare one 7. A refused connection uses up a number as well.
TEST(PassthroughServer, LoginRulesForControlSoftwareAndNames) {
  Passthrough passthrough;
  std::vector<std::unique_ptr<Client>> software;
  for (int i = 0; i < 4; ++i) {
    software.push_back(passthrough.welcome("VORTAXE"));
    ASSERT_NE(software.back(), nullptr) << i;
  }
  // A fifth asking not to evict is refused and may try again.
  Client polite(passthrough.port());
  ASSERT_TRUE(polite.send("VORTAXE-PN N\n"));
  EXPECT_EQ(polite.readText(9), "Too many\n");
  // The second try goes over the same socket, which shows that a refusal leaves the connection
  // open.
  ASSERT_TRUE(polite.send("VORTAXE-PN N\n"));
  EXPECT_EQ(polite.readText(9), "Too many\n");
  // A fifth without it replaces the oldest.
  auto fifth = passthrough.welcome("VORTAXE");
  ASSERT_NE(fifth, nullptr);
  EXPECT_TRUE(software.front()->closedByServer());
  // No newline: the name is "_" and the number.
  Client bare(passthrough.port());
  ASSERT_TRUE(bare.send("VORT"));
  EXPECT_EQ(bare.readText(8), "Welcome\n");
  const auto names = passthrough.server().clientNames();
  // clientNames() lists welcomed clients, so "_7" must be in it, and the evicted "VORTAXE_1" must
  // be gone.
  EXPECT_NE(std::find(names.begin(), names.end(), "_7"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "VORTAXE_1"), names.end());
}

TEST(PassthroughServer, TheHundredAndFirstConnectionIsClosed) {
  Passthrough passthrough;
  std::vector<std::unique_ptr<Client>> clients;
  // None of these clients logs in: the limit counts connections, welcomed or not.
  for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<Client>(passthrough.port()));
  // A connect succeeds as soon as the kernel has queued it, before the server accepts it, so the
  // test waits until all hundred are in the list.
  ASSERT_TRUE(waitUntil([&] { return passthrough.server().clientCount() == 100; }));
  Client extra(passthrough.port());
  EXPECT_TRUE(extra.closedByServer());
  EXPECT_EQ(passthrough.server().clientCount(), 100u);
}

TEST(PassthroughServer, AnAllowListClosesOtherPeersAsTheyConnect) {
  Passthrough passthrough(40s, nullptr, {"127.0.0.2", "127.0.0.3"});
  LogCapture log;
  Client stranger(passthrough.port(), "127.0.0.4");
  ASSERT_TRUE(stranger.connected());
  EXPECT_TRUE(stranger.closedByServer());
  EXPECT_TRUE(log.contains("127.0.0.4 is not an allowed peer"));
  Client allowed(passthrough.port(), "127.0.0.3");
  ASSERT_TRUE(allowed.connected());
  ASSERT_TRUE(allowed.send("VORTAXE one\n"));
  EXPECT_EQ(allowed.readText(8), "Welcome\n");
  // The stranger was never added to the list, so the allowed client is the only one.
  EXPECT_EQ(passthrough.server().clientCount(), 1u);
}

TEST(PassthroughServer, ASilentWelcomedClientIsRemovedAndAnUnwelcomedOneKept) {
  Passthrough passthrough(150ms);
  Client unwelcomed(passthrough.port());
  // Waiting here makes the silent socket connection number 1, which is why the next client is
  // named "beating_2" below.
  ASSERT_TRUE(waitUntil([&] { return passthrough.server().clientCount() == 1; }));
  auto beating = passthrough.welcome("beating");
  ASSERT_NE(beating, nullptr);
  auto silent = passthrough.welcome("silent");
  ASSERT_NE(silent, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // Heartbeats keep one; the silent one goes.
  while (!silent->closedByServer(20ms)) {
    // The loop's wait of up to 20 ms sets the pace of the heartbeats, well within the 150 ms
    // time-out.
    ASSERT_TRUE(beating->send("HI"));
    ASSERT_LT(std::chrono::steady_clock::now() - start, 20s) << "the silent client was never removed";
  }
  // The two left are the beating client and the one that never logged in, to which the heartbeat
  // time-out does not apply.
  EXPECT_EQ(passthrough.server().clientCount(), 2u);
  EXPECT_EQ(passthrough.server().clientNames(), std::vector<std::string>{"beating_2"});
}

TEST(PassthroughServer, RelaysReachTheOtherClientsAndTheLineButNotFromAGateway) {
  Passthrough passthrough;
  auto a = passthrough.welcome("a");
  auto b = passthrough.welcome("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  RecordingBus bus;
  auto line = std::make_unique<RecordingPoint>(&bus);
  line->setUniqueID("HBus0");
  std::unique_ptr<ConnectionPoint> owned(line.release());
  ASSERT_EQ(passthrough.manager().addConnectionPoint(owned), AbstractConnectionPointManager::AddOutcome::Added);
  // The point was handed to the manager through `owned`, so it is looked up again by its ID before
  // it is used as the source.
  auto* hbus = dynamic_cast<RecordingPoint*>(passthrough.manager().findConnectionPoint("HBus0"));
  ASSERT_NE(hbus, nullptr);

  // From the line: to both clients, bare.
  const std::vector<uint8_t> online = gdp(gdpdatasupport::ONLINE_REQ, "LINEUNIT01");
  passthrough.manager().relayGDPPacket(*hbus, GDPPacket::fromFrame(online.data(), online.size()));
  EXPECT_EQ(a->read(online.size()), online);
  EXPECT_EQ(b->read(online.size()), online);

  // From a gateway link: to nobody. The line's next packet is the marker.
  class GatewayPoint : public RecordingPoint {
   public:
    using RecordingPoint::RecordingPoint;
    int linkType() const override { return kGatewayClient; }
  } gateway(&bus);
  const std::vector<uint8_t> fromGateway = gdp(gdpdatasupport::ONLINE_REQ, "GATEWAY001");
  passthrough.manager().relayGDPPacket(gateway, GDPPacket::fromFrame(fromGateway.data(), fromGateway.size()));
  // That nothing was sent cannot be waited for. Both packets are 32 bytes long, so a relayed
  // gateway packet would be read in place of this one and fail the comparison.
  passthrough.manager().relayGDPPacket(*hbus, GDPPacket::fromFrame(online.data(), online.size()));
  EXPECT_EQ(a->read(online.size()), online);
  EXPECT_EQ(b->read(online.size()), online);

  // From a client (PAS2): to the other client, not back.
  const std::vector<uint8_t> fromA = gdp(gdpdatasupport::ONLINE_REQ, "CLIENTA001");
  ASSERT_TRUE(a->send(framed("PAS2", fromA)));
  // Reading b's copy first makes sure that the server has handled the frame before the line's
  // packet goes out, so the order of what a receives decides the test.
  EXPECT_EQ(b->read(fromA.size()), fromA);
  passthrough.manager().relayGDPPacket(*hbus, GDPPacket::fromFrame(online.data(), online.size()));
  EXPECT_EQ(a->read(online.size()), online) << "a got its own frame back first";
}

TEST(PassthroughServer, AClientsChangedIdentityIsAnnouncedOnce) {
  Passthrough passthrough;
  auto client = passthrough.welcome("panel");
  ASSERT_NE(client, nullptr);
  const auto identity = zorvix::sim::unitOnlineResponse("PANEL00001", 9807, 300, "my panel").encode();
  ASSERT_TRUE(client->send(framed("KEE2", identity)));
  // The identity is sent in a KEE2 frame, and its name has to appear in a notification on the
  // manager's bus.
  ASSERT_TRUE(waitUntil([&] { return passthrough.bus().count(VERB_NOT, {"my panel"}) == 1; }));
  // The same again, then an ONLINE_REQ whose answer marks that both were read.
  ASSERT_TRUE(client->send(framed("KEE2", identity)));
  ASSERT_TRUE(client->send(framed("KEE2", gdp(gdpdatasupport::ONLINE_REQ))));
  // A client's frames are handled in the order they came, so once this answer is here the repeated
  // identity has been dealt with and the count is final.
  ASSERT_EQ(client->read(103).size(), 103u);
  EXPECT_EQ(passthrough.bus().count(VERB_NOT, {"my panel"}), 1u);
}
