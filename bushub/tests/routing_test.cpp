// The dispatcher as a process: login, delivery by subscription and
// destination, the requests it answers itself, and the bypass lists.
#include <gtest/gtest.h>

#include "common/testing/BusTestKit.h"

using namespace bustest;

namespace {

// Number of messages on `path` that `c` received before `sender`'s marker
// (c subscribes to kMarkerPath).
int countOn(RawClient& c, const std::string& path, RawClient& sender) { return c.countUntilMarker(sender, path); }

// The same for what `c` sent itself: everything queued for it before the
// ACK of its keepalive.
int countOwn(RawClient& c, const std::string& path) {
  // A marker would not do here, since a sender never gets its own messages back; the ACK does
  // return to the client that sent the keepalive.
  const std::string id = c.newId("ka");
  c.sendParts("SET", "", c.connID(), 0, "{\"id\":\"" + id + "\"}");
  int n = 0;
  while (auto m = c.next()) {
    // Any ACK ends the count, as its id is not compared. An ACK still outstanding from an earlier
    // request would end it too soon.
    if (m->header.verb == VERB_ACK) return n;
    if (m->header.path == path) ++n;
  }
  // Reached when next() runs out of messages without an ACK; the failure is recorded and the
  // partial count returned.
  ADD_FAILURE() << "no ACK to the keepalive";
  return n;
}

}  // namespace

TEST(BushubLogin, AnythingBeforeLoginIsRefusedWith403AndNotRouted) {
  BushubProcess hub;
  // Subscribed before the stranger sends, so a SET that was wrongly routed would show up in this
  // queue.
  RawClient listener(hub.port());
  listener.loginOk(20, "listener");
  listener.subscribe({"route"});

  RawClient stranger(hub.port());
  stranger.sendParts("SET", "route", 21, 0);
  ASSERT_TRUE(stranger.waitFor([](TolkInternalMessage& m) { return isRsp(m, 403); }));
  EXPECT_EQ(stranger.last().header.path, "route");
  // The refusal was made when the SET was handled: had it been routed, it
  // would be in the listener's queue already. A logged-in client's route
  // SET after it shows where the listener's queue stands.
  RawClient member(hub.port());
  member.loginOk(22, "member");
  member.sendParts("SET", "route", 22, 0, "{\"id\":\"after\"}");
  const auto before = listener.untilId("after");
  // Holds what reached the listener ahead of "after"; the stranger's SET would be in it had it
  // been routed.
  EXPECT_TRUE(before.empty());

  // A login without connID is answered 400 and leaves the client logged out.
  stranger.sendParts("SET", "system.connection", 0, 0, R"({"id":"l","param":{"login":{"name":"x"}}})");
  ASSERT_TRUE(stranger.waitFor([](TolkInternalMessage& m) { return isRsp(m, 400); }));
  EXPECT_NE(stranger.last().bodyText().find("Error - login must include connID"), std::string_view::npos);
  // The same SET as before is sent again: another 403 shows that the failed login did not let the
  // client in.
  stranger.sendParts("SET", "route", 21, 0);
  ASSERT_TRUE(stranger.waitFor([](TolkInternalMessage& m) { return isRsp(m, 403); }));
}

TEST(BushubLogin, LoginIsAnnouncedOnSystemAndDevice) {
  BushubProcess hub;
  RawClient watcher(hub.port());
  watcher.loginOk(20, "watcher");
  // Subscribed before the newcomer connects, since the announcements go to those subscribed at the
  // time.
  watcher.subscribe({"system", "device"});
  RawClient newcomer(hub.port());
  newcomer.loginOk(21, "newcomer");
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.header.path == "system" &&
           m.bodyText().find("\"name\":\"newcomer\",\"connID\":21,\"connected\":true") != std::string_view::npos;
  }));
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.header.path == "device" &&
           m.bodyText().find("serverConnectionPoint") != std::string_view::npos &&
           m.bodyText().find("\"type\":\"TLKNative\"") != std::string_view::npos;
  }));
  // Closing is announced on both paths as well: "system" reports the connection as not connected,
  // and "device" carries a paramDelete.
  newcomer.close();
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.path == "system" && m.bodyText().find("\"connected\":false") != std::string_view::npos;
  }));
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.path == "device" && m.bodyText().find("\"paramDelete\"") != std::string_view::npos;
  }));
}

