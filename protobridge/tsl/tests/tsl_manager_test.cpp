// The TSL manager: links from settings, the six servers, and tallies
// between the bus and the links.
#include <gtest/gtest.h>

#include "common/bus/TolkInternalMessage.h"
#include "common/util/Utilities.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/ScratchRoot.h"
#include "protobridge/tsl/TslConnectionManager.h"
#include "protobridge/tsl/TslEthernet.h"
#include "protobridge/tsl/TslSerial.h"
#include "protobridge/tsl/TslUDPConnection.h"
#include "protobridge/tsl/tests/tsl_test_support.h"

using namespace std::chrono_literals;
using namespace tsltest;
using zorvix::testkit::waitUntil;

namespace {

// The strings are pasted in without escaping, and `extra` goes straight before the closing brace,
// so it has to bring its own leading comma, as in `, "wrapping": false`.
std::string serverEntry(const char* type, int port, const char* protocol, const std::string& extra = "") {
  return std::string(R"({"type": ")") + type + R"(", "port": )" + std::to_string(port) + R"(, "protocol": ")" +
         protocol + R"(", "enabled": true, "connectionLimit": 10, "numConnections": 0)" + extra + "}";
}

// The index stands for the protocol in both arrays: 0 is v3.1, 1 is v4.0 and 2 is v5.0.
struct Ports {
  int tcp[3], udp[3];
};

// The UDP servers go in the same "tcpServer" array as the TCP ones and are told apart by "type"
// alone. `v5extra` reaches only the TCP v5.0 entry, the third.
std::string sixServers(const Ports& p, const std::string& v5extra = "") {
  return R"({"tcpServer": [)" + serverEntry("tcp", p.tcp[0], "TSL UMD v3.1") + "," +
         serverEntry("tcp", p.tcp[1], "TSL UMD v4.0") + "," + serverEntry("tcp", p.tcp[2], "TSL UMD v5.0", v5extra) +
         "," + serverEntry("udp", p.udp[0], "TSL UMD v3.1") + "," + serverEntry("udp", p.udp[1], "TSL UMD v4.0") + "," +
         serverEntry("udp", p.udp[2], "TSL UMD v5.0") + "]}";
}

Ports freePorts() {
  Ports p;
  for (int i = 0; i < 3; ++i) {
    p.tcp[i] = zorvix::testkit::freePort();
    p.udp[i] = zorvix::testkit::freePort();
  }
  return p;
}

// ASSERT_NE leaves only this helper: on text that does not parse the test is marked failed, but
// the caller carries on with a manager that loaded nothing. The JSON tree is freed on return.
void load(TslConnectionManager& manager, const std::string& text) {
  CJSONPtr json = parseCJSONPtr(text);
  ASSERT_NE(json, nullptr) << text;
  manager.loadFromJSON(json.get());
}

// Display 5 has its fields spelled out, while display 6 gives just an ID and a text, so the reader
// has to fill in the rest.
std::string tallyItems() {
  return R"([{"version":3,"displayID":5,"colorTally":[4,0,2],"logicTally":[1,0,1,0],"brightness":3,"text":"ABCDE"},)"
         R"({"displayID":6,"text":"F"}])";
}

// Wraps the items as {"tally": [...]} and hands the tree over to the message through release().
// Any verb other than VERB_NOT goes out as a SET, and the responses are dropped.
bool deliver(TslConnectionManager& manager, unsigned verb, const std::string& items) {
  CJSONPtr param(cJSON_CreateObject());
  cJSON_AddItemToObject(param.get(), "tally", cJSON_Parse(items.c_str()));
  MessageList responses;
  if (verb == VERB_NOT) {
    NOTMessage message("tally", "param", param.release());
    return manager.handleMessage(message, responses);
  }
  SETMessage message("tally", param.release());
  return manager.handleMessage(message, responses);
}

