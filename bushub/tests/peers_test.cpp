// Two dispatchers on loopback, linked as peer frames, each with its own
// clients.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/BusTestKit.h"

using namespace bustest;

namespace {

const std::vector<std::string> kFast{"--peer-reconnect-ms", "50"};
// The names peer links log in with: a -u peer's, and the last path of a
// link's subscription list (once that is in force, all of it is).
constexpr const char* kStartupPeerName = "testZorvix";
constexpr const char* kLastLinkPath = "device*";

std::vector<std::string> withPeer(int port) {
  std::vector<std::string> args = kFast;
  args.push_back("-u");
  args.push_back("127.0.0.1:" + std::to_string(port));
  return args;
}

std::string connectionPointSet(const std::string& uniqueID, int port) {
  return "{\"id\":\"cp-" + uniqueID + "\",\"param\":{\"connectionPoint\":[{\"type\":\"Zorvix Peer\",\"name\":\"" +
         uniqueID + "\",\"uniqueID\":\"" + uniqueID +
         "\",\"phy\":[{\"type\":\"tcp\",\"ipAddress\":\"127.0.0.1\",\"port\":" + std::to_string(port) + "}]}]}}";
}

// The dispatcher's answer to GET "system.connection" objectName
// ["connectionPoint"]: the peers' JSON.
std::string peerList(RawClient& client) {
  client.sendParts("GET", "system.connection", 0, 0, "{\"id\":\"list\",\"objectName\":[\"connectionPoint\"]}");
  if (!client.waitFor([](TolkInternalMessage& m) {
        return m.header.verb == VERB_RSP && m.bodyText().find("\"connectionPoint\"") != std::string_view::npos;
      })) {
    return "";
  }
  return std::string(client.last().bodyText());
}

bool hasId(const std::vector<TolkInternalMessage>& messages, const std::string& id) {
  for (const auto& m : messages) {
    if (m.bodyText().find("\"id\":\"" + id + "\"") != std::string_view::npos) return true;
  }
  return false;
}

// How often `fragment` appears in the text.
size_t count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

TEST(BushubPeers, TrafficCrossesAsTheFiltersAllow) {
  BushubProcess b(kFast);
  BushubProcess a(withPeer(b.port()));
  RawClient onA(a.port());
  onA.loginOk(12, "onA");
  onA.subscribe({"device*"});
  RawClient onB(b.port());
  onB.loginOk(13, "onB");
  onB.subscribe({"device*"});
  // Messages sent before the link's subscriptions are in force at B are lost.
  ASSERT_TRUE(b.waitForSubscription(kStartupPeerName, kLastLinkPath)) << b.output();

  // This frame's notification goes over; its command is held back. The link
  // hands on in order, so by the closing notification the command is settled.
  onA.sendParts("NOT", "device.x", 12, 0, "{\"id\":\"n1\",\"param\":{}}");
  onA.sendParts("CMD", "device.x", 12, 0, "{\"id\":\"c1\"}");
  onA.sendParts("NOT", "device.x", 12, 0, "{\"id\":\"m1\",\"param\":{}}");
  auto atB = onB.untilId("m1");
  ASSERT_TRUE(hasId(atB, "n1"));
  EXPECT_FALSE(hasId(atB, "c1"));
  for (const auto& m : atB) {
    if (m.getUniqueID() != "n1") continue;
    EXPECT_EQ(m.header.verb, VERB_NOT);
    EXPECT_EQ(m.header.src, 10000);
  }
  EXPECT_TRUE(a.process().waitForPrinted("(rule:commandTypeSupported)"));
  EXPECT_TRUE(a.printed("master->peer filter blocked [\"CMD\", \"device.x\""));

  // The other frame's notification comes back through the link; its SET does not.
  onB.sendParts("NOT", "device.y", 13, 0, "{\"id\":\"n2\",\"param\":{}}");
  onB.sendParts("SET", "device.y", 13, 0, "{\"id\":\"s2\",\"param\":{}}");
  onB.sendParts("NOT", "device.y", 13, 0, "{\"id\":\"m2\",\"param\":{}}");
  auto atA = onA.untilId("m2");
  EXPECT_TRUE(hasId(atA, "n2"));
  EXPECT_FALSE(hasId(atA, "s2"));
  EXPECT_TRUE(a.process().waitForPrinted("peer->master filter blocked [\"SET\", \"device.y\""));
}

// Whether the dispatcher lists a logged-in connection with this connID.
bool loggedIn(RawClient& client, int connID) {
  client.sendParts("GET", "system", 0, 0, "{\"id\":\"c\",\"param\":{\"objectName\":[\"connection\"]}}");
  if (!client.waitFor([](TolkInternalMessage& m) {
        return m.header.verb == VERB_RSP && m.bodyText().find("\"connection\"") != std::string_view::npos;
      })) {
    return false;
  }
  return client.last().bodyText().find("\"connID\":" + std::to_string(connID) + ",") != std::string_view::npos;
}

TEST(BushubPeers, PeerLinkGivesThePasswordTheOtherFrameAsksFor) {
  zorvix::testkit::ScratchRoot files;
  files.write("/etc/buspw", "s3cret\n");
  files.write("/etc/wrongpw", "wr0ng\n");
  std::vector<std::string> bArgs = kFast;
  bArgs.insert(bArgs.end(), {"--password-file", files.path("/etc/buspw")});
  BushubProcess b(bArgs);
  RawClient onB(b.port());
  onB.loginOk(13, "onB", "s3cret");
  onB.subscribe({"device*"});

  {
    // A wrong password: refused and logged there, and nothing crosses.
    std::vector<std::string> aArgs = withPeer(b.port());
    aArgs.insert(aArgs.end(), {"--peer-password-file", files.path("/etc/wrongpw")});
    BushubProcess a(aArgs);
    RawClient onA(a.port());
    onA.loginOk(12, "onA");
    ASSERT_TRUE(b.process().waitForPrinted("login refused for connID 10000 from 127.0.0.1")) << b.output();
    // A connection that is not logged in has nothing routed (BushubLogin).
    EXPECT_FALSE(loggedIn(onB, 10000));
  }

  // The right password: the link logs in and relays both ways.
  std::vector<std::string> aArgs = withPeer(b.port());
  aArgs.insert(aArgs.end(), {"--peer-password-file", files.path("/etc/buspw")});
  BushubProcess a(aArgs);
  RawClient onA(a.port());
  onA.loginOk(12, "onA");
  onA.subscribe({"device*"});
  ASSERT_TRUE(b.waitForSubscription(kStartupPeerName, kLastLinkPath)) << b.output();
  ASSERT_TRUE(a.waitForSubscription("onA", "device*"));
  onA.sendParts("NOT", "device.x", 12, 0, "{\"id\":\"over\",\"param\":{}}");
  ASSERT_TRUE(onB.waitFor([](TolkInternalMessage& m) { return m.getUniqueID() == "over"; }));
  EXPECT_EQ(onB.last().header.src, 10000);
  onB.sendParts("NOT", "device.y", 13, 0, "{\"id\":\"back\",\"param\":{}}");
  ASSERT_TRUE(onA.waitFor([](TolkInternalMessage& m) { return m.getUniqueID() == "back"; }));

  // Neither password is written anywhere.
  for (const std::string& text : {a.output(), b.output(), zorvix::testkit::readHostFile(a.root().path("/tmp/tlk_packets0.log")),
                                  zorvix::testkit::readHostFile(b.root().path("/tmp/tlk_packets0.log"))}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("wr0ng"), std::string::npos);
  }
}