TEST(BushubLogin, ConnectionJsonHoldsTheLoginsInterfacesAndThePeersPhy) {
  BushubProcess hub;
  RawClient watcher(hub.port());
  watcher.loginOk(20, "watcher");
  watcher.subscribe({"system", "device"});
  RawClient newcomer(hub.port());
  // Interfaces without a text name or without a version are dropped; a
  // version that is not a number counts as 0.
  newcomer.sendParts("SET", "system.connection", 22, 0,
                     R"({"id":"login","param":{"login":{"name":"iface","connID":22,"version":1},"interface":[)"
                     R"({"name":"ConnectionPointManager","version":1.5,"details":{"type":"router"}},)"
                     R"({"name":"plain","version":2},{"name":7,"version":1},{"name":"noVersion"},"text",)"
                     R"({"name":"textVersion","version":"3"}]}})");
  ASSERT_TRUE(newcomer.waitFor([](TolkInternalMessage& m) { return isRsp(m, 200); }));
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.header.path == "system" &&
           m.bodyText().find("\"name\":\"iface\"") != std::string_view::npos;
  }));
  // Matching the whole list as one piece proves that nothing else stands between or after the
  // three entries, that they keep the order they were sent in, and that the text version "3" has
  // become 0.
  EXPECT_NE(watcher.last().bodyText().find(
                R"("connection":{"name":"iface","connID":22,"connected":true,"interface":[)"
                R"({"name":"ConnectionPointManager","version":1.5,"details":{"type":"router"}},)"
                R"({"name":"plain","version":2},{"name":"textVersion","version":0}]})"),
            std::string_view::npos)
      << watcher.last().bodyText();
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.header.path == "device" &&
           m.bodyText().find("\"name\":\"iface\"") != std::string_view::npos;
  }));
  // Copied into a string because two searches follow. They leave out the uniqueID value between
  // them and the showInUI value at the end, which this test does not fix.
  const std::string point(watcher.last().bodyText());
  EXPECT_NE(point.find(R"({"serverConnectionPoint":[{"type":"TLKNative","name":"iface","uniqueID":")"),
            std::string::npos)
      << point;
  EXPECT_NE(point.find(R"(","phy":[{"type":"tcp","ipAddress":"127.0.0.1","port":0,"server":false}],)"
                       R"("enabled":true,"connected":true,"showInUI":)"),
            std::string::npos)
      << point;
}