TEST(TslManager, SixDefaultServersUnlessAllSixAreConfigured) {
  zorvix::testkit::ScratchRoot root;
  RecordingBus bus;
  TslConnectionManager manager(&bus, nullptr);
  // Five entries, with UDP v5.0 left out. The incomplete list is not merged with the defaults:
  // ports 1 to 5 are gone from the result below.
  load(manager, R"({"tcpServer": [)" + serverEntry("tcp", 1, "TSL UMD v3.1") + "," +
                    serverEntry("tcp", 2, "TSL UMD v4.0") + "," + serverEntry("tcp", 3, "TSL UMD v5.0") + "," +
                    serverEntry("udp", 4, "TSL UMD v3.1") + "," + serverEntry("udp", 5, "TSL UMD v4.0") + "]}");
  const auto servers = manager.getTCPServers();
  ASSERT_EQ(servers.size(), 6u);
  const int ports[] = {5727, 5728, 5729, 4490, 4491, 4492};
  // The expected order is TCP then UDP, each by rising version. For i = 4 that means type "udp",
  // version index 4 % 3 = 1 and port 4491.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(servers[i].getPort(), ports[i]);
    EXPECT_EQ(servers[i].getType(), i < 3 ? "tcp" : "udp");
    EXPECT_EQ(servers[i].getProtocol(), tsl::versionName(static_cast<int>(i % 3)));
  }
  CJSONPtr json(manager.toJSON());
  // Index 2 is the TCP v5.0 server. The load gave neither flag, so these are the defaults as
  // written back.
  const cJSON* v5 = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(json.get(), "tcpServer"), 2);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(v5, "wrapping")));
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(v5, "byteCountIncludesPBC")));

  // The second load goes into the same manager, so a complete set must also replace defaults that
  // are already in place.
  const Ports p = freePorts();
  load(manager, sixServers(p, R"(, "wrapping": false)"));
  EXPECT_EQ(manager.getTCPServers()[2].getPort(), p.tcp[2]);
}

// `made` is the kind of link expected, or nullptr where the settings must yield none: a TCP phy
// with "server" false, or an empty phy list. An unknown protocol name does not refuse the link; it
// falls back to version 0, as v3.1 does.
TEST(TslManager, LinksFromSettingsByFirstPhy) {
  RecordingBus bus;
  TslConnectionManager manager(&bus, nullptr);
  struct Case {
    const char* type;
    const char* phy;
    const char* made;
    int version;
  };
  const Case cases[] = {
      {"TSL UMD v4.0", R"([{"type": "tcp", "ipAddress": "127.0.0.1", "port": 9, "server": true}])", "tcp", 1},
      {"TSL UMD v5.0", R"([{"type": "udp", "ipAddress": "127.0.0.1", "port": 9, "server": true}])", "udp", 2},
      {"TSL UMD v3.1", R"([{"type": "serial", "port": "/dev/ttyS1"}])", "serial", 0},
      {"TSL UMD v9", R"([{"type": "tcp", "ipAddress": "127.0.0.1", "port": 9, "server": true}])", "tcp", 0},
      {"TSL UMD v3.1", R"([{"type": "tcp", "ipAddress": "127.0.0.1", "port": 9, "server": false}])", nullptr, 0},
      {"TSL UMD v3.1", R"([])", nullptr, 0},
  };
  for (const Case& c : cases) {
    CJSONPtr json = parseCJSONPtr(std::string(R"({"type": ")") + c.type +
                                  R"(", "name": "n", "uniqueID": "u", "phy": )" + c.phy + "}");
    std::unique_ptr<ConnectionPoint> point = manager.createConnectionPoint(json.get());
    // With no point made, each cast gives null and `made` stays nullptr. EXPECT_STREQ takes two
    // null pointers as equal, so the refused cases pass here and skip the version check.
    const char* made = dynamic_cast<TslEthernet*>(point.get())        ? "tcp"
                       : dynamic_cast<TslUDPConnection*>(point.get()) ? "udp"
                       : dynamic_cast<TslSerial*>(point.get())        ? "serial"
                                                                      : nullptr;
    EXPECT_STREQ(made, c.made) << c.type << " " << c.phy;
    if (auto* link = dynamic_cast<TslConnection*>(point.get())) {
      EXPECT_EQ(link->version(), c.version);
    }
  }
}

