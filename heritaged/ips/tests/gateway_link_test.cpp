// The gateway links on fake gateways on 127.0.0.2 and 127.0.0.3: framing,
// the refused address, the greeting, the choice of server, the probe of a
// silent gateway, the gateway's identity and the device scan behind it.
#include <dirent.h>

#include <unistd.h>

#include <future>

#include "platform/Paths.h"

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/ips/tests/GatewayLinkFixture.h"
#include "heritaged/link/OnlineDeviceScanThread.h"

using namespace heritagedtest;
using zorvix::testkit::LogCapture;

namespace {

size_t countEntries(const char* folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

std::vector<uint8_t> encoded(const GDPPacket& packet) { return packet.encode(); }

GDPPacket setDataResponse(const std::string& serial, int responseSequence) {
  uint8_t source[GDPPacket::kNameLength] = {};
  std::memcpy(source, serial.data(), std::min(serial.size(), sizeof source));
  return GDPPacket(reinterpret_cast<const uint8_t*>("TEST-APPRC"), source, gdpdatasupport::SET_DATA_RSP, 0,
                   responseSequence, nullptr, 0);
}

}  // namespace

TEST(GatewayFrame, HeadersCarryTheLengthAndOversizedPayloadsAreRefused) {
  const struct {
    ipsframe::Kind kind;
    size_t size;
    bool built;
    const char* word;
  } cases[] = {
      {ipsframe::kPass, 3, true, "PAS2"},      {ipsframe::kKeep, 0, true, "KEE2"},
      {ipsframe::kPass, 65535, true, "PAS2"},  {ipsframe::kPass, 70000, false, ""},
      {ipsframe::kRaw, 70000, true, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> frame;
    ASSERT_EQ(ipsframe::build(c.kind, std::vector<uint8_t>(c.size, 0xAB), frame), c.built) << c.size;
    if (!c.built) continue;
    if (c.word == nullptr) {
      EXPECT_EQ(frame.size(), c.size);
      continue;
    }
    ASSERT_EQ(frame.size(), c.size + 6);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 4), c.word);
    EXPECT_EQ(static_cast<size_t>(frame[4]) << 8 | frame[5], c.size);
  }
}

TEST(GatewayLink, ALinkToTheLoopbackAddressOrThatDoesNotLoadIsRefused) {
  GatewayLinks links;
  LogCapture log;
  EXPECT_EQ(links.add(linkJSON({"127.0.0.1"})), nullptr);
  EXPECT_TRUE(log.contains("127.0.0.1 refused"));
  EXPECT_EQ(links.add(R"({"type": "Zelk QZ", "name": "x"})"), nullptr);
  EXPECT_NE(links.add(linkJSON({"127.0.0.2"})), nullptr);
}

TEST(GatewayLink, TheGreetingsAnswerDecidesWhetherTheLinkComesUp) {
  const struct {
    FakeGateway::Greeting greeting;
    bool up;
    const char* name;
  } cases[] = {
      {FakeGateway::Greeting::kWelcome, true, "Welcome"},
      {FakeGateway::Greeting::kWel, true, "Wel"},
      {FakeGateway::Greeting::kWelcomeAndMore, false, "Welcome and more"},
      {FakeGateway::Greeting::kRefuse, false, "refusal"},
      {FakeGateway::Greeting::kSilent, false, "silence"},
  };
  for (const auto& c : cases) {
    FakeGateway gateway("127.0.0.2", 0, c.greeting);
    ASSERT_TRUE(gateway.listening());
    GatewayLinks links;
    links.setPort(gateway.port());
    links.setHandshakeTimeout(100ms);
    TestLink* link = links.add(linkJSON({"127.0.0.2"}));
    ASSERT_NE(link, nullptr);
    if (c.up) {
      EXPECT_TRUE(waitUntil([&] { return link->isConnected(); })) << c.name;
      EXPECT_EQ(link->currentServer(), "127.0.0.2");
    } else {
      // A second greeting shows the first answer was judged and the server left.
      ASSERT_TRUE(waitUntil([&] { return gateway.greetings() >= 2; })) << c.name;
      EXPECT_FALSE(link->isConnected()) << c.name;
    }
  }
}