// Sends one SET per table row and counts the copies each of four receivers gets before a marker
// from the same sender. A receiver needs both a matching subscription and a suitable destination,
// unless it asked for receiveAll, which lifts the destination check but not the path check.
TEST(BushubRouting, DeliveryFollowsSubscriptionsAndDestinations) {
  BushubProcess hub;
  RawClient sender(hub.port());
  sender.loginOk(30, "sender");
  RawClient exact(hub.port());     // "route" only
  exact.loginOk(31, "exact");
  exact.subscribe({"route", kMarkerPath});
  RawClient prefix(hub.port());    // "device*"
  prefix.loginOk(32, "prefix");
  prefix.subscribe({"device*", kMarkerPath});
  RawClient star(hub.port());      // "*" covers nothing
  star.loginOk(33, "star");
  star.subscribe({"*", kMarkerPath});
  RawClient all(hub.port());       // "route" with receiveAll
  all.loginOk(34, "all");
  all.subscribe({"route"}, true);
  // Subscribed to in a call of its own, so that receiveAll is asked for with "route" only.
  all.subscribe({kMarkerPath});

  // One message and the number of copies each receiver should count.
  struct Case {
    std::string path;
    int dst;
    int exact, prefix, star, all;
  };
  // With "route" to 31, exact gets it as the addressee and all through receiveAll; with 99 only
  // all is left. "device*" covers "device" itself and whatever begins with it, while "devic" is
  // too short.
  const std::vector<Case> cases = {
      {"route", 0, 1, 0, 0, 1},
      {"route", 31, 1, 0, 0, 1},   // addressed to exact
      {"route", 99, 0, 0, 0, 1},   // addressed to someone else: receiveAll only
      {"routes", 0, 0, 0, 0, 0},
      {"device", 0, 0, 1, 0, 0},
      {"device.x", 0, 0, 1, 0, 0},
      {"devicefoo", 0, 0, 1, 0, 0},
      {"devic", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " to " + std::to_string(c.dst));
    sender.sendParts("SET", c.path, 30, c.dst);
    // The marker follows the SET on the sender's connection, so once it arrives a missing copy is
    // really missing and not just late.
    EXPECT_EQ(countOn(exact, c.path, sender), c.exact);
    EXPECT_EQ(countOn(prefix, c.path, sender), c.prefix);
    EXPECT_EQ(countOn(star, c.path, sender), c.star);
    EXPECT_EQ(countOn(all, c.path, sender), c.all);
  }
  // The sender never gets its own message back.
  exact.sendParts("SET", "route", 31, 0);
  EXPECT_EQ(countOwn(exact, "route"), 0);
  // The marker must now come from exact, because that is the connection the SET was sent on.
  EXPECT_EQ(countOn(all, "route", exact), 1);
  // On a failure the dispatcher's own output is added to the report, as the counts alone do not
  // show why.
  if (HasFailure()) ADD_FAILURE() << hub.output();
}

// Checks how overlapping subscriptions of one client combine and how they are removed. "route*"
// widens the existing "route", and "device.x" is dropped because "device*" already covers it.
TEST(BushubRouting, SubscriptionMergeAndDeleteAnswers) {
  BushubProcess hub;
  RawClient c(hub.port());
  c.loginOk(40, "merger");
  c.subscribe({"route"});
  c.subscribe({"route*"});
  c.subscribe({"device*"});
  c.subscribe({"device.x"});
  c.subscribe({kMarkerPath});
  RawClient sender(hub.port());
  sender.loginOk(41, "s");
  sender.sendParts("SET", "routes", 41, 0);
  // One copy: "routes" is reached only through the widened entry, and the merge leaves no second
  // entry to deliver it twice.
  EXPECT_EQ(countOn(c, "routes", sender), 1);

  // DEL by the path without "*": "device*" finds nothing, "device" removes it.
  c.sendParts("DEL", "system.connection", 40, 0, R"({"id":"d","param":{"subscribeList":["device*"]}})");
  ASSERT_TRUE(c.waitFor([](TolkInternalMessage& m) { return isRsp(m, 200); }));
  sender.sendParts("SET", "device.y", 41, 0);
  // Still delivered, so the 200 just received does not mean that a subscription was removed.
  EXPECT_EQ(countOn(c, "device.y", sender), 1);
  c.sendParts("DEL", "system.connection", 40, 0, R"({"id":"d","param":{"subscribeList":["device"]}})");
  ASSERT_TRUE(c.waitFor([](TolkInternalMessage& m) { return isRsp(m, 200); }));
  sender.sendParts("SET", "device.y", 41, 0);
  EXPECT_EQ(countOn(c, "device.y", sender), 0);

  const std::string out = hub.output();
  EXPECT_NE(out.find("Modified Existingsubscription to: route"), std::string::npos);
  EXPECT_NE(out.find("Skipped Duplicatesubscription to: device"), std::string::npos);
}