// The container's packet cache settings reach links made after the load and
// are written back; values that are not positive numbers are ignored.
TEST(TslManager, PacketCacheSettingsFromTheContainer) {
  RecordingBus bus;
  TslConnectionManager manager(&bus, nullptr);
  // Zero is a number but not positive, and "many" is no number at all. Both keys must be absent
  // from the output, not written back with a default.
  load(manager, R"({"tallyResendMs": 0, "tallyCacheEntries": "many"})");
  CJSONPtr json(manager.toJSON());
  EXPECT_FALSE(cJSON_HasObjectItem(json.get(), "tallyResendMs"));
  EXPECT_FALSE(cJSON_HasObjectItem(json.get(), "tallyCacheEntries"));

  load(manager, R"({"tallyResendMs": 2500, "tallyCacheEntries": 2})");
  json.reset(manager.toJSON());
  // Captures `json` by reference, so it reads the tree from the latest reset. A missing or
  // non-numeric key gives -1, which matches neither expected value.
  auto number = [&](const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(json.get(), key);
    return cJSON_IsNumber(item) ? item->valueint : -1;
  };
  EXPECT_EQ(number("tallyResendMs"), 2500);
  EXPECT_EQ(number("tallyCacheEntries"), 2);
  CJSONPtr point = parseCJSONPtr(
      R"({"type": "TSL UMD v5.0", "name": "n", "uniqueID": "u",
          "phy": [{"type": "udp", "ipAddress": "127.0.0.1", "port": 9, "server": true}]})");
  std::unique_ptr<ConnectionPoint> made = manager.createConnectionPoint(point.get());
  auto* link = dynamic_cast<TslConnection*>(made.get());
  ASSERT_NE(link, nullptr);
  UMDTallyPacket p;
  // Five different displays are each news to the cache, so each add succeeds although only two
  // entries may stay. A full cache makes room; it does not refuse the packet.
  for (p.displayID = 1; p.displayID <= 5; ++p.displayID) EXPECT_TRUE(link->packetCache().addUMDPacketToCache(p));
  EXPECT_EQ(link->packetCache().size(), 2u);
}