TEST(BushubPeers, FramesLinkedBothWaysDoNotEcho) {
  BushubProcess b(kFast);
  BushubProcess a(withPeer(b.port()));
  RawClient owner(b.port());  // the web application of frame B
  owner.loginOk(490, "web");
  owner.sendParts("SET", "system.connection", 490, 0, connectionPointSet("frameA", a.port()));
  RawClient onA(a.port());
  onA.loginOk(12, "onA");
  onA.subscribe({"device*"});
  RawClient onB(b.port());
  onB.loginOk(13, "onB");
  onB.subscribe({"device*"});
  ASSERT_TRUE(b.waitForSubscription(kStartupPeerName, kLastLinkPath)) << b.output();
  // A link set over the bus logs in without a name, and subscribes to
  // "controller*" last.
  ASSERT_TRUE(a.waitForSubscription("", "controller*")) << a.output();

  for (const char* id : {"e1", "e2", "e3"}) {
    onA.sendParts("NOT", "device.z", 12, 0, std::string("{\"id\":\"") + id + "\",\"param\":{\"v\":1}}");
  }
  // Each reaches the other frame once, and never comes back: an echo from B
  // would be on B's link to A before B's closing notification.
  onA.sendParts("NOT", "device.z", 12, 0, "{\"id\":\"mA\",\"param\":{}}");
  auto atB = onB.untilId("mA");
  onB.sendParts("RSP", "device.z", 13, 0, "{\"id\":\"r1\",\"statusCode\":200}");
  onB.sendParts("NOT", "device.z", 13, 0, "{\"id\":\"mB\",\"param\":{}}");
  auto atA = onA.untilId("mB");
  size_t seenAtB = 0;
  for (const auto& m : atB) seenAtB += m.bodyText().find("\"id\":\"e") != std::string_view::npos;
  EXPECT_EQ(seenAtB, 3u);
  size_t echoesAtA = 0, answersAtA = 0;
  for (const auto& m : atA) {
    echoesAtA += m.bodyText().find("\"id\":\"e") != std::string_view::npos;
    answersAtA += m.bodyText().find("\"id\":\"r1\"") != std::string_view::npos;
  }
  EXPECT_EQ(echoesAtA, 0u);
  EXPECT_EQ(answersAtA, 1u);

  // And the frames have stopped passing it round: another round trip over
  // both links changes nothing.
  const size_t sentA = count(a.output(), "\"id\":\"e1\"");
  const size_t sentB = count(b.output(), "\"id\":\"e1\"");
  onA.sendParts("NOT", "device.z", 12, 0, "{\"id\":\"mA2\",\"param\":{}}");
  onB.untilId("mA2");
  onB.sendParts("NOT", "device.z", 13, 0, "{\"id\":\"mB2\",\"param\":{}}");
  onA.untilId("mB2");
  EXPECT_EQ(count(a.output(), "\"id\":\"e1\""), sentA);
  EXPECT_EQ(count(b.output(), "\"id\":\"e1\""), sentB);
  EXPECT_LE(sentA + sentB, 2u);
}