TEST(BushubRouting, KeepaliveGetsBareAckAndIsNeitherLoggedNorRouted) {
  BushubProcess hub;
  RawClient c(hub.port());
  c.loginOk(50, "alive");
  RawClient all(hub.port());
  all.loginOk(51, "spy");
  // A keepalive is a SET with an empty path, so the spy subscribes to that path with receiveAll to
  // catch one that gets routed.
  all.subscribe({""}, true);
  all.subscribe({kMarkerPath});
  c.sendParts("SET", "", 50, 0, R"({"id":"ka-1"})");
  ASSERT_TRUE(c.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK; }));
  EXPECT_EQ(c.last().header.path, "");
  // The ACK has neither path nor body, unlike the one for a timed message, which names the
  // message's id.
  EXPECT_TRUE(c.last().bodyText().empty());
  EXPECT_TRUE(all.untilMarker(c).empty());
  // The marker is logged; the keepalive before it would be logged before it.
  const std::string log = hub.root().path("/tmp/tlk_packets0.log");
  // Waiting for the marker first gives the absence check below its meaning; an empty log would
  // pass it too.
  ASSERT_TRUE(waitUntil([&] { return readHostFile(log).find("\"marker-") != std::string::npos; }, kWait));
  EXPECT_EQ(readHostFile(log).find("ka-1"), std::string::npos);
}

TEST(BushubRouting, DispatcherAnswersItsOwnRequests) {
  BushubProcess hub;
  RawClient asker(hub.port());
  asker.loginOk(60, "asker");
  RawClient other(hub.port());
  other.loginOk(61, "other");
  other.subscribe({"system", "device", kMarkerPath});
  // Empties the queue of anything that came in while the clients were logging in, such as
  // announcements on "system" and "device", so that the counts below start from zero.
  other.untilMarker(asker);

  // "connection" is answered here and the GET goes nowhere else.
  asker.sendParts("GET", "system", 60, 0, R"({"id":"g1","param":{"objectName":["connection","frameName"]}})");
  ASSERT_TRUE(asker.waitForRsp("g1", 200));
  EXPECT_NE(asker.last().bodyText().find("\"name\":\"other\""), std::string_view::npos);
  EXPECT_EQ(countOn(other, "system", asker), 0);
  // Without a name the dispatcher knows, it is routed.
  asker.sendParts("GET", "system", 60, 0, R"({"id":"g2","param":{"objectName":["frameName"]}})");
  // The count includes only messages since the last marker, so the 1 is g2 alone.
  EXPECT_EQ(countOn(other, "system", asker), 1);

  // serverConnectionPoint: answered and routed as well; not when a
  // non-string item comes first.
  asker.sendParts("GET", "device", 60, 0, R"({"id":"g3","objectName":["serverConnectionPoint"]})");
  // Reading the answer to g3 here takes it out of the queue, which the count of zero after g4
  // relies on.
  ASSERT_TRUE(asker.waitForRsp("g3", 200));
  EXPECT_NE(asker.last().bodyText().find("serverConnectionPoint"), std::string_view::npos);
  EXPECT_EQ(countOn(other, "device", asker), 1);
  // The leading number keeps the dispatcher from answering, but the GET is still routed to the
  // subscribers of "device".
  asker.sendParts("GET", "device", 60, 0, R"({"id":"g4","objectName":[1,"serverConnectionPoint"]})");
  EXPECT_EQ(countOn(other, "device", asker), 1);
  EXPECT_EQ(countOwn(asker, "device"), 0);  // no answer to g4

  // A rename alone is answered 400.
  asker.sendParts("SET", "system.connection", 60, 0, R"({"id":"n","param":{"name":"renamed"}})");
  ASSERT_TRUE(asker.waitForRsp("n", 400));
  asker.sendParts("GET", "system", 60, 0, R"({"id":"g5","param":{"objectName":["connection"]}})");
  ASSERT_TRUE(asker.waitForRsp("g5", 200));
  EXPECT_NE(asker.last().bodyText().find("\"name\":\"renamed\""), std::string_view::npos);
}