// Servers on free ports: an accepted v5.0 link without wrapping gets the
// bus's tallies; a UDP receiver puts what it hears on the bus once per
// resend period; the servers stop and their ports bind again.
TEST(TslManager, ServersAndTheTallyExchange) {
  zorvix::testkit::ScratchRoot root;
  RecordingBus bus;
  TslConnectionManager manager(&bus, nullptr);
  // An hour is far longer than the test runs, so the repeated datagram below cannot pass merely
  // because the period ran out on a slow machine.
  manager.setResendPeriod(std::chrono::hours(1));
  manager.setListenAddress("127.0.0.1");
  const Ports p = freePorts();
  load(manager, sixServers(p, R"(, "wrapping": false)"));
  manager.createServers();
  // The second call must change nothing: the counts below would show doubled listeners or
  // receivers.
  manager.createServers();
  EXPECT_EQ(manager.listeners().size(), 3u);
  ASSERT_EQ(manager.udpReceivers().size(), 3u);

  int client = -1;
  // The connection is retried until the listener accepts, and `client` keeps the descriptor of the
  // try that worked. The manager registers its side on its own time, hence the second wait for the
  // link by name.
  ASSERT_TRUE(waitUntil([&] { return (client = zorvix::testkit::connectLoopback(p.tcp[2])) >= 0; }, 20s));
  TslEthernet* link = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (link = dynamic_cast<TslEthernet*>(manager.findConnectionPoint("TSLv50RemoteClient1"))) != nullptr; }, 20s));
  EXPECT_FALSE(link->wrapping());
  ASSERT_TRUE(bus.waitFor("tally", 1));  // GET "tally"

  // A SET from another client reaches no display; the NOT after it does.
  deliver(manager, VERB_SET, R"([{"displayID":9,"text":"SET"}])");
  // The item carries logicTally but the expected packet below leaves it out, so the bytes match
  // only if v5.0 output does not depend on the logic tallies.
  deliver(manager, VERB_NOT, tallyItems());
  UMDTallyPacket first;
  first.loadFromJSON(CJSONPtr(cJSON_Parse(R"({"displayID":5,"colorTally":[4,0,2],"brightness":3,"text":"ABCDE"})")).get());
  Bytes expected;
  ASSERT_TRUE(tsl::encodeV500(first, {}, expected));
  // The read may return more than was asked for, as display 6 follows on the same stream, so only
  // the front is compared. Had the SET been forwarded, display 9 would come first and the
  // comparison would fail.
  const Bytes got = readBytes(client, expected.size());
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);

  // UDP v3.1: the same message twice gives one SET; another display, the next.
  auto sendUDP = [&](const Bytes& bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p.udp[0]));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
  };
  // A datagram sent before the socket is bound is lost without an error here, so the sends wait
  // for the bound port.
  ASSERT_TRUE(waitUntil([&] { return manager.udpReceivers()[0]->getBoundPort() == p.udp[0]; }, 20s));
  UMDTallyPacket display;
  display.displayID = 3;
  display.text = "CAM 3";
  // Messages already recorded under "tally" are counted first, so that the indexes below point at
  // the new ones.
  const size_t before = bus.sent("tally").size();
  sendUDP(tsl::encodeV301(display));
  sendUDP(tsl::encodeV301(display));
  display.displayID = 4;
  sendUDP(tsl::encodeV301(display));
  // Three datagrams should give two messages. If the repeat got through, the entry at before + 1
  // would hold display 3 and the last check would fail.
  ASSERT_TRUE(bus.waitFor("tally", before + 2));
  const auto sets = bus.sent("tally");
  EXPECT_NE(sets[before].param.find(R"("displayID":3)"), std::string::npos);
  EXPECT_NE(sets[before + 1].param.find(R"("displayID":4)"), std::string::npos) << sets[before + 1].param;
  ::close(client);

  manager.stopServers();
  EXPECT_TRUE(manager.listeners().empty());
  EXPECT_TRUE(manager.udpReceivers().empty());
  // The socket does not set SO_REUSEADDR, so this bind fails if the v5.0 receiver still holds its
  // port.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p.udp[2]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

// The cache reads the time from the lambda, so the test moves `now` by hand and needs no sleeping.
TEST(UMDPacketCache, RepeatsWaitForTheResendPeriodAndTheMapIsBounded) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  UMDPacketCache cache([&] { return now; });
  UMDTallyPacket p;
  p.displayID = 1;
  EXPECT_TRUE(cache.addUMDPacketToCache(p));
  now += 9999ms;
  EXPECT_FALSE(cache.addUMDPacketToCache(p));
  // Exactly 10000 ms after the first add the repeat passes, so the bound is inclusive. It also
  // shows that the refusal at 9999 ms did not restart the period.
  now += 1ms;
  EXPECT_TRUE(cache.addUMDPacketToCache(p));
  // A change of content passes at once, with no time gone by since the last add.
  p.text = "changed";
  EXPECT_TRUE(cache.addUMDPacketToCache(p));

  cache.setMaxEntries(3);
  for (uint32_t id = 100; id < 200; ++id) {
    p.displayID = id;
    // Each entry gets its own time, which makes "newest" unambiguous when old ones are dropped.
    now += 1ms;
    EXPECT_TRUE(cache.addUMDPacketToCache(p));
  }
  // `p` is still display 199 and the clock has not moved since it was added, so the refusal after
  // this shows that its entry was kept.
  EXPECT_LE(cache.size(), 3u);
  // The newest entries stay.
  EXPECT_FALSE(cache.addUMDPacketToCache(p));
}

}  // namespace