TEST(GatewayLink, OfTwoServersTheFirstRefusesAndTheSecondIsUsedOnTheSetPort) {
  FakeGateway refusing("127.0.0.2", 0, FakeGateway::Greeting::kRefuse);
  ASSERT_TRUE(refusing.listening());
  FakeGateway welcoming("127.0.0.3", refusing.port(), FakeGateway::Greeting::kWelcome);
  ASSERT_TRUE(welcoming.listening()) << "port " << refusing.port() << " taken on 127.0.0.3";
  GatewayLinks links;
  links.setPort(refusing.port());  // the phys name port 7000
  TestLink* link = links.add(linkJSON({"127.0.0.2", "127.0.0.3"}));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));
  EXPECT_EQ(link->currentServer(), "127.0.0.3");
  EXPECT_EQ(refusing.greetings(), 1);
  EXPECT_EQ(welcoming.greetings(), 1);

  // A hang-up moves on: back to the first, which refuses, then the second.
  welcoming.hangUp();
  ASSERT_TRUE(waitUntil([&] { return welcoming.greetings() >= 2 && link->isConnected(); }));
  EXPECT_EQ(refusing.greetings(), 2);
}

TEST(GatewayLink, ASilentGatewayIsProbedAndLeftUnlessAByteComes) {
  FakeGateway gateway("127.0.0.2", 0, FakeGateway::Greeting::kWelcome);
  GatewayLinks links;
  links.setPort(gateway.port());
  TestLink* link = links.add(linkJSON({"127.0.0.2"}));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));

  // Silent: the probe, a KEE2 ONLINE_REQ to every station.
  ASSERT_TRUE(waitUntil([&] { return gateway.count("KEE2", gdpdatasupport::ONLINE_REQ) == 1; }));
  const auto probe = gateway.frames().back().payload;
  EXPECT_EQ(probe, encoded(OnlineDeviceScanThread::onlineRequest()));
  // A byte answers it: the next silence is probed again, the gateway kept.
  ASSERT_TRUE(gateway.send({0x00}));
  ASSERT_TRUE(waitUntil([&] { return gateway.count("KEE2", gdpdatasupport::ONLINE_REQ) == 2; }));
  EXPECT_EQ(gateway.hangUps(), 0);
  EXPECT_EQ(gateway.accepted(), 1);
  // Nothing now: left, and connected again.
  ASSERT_TRUE(waitUntil([&] { return gateway.accepted() == 2; }));
  EXPECT_EQ(gateway.hangUps(), 1);
}

TEST(GatewayLink, TheGatewaysIdentityFillsTheDetailsOnceAndStartsTheScan) {
  FakeGateway gateway("127.0.0.2", 0, FakeGateway::Greeting::kWelcome);
  gateway.answerProbes("IPS0000001", "gateway one");
  GatewayLinks links;
  links.setPort(gateway.port());
  TestLink* link = links.add(linkJSON({"127.0.0.2"}));
  ASSERT_NE(link, nullptr);
  ASSERT_FALSE(link->isScanning());
  // The probe's answer names the gateway; the scan asks again with KEE2 and
  // the same answer comes back.
  ASSERT_TRUE(waitUntil([&] { return link->isScanning(); }));
  ASSERT_TRUE(waitUntil([&] { return gateway.count("KEE2", gdpdatasupport::ONLINE_REQ) >= 2; }));
  // The gateway counts the request before it answers: the answer to the
  // scan's request has been read once the gateway is a unit of the link.
  ASSERT_TRUE(waitUntil([&] { return link->hasDevice("IPS0000001"); }));
  CJSONPtr json(link->toJSON());
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(json.get(), "details");
  ASSERT_TRUE(cJSON_IsObject(details));
  CJSONPtr copy(cJSON_Duplicate(details, true));
  char* text = cJSON_PrintUnformatted(copy.get());
  EXPECT_NE(std::string(text).find("IPS0000001"), std::string::npos) << text;
  cJSON_free(text);

  // A unit behind it.
  ASSERT_TRUE(gateway.send(encoded(zorvix::sim::unitOnlineResponse("ZX00000002", 9807, 2005, "router"))));
  ASSERT_TRUE(waitUntil([&] { return link->hasDevice("ZX00000002"); }));
  EXPECT_EQ(links.bus().count(VERB_NOT, {"\"connectionPoint\"", "gateway one"}), 1u);
  // The gateway is a unit of its own, never sent offline by the scan's count.
  EXPECT_TRUE(link->hasDevice("IPS0000001"));
  EXPECT_FALSE(link->autoOffline("IPS0000001"));
}