// Shows which source number a receiver sees. An ordinary client's claim is replaced by the connID
// it logged in with, so 100 arrives as 70, while the link logged in as 10000 passes 490 on
// unchanged.
TEST(BushubRouting, SourceConnIdIsTheSendersOwnExceptOnPeerLinks) {
  BushubProcess hub;
  RawClient liar(hub.port());
  liar.loginOk(70, "liar");
  RawClient peer(hub.port());
  peer.loginOk(10000, "peer");
  RawClient rx(hub.port());
  rx.loginOk(71, "rx");
  rx.subscribe({"route"});

  liar.sendParts("SET", "route", 100, 0);
  ASSERT_TRUE(rx.waitFor([](TolkInternalMessage& m) { return m.header.path == "route"; }));
  EXPECT_EQ(rx.last().header.src, 70);
  // A peer link relays other frames' traffic with its source intact.
  peer.sendParts("SET", "route", 490, 0);
  ASSERT_TRUE(rx.waitFor([](TolkInternalMessage& m) { return m.header.path == "route"; }));
  EXPECT_EQ(rx.last().header.src, 490);
}

// One set of command-line options and the deliveries it should cause.
struct BypassCase {
  const char* name;
  std::vector<std::string> args;
  // Whether connID 5 / 6 receive a SET "nowhere" and a NOT "nowhere" from 9.
  bool set5, set6, not5, not6;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BypassCase& c, std::ostream* os) { *os << c.name; }

class BushubBypass : public ::testing::TestWithParam<BypassCase> {};

// Starts a dispatcher with the case's options and sends a SET and a NOT to a path nobody
// subscribes to. Five and six subscribe to the marker path only, so a copy of "nowhere" can reach
// them through the options alone.
TEST_P(BushubBypass, ListsOverrideSubscriptions) {
  const BypassCase& c = GetParam();
  BushubProcess hub(c.args);
  RawClient five(hub.port());
  five.loginOk(5, "five");
  five.subscribe({kMarkerPath});
  RawClient six(hub.port());
  six.loginOk(6, "six");
  six.subscribe({kMarkerPath});
  RawClient sender(hub.port());
  sender.loginOk(9, "sender");
  sender.sendParts("SET", "nowhere", 9, 0);
  EXPECT_EQ(countOn(five, "nowhere", sender), c.set5 ? 1 : 0);
  EXPECT_EQ(countOn(six, "nowhere", sender), c.set6 ? 1 : 0);
  // Sent after the SET has been counted at both receivers, so the two verbs cannot be mixed up.
  sender.sendParts("NOT", "nowhere", 9, 0);
  EXPECT_EQ(countOn(five, "nowhere", sender), c.not5 ? 1 : 0);
  EXPECT_EQ(countOn(six, "nowhere", sender), c.not6 ? 1 : 0);
  // The sender never gets its own message, bypass or not.
  EXPECT_EQ(countOwn(sender, "nowhere"), 0);
}

// A lone 0 stands for every connID, but in "0,5" it is an ordinary id and only 5 is served. The -b
// list applies to both verbs and -n to notifications only. A second -b replaces the first instead
// of adding to it, so "5" and then "6" leaves 6 alone.
INSTANTIATE_TEST_SUITE_P(
    Options, BushubBypass,
    ::testing::Values(BypassCase{"WildcardAlone", {"-b", "0"}, true, true, true, true},
                      BypassCase{"WildcardInAListIsAnId", {"-b", "0,5"}, true, false, true, false},
                      BypassCase{"NoNumbers", {"-b", "x"}, false, false, false, false},
                      BypassCase{"NotificationsOnly", {"-n", "6"}, false, false, false, true},
                      BypassCase{"LaterListReplacesEarlier", {"-b", "5", "-b", "6"}, false, true, false, true}),
    [](const ::testing::TestParamInfo<BypassCase>& info) { return std::string(info.param.name); });

TEST(BushubRouting, TimedMessageIsAcknowledged) {
  BushubProcess hub;
  RawClient c(hub.port());
  c.loginOk(80, "timer");
  // The last header field is a time relative to now instead of an absolute one. The ACK comes when
  // the message is accepted, so the test does not wait for the delivery.
  c.sendText("[\"SET\", \"route\", 80, 0, \"+00:00:10\"]\n{\"id\":\"timed\"}");
  ASSERT_TRUE(c.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK; }));
  EXPECT_NE(c.last().bodyText().find("timed"), std::string_view::npos);
}