TEST(BushubPeers, OnlyTheFramesOwnersChangeThePeerList) {
  BushubProcess a(kFast);
  zorvix::testkit::makeDirs(a.root().path("/zelk/etc"));
  RawClient stranger(a.port());
  stranger.loginOk(12, "stranger");
  RawClient relay(a.port());  // a peer link from another frame, claiming to be the web application
  relay.loginOk(10000, "peer");
  RawClient owner(a.port());
  owner.loginOk(490, "web");

  for (RawClient* client : {&stranger, &relay}) {
    client->sendParts("SET", "system.connection", 490, 0, connectionPointSet("u1", 1));
    ASSERT_TRUE(client->waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_RSP; }));
    EXPECT_TRUE(isRsp(client->last(), 403));
  }
  EXPECT_EQ(peerList(owner).find("\"uniqueID\":\"u1\""), std::string::npos);
  EXPECT_FALSE(a.root().exists("/zelk/etc/ZorvixNodeConnectionPointManager.json"));

  owner.sendParts("SET", "system.connection", 490, 0, connectionPointSet("u1", 1));
  EXPECT_TRUE(waitUntil([&] { return peerList(owner).find("\"uniqueID\":\"u1\"") != std::string::npos; }, kWait));
  EXPECT_TRUE(a.root().exists("/zelk/etc/ZorvixNodeConnectionPointManager.json"));

  const std::string del = "{\"id\":\"del\",\"objectName\":[\"connectionPoint.u1\"]}";
  stranger.sendParts("DEL", "system.connection", 12, 0, del);
  ASSERT_TRUE(stranger.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_RSP; }));
  EXPECT_TRUE(isRsp(stranger.last(), 403));
  EXPECT_NE(peerList(owner).find("\"uniqueID\":\"u1\""), std::string::npos);
  owner.sendParts("DEL", "system.connection", 490, 0, del);
  EXPECT_TRUE(waitUntil([&] { return peerList(owner).find("\"uniqueID\":\"u1\"") == std::string::npos; }, kWait));

  // Subscriptions and logins of ordinary clients are not the peer list's business.
  stranger.subscribe({"route"});
}

}  // namespace