TEST(GatewayLink, TheScanAcknowledgesUpdatesAndLetsSilentUnitsGoOffline) {
  FakeGateway gateway("127.0.0.2", 0, FakeGateway::Greeting::kWelcome);
  GatewayLinks links;
  links.setPort(gateway.port());
  links.setScanPeriod(50ms);
  TestLink* link = links.add(linkJSON({"127.0.0.2"}));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));
  link->scanDevices();
  ASSERT_TRUE(waitUntil([&] { return gateway.count("PAS2", gdpdatasupport::ONLINE_REQ) >= 1; }));

  const std::string container = links.manager().getFilePath();
  ASSERT_TRUE(gateway.send(encoded(zorvix::sim::unitOnlineResponse("ZX00000002", 9807, 2005, "router"))));
  ASSERT_TRUE(waitUntil([&] { return gateway.count("PAS2", gdpdatasupport::ACK_RSP) == 1; }));
  EXPECT_EQ(gateway.lastDestination("PAS2", gdpdatasupport::ACK_RSP), "ZX00000002");
  ASSERT_TRUE(waitUntil([&] { return link->hasDevice("ZX00000002"); }));
  // The changed list is saved on the next pass.
  ASSERT_TRUE(waitUntil([&] { return access(zorvix::rootedPath(container).c_str(), F_OK) == 0; }));

  // A second answer updates the same device.
  ASSERT_TRUE(gateway.send(encoded(zorvix::sim::unitOnlineResponse("ZX00000002", 9807, 2005, "renamed"))));
  ASSERT_TRUE(waitUntil([&] { return gateway.count("PAS2", gdpdatasupport::ACK_RSP) == 2; }));
  EXPECT_EQ(link->deviceCount(), 1u);

  // A unit reporting new settings reloads; a later chunk of the same answer does not.
  ASSERT_TRUE(gateway.send(encoded(setDataResponse("ZX00000002", 1))));
  ASSERT_TRUE(gateway.send(encoded(setDataResponse("ZX00000002", 0))));
  ASSERT_TRUE(waitUntil([&] { return !link->reloads().empty(); }));
  EXPECT_EQ(link->reloads(), std::vector<std::string>{"ZX00000002"});

  // Silent for three scans: offline.
  ASSERT_TRUE(link->hasDevice("ZX00000002"));
  ASSERT_TRUE(waitUntil([&] { return !link->deviceOnline("ZX00000002"); }));
}

TEST(GatewayLink, StopInterruptsAConnectionWaitingForItsGreetingsAnswer) {
  FakeGateway gateway("127.0.0.2", 0, FakeGateway::Greeting::kSilent);
  GatewayLinks links;
  links.setPort(gateway.port());
  links.setHandshakeTimeout(std::chrono::minutes(10));
  TestLink* link = links.add(linkJSON({"127.0.0.2"}));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(waitUntil([&] { return gateway.greetings() == 1; }));
  auto stopped = std::async(std::launch::async, [&] { link->stop(); });
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready) << "stop waits for the greeting's answer";
}

TEST(GatewayLink, ConnectAndHangUpCyclesLeaveNoThreadOrDescriptor) {
  FakeGateway gateway("127.0.0.2", 0, FakeGateway::Greeting::kWelcome);
  GatewayLinks links;
  links.setPort(gateway.port());
  // A first link brings up what the manager keeps (its cleanup thread).
  TestLink* link = links.add(linkJSON({"127.0.0.2"}));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));
  links.manager().removeConnectionPoint(link);
  ASSERT_TRUE(waitUntil([&] { return gateway.hangUps() == 1; }));
  const size_t fdsBefore = countEntries("/proc/self/fd");
  const size_t threadsBefore = countEntries("/proc/self/task");
  link = links.add(linkJSON({"127.0.0.2"}));
  ASSERT_NE(link, nullptr);
  for (int i = 2; i <= 101; ++i) {
    ASSERT_TRUE(waitUntil([&] { return gateway.accepted() == i && gateway.greetings() == i; })) << i;
    gateway.hangUp();
  }
  links.manager().removeConnectionPoint(link);
  // The link may have dialled once more after the last hang-up; the fake
  // gateway closes its end of that when it sees the link's end go.
  EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/fd") == fdsBefore; }))
      << countEntries("/proc/self/fd") << " descriptors, " << fdsBefore << " before";
  EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/task") == threadsBefore; }))
      << countEntries("/proc/self/task") << " threads, " << threadsBefore << " before";
}
