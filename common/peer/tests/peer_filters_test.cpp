// The filters of the peer links and the relay memory, without sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/ITolkaMessageForwarder.h"
#include "common/peer/DispatcherPeerClient.h"
#include "common/peer/PeerRelayHistory.h"
#include "common/peer/ZorvixNodeConnectionPointManager.h"
#include "common/peer/ZorvixRouterPeerConnection.h"
#include "common/peer/ZorvixRouterPeerManager.h"
#include "common/testing/BusMessages.h"
#include "platform/testing/ScratchRoot.h"

using namespace std::chrono_literals;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

using zorvix::testkit::receivedMessage;

TolkInternalMessage msg(const char* verb, const char* path, int src, int dst, const std::string& body) {
  return receivedMessage(verb, path, src, dst, body);
}

// Also notes which peer each message was relayed from.
class Recorder : public zorvix::testkit::RecordingForwarder {
 public:
  std::vector<const void*> origins;

 protected:
  // The origin has to be read while the forward is still running, because it is null again once
  // handlePacket has returned.
  void noted(TolkInternalMessage&) override { origins.push_back(PeerRelayOrigin::current()); }
};

struct Case {
  const char* verb;
  const char* path;
  int src;
  int dst;
  const char* body;
  const char* rule;  // "" when it passes
};

// Makes a verdict comparable with one string, so a table row can expect a pass ("") or a named
// rule through the same check.
std::string ruleOf(const FilterVerdict& v) { return v.pass ? "" : v.rule; }

// The two default filters differ by direction. Coming in from a peer, RSP, NOT, ACK and NAK pass
// while GET, SET and CMD are blocked; going out, GET, SET, DEL and UPDATE pass as well, and the
// CMD family is held back.
TEST(PeerFilters, DefaultFiltersPassAnswersAndHoldBackCommands) {
  DispatcherPeerClient peer;
  // No forwarder is needed, since the filters are called directly and nothing is routed.
  ZorvixNodeConnectionPointManager manager("/zelk/etc/peers", nullptr);
  const Case cases[] = {
      {"RSP", "x", 1, 0, "{}", ""},  {"NOT", "x", 1, 0, "{}", ""}, {"ACK", "x", 1, 0, "{}", ""},
      {"NAK", "x", 1, 0, "{}", ""},  {"GET", "x", 1, 0, "{}", "commandTypeSupported"},
      {"SET", "x", 1, 0, "{}", "commandTypeSupported"}, {"CMD", "x", 1, 0, "{}", "commandTypeSupported"},
  };
  for (const Case& c : cases) {
    auto m = msg(c.verb, c.path, c.src, c.dst, c.body);
    EXPECT_EQ(ruleOf(peer.peerFilter(m)), c.rule) << c.verb;
  }
  const Case master[] = {
      {"GET", "x", 1, 0, "{}", ""},    {"SET", "x", 1, 0, "{}", ""},    {"DEL", "x", 1, 0, "{}", ""},
      {"UPDATE", "x", 1, 0, "{}", ""}, {"RSP", "x", 1, 0, "{}", ""},    {"CMD", "route", 1, 0, "{}", "commandTypeSupported"},
      {"CMDRSP", "x", 1, 0, "{}", "commandTypeSupported"}, {"CMDNOT", "x", 1, 0, "{}", "commandTypeSupported"},
  };
  for (const Case& c : master) {
    auto m = msg(c.verb, c.path, c.src, c.dst, c.body);
    EXPECT_EQ(ruleOf(manager.masterFilter(peer, m)), c.rule) << c.verb;
  }
}

TEST(PeerFilters, RemoteFrameRulesOfPeerlinkd) {
  ZorvixRouterPeerConnection link("127.0.0.2", 1, "remote");
  // The source is checked before the path: 3 is refused on "route", where 100 passes. CMD from 490
  // passes although the default peerFilter blocks that verb, because the override does not call
  // the base filter. The two device RSP rows differ only in the key under param.
  const Case fromRemote[] = {
      {"NOT", "route", 3, 0, "{}", "reqIDSupported"},
      {"NOT", "route", 100, 0, "{}", ""},
      {"CMD", "route", 490, 0, "{}", ""},
      {"SET", "device", 100, 0, "{}", "isConnectionPointConfig"},
      {"GET", "device", 100, 0, "{}", "isConnectionPointConfig"},
      {"RSP", "device", 100, 0, "{\"param\":{\"deviceInfo\":{}}}", "isDeviceInfoRSP"},
      {"RSP", "device", 100, 0, "{\"param\":{\"other\":{}}}", ""},
      {"SET", "system", 100, 0, "{}", "isSystemSETMessage"},
      {"GET", "system", 100, 0, "{}", ""},
  };
  for (const Case& c : fromRemote) {
    auto m = msg(c.verb, c.path, c.src, c.dst, c.body);
    EXPECT_EQ(ruleOf(link.peerFilter(m)), c.rule) << c.verb << " " << c.path << " " << c.src;
  }

  ZorvixRouterPeerManager manager("zorvixInterfacePeer", nullptr);
  // Rows come in near pairs that differ in one value: the objectName of a device GET, or
  // destination 100 against 101 for "system". The CMD row passes here while the base manager
  // blocks CMD on "route", so the override replaces the base rules and does not add to them.
  const Case toRemote[] = {
      {"NOT", "device", 100, 0, "{}", "isConnectionPointConfig"},
      {"GET", "device", 100, 0, "{\"objectName\":[\"deviceInfo\"]}", "isDeviceInfoGET"},
      {"GET", "device", 100, 0, "{\"objectName\":[\"other\"]}", ""},
      {"SET", "system", 490, 100, "{\"param\":{}}", ""},
      {"SET", "system", 490, 101, "{\"param\":{}}", "isSystemMessage"},
      {"CMD", "route", 12, 0, "{}", ""},
  };
  for (const Case& c : toRemote) {
    auto m = msg(c.verb, c.path, c.src, c.dst, c.body);
    EXPECT_EQ(ruleOf(manager.masterFilter(link, m)), c.rule) << c.verb << " " << c.path << " " << c.dst;
  }
}

TEST(PeerFilters, DatabaseAnswersGoOnlyToThePeerThatAsked) {
  Recorder local;
  ZorvixRouterPeerManager manager("zorvixInterfacePeer", &local);
  ZorvixRouterPeerConnection asker("127.0.0.2", 1, "a");
  ZorvixRouterPeerConnection other("127.0.0.3", 1, "b");
  // Only this link handles a packet in the test, so only it needs a forwarder.
  asker.setForwarder(&local);

  auto request = msg("GET", "db", 100, 0, "{\"id\":\"x.42\",\"objectName\":[\"logicalSources\"]}");
  // Handling the db GET does two things: the request is handed to the forwarder, and the link
  // keeps "42", the part of "x.42" after the dot, for masterFilter to compare later.
  EXPECT_EQ(asker.handlePacket(request), 0);
  EXPECT_EQ(local.ids(), std::vector<std::string>{"x.42"});
  EXPECT_EQ(asker.getDbRequestSuffix(), "42");

  // The prefix differs from the request's ("y" against "x") because only the part after the dot
  // counts. The id stands after a nested param, so the reader has to step over the inner array to
  // reach it.
  auto mine = msg("RSP", "db", 100, 0, "{\"param\":{\"big\":[1,2,3]},\"id\":\"y.42\"}");
  auto theirs = msg("RSP", "db", 100, 0, "{\"id\":\"y.43\",\"param\":{}}");
  auto plain = msg("RSP", "db", 100, 0, "{\"id\":\"nodot\"}");
  EXPECT_EQ(ruleOf(manager.masterFilter(asker, mine)), "");
  EXPECT_EQ(ruleOf(manager.masterFilter(asker, theirs)), "isDatabaseRSPForMe");
  EXPECT_EQ(ruleOf(manager.masterFilter(asker, plain)), "");
  // This link has never asked for anything, so its suffix is empty and the rule does not apply:
  // both answers pass, including "y.43".
  EXPECT_EQ(ruleOf(manager.masterFilter(other, mine)), "");
  EXPECT_EQ(ruleOf(manager.masterFilter(other, theirs)), "");

  std::string id;
  EXPECT_TRUE(ZorvixRouterPeerManager::readTopLevelId("{\"a\":{\"id\":\"inner\"},\"id\":\"outer\"}", id));
  EXPECT_EQ(id, "outer");
  // This id sits at depth 3, inside an object in an array in the outer object, so it is not taken.
  EXPECT_FALSE(ZorvixRouterPeerManager::readTopLevelId("{\"a\":[{\"id\":\"x\"}]}", id));
  // The text breaks off after the key: the handler expects the id but no string follows, so
  // nothing is found.
  EXPECT_FALSE(ZorvixRouterPeerManager::readTopLevelId("{\"id\":", id));
}

TEST(PeerRelayHistory, OnceInOnceOutBoundedAndForgetful) {
  // Small limits keep the test short: 3 entries and a memory of 100 ms.
  PeerRelayHistory history(3, 100ms);
  auto a = msg("NOT", "device.x", 5, 0, "{\"id\":\"1@a\",\"v\":1}");
  // The same message relayed by another frame carries that frame's source
  // and may come back re-printed: it is still the same message.
  auto aBack = msg("NOT", "device.x", 10000, 0, "{ \"id\": \"1@a\", \"v\": 1 }");
  // Both answers carry the id of the NOT they reply to, and they differ from each other in source
  // and status code. An id alone therefore cannot identify a message.
  auto answer = msg("RSP", "device.x", 7, 0, "{\"id\":\"1@a\",\"statusCode\":200}");
  auto otherAnswer = msg("RSP", "device.x", 8, 0, "{\"id\":\"1@a\",\"statusCode\":404}");

  // Marking a message on its way out also closes the way in, so admit(aBack) is refused below. The
  // reverse does not hold: the answer is admitted first and can still be marked once.
  EXPECT_TRUE(history.markRelayed(a));
  EXPECT_FALSE(history.markRelayed(a));
  EXPECT_FALSE(history.admit(aBack));
  // Answers to it are other messages, each its own.
  EXPECT_TRUE(history.admit(answer));
  EXPECT_TRUE(history.markRelayed(answer));  // taken in once, passed on once
  EXPECT_FALSE(history.markRelayed(answer));
  EXPECT_TRUE(history.admit(otherAnswer));

  // Ten different ids go into a history that holds three, so older ones have to make room.
  for (int i = 0; i < 10; ++i) {
    auto m = msg("NOT", "n", 1, 0, "{\"id\":\"" + std::to_string(i) + "\"}");
    history.admit(m);
  }
  EXPECT_LE(history.size(), 3u);
  auto again = msg("NOT", "n", 1, 0, "{\"id\":\"9\"}");
  // The newest entry must survive the overflow. This check has to come within 100 ms of the loop's
  // last admit, or "9" would already be forgotten and admitted again.
  EXPECT_FALSE(history.admit(again));
  // 150 ms is longer than the 100 ms memory, so the same message then counts as new.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(history.admit(again));
}

TEST(PeerLinks, PeerHandsOnMarkedWithItselfAndDropsWhatCameRound) {
  Recorder local;
  // Declared before the peer, which is given its address, so that it is destroyed after the peer.
  PeerRelayHistory history;
  DispatcherPeerClient peer("127.0.0.2", 1, "p");
  peer.setForwarder(&local);
  peer.setHistory(&history);
  auto note = msg("NOT", "device.q", 100, 0, "{\"id\":\"q1\"}");
  EXPECT_EQ(peer.handlePacket(note), 0);
  ASSERT_EQ(local.origins.size(), 1u);
  // The origin is the address of the link itself, which lets the routing side tell which link to
  // leave out.
  EXPECT_EQ(local.origins[0], static_cast<const void*>(&peer));
  EXPECT_EQ(PeerRelayOrigin::current(), nullptr);
  auto again = msg("NOT", "device.q", 100, 0, "{\"id\":\"q1\"}");
  // The second packet has the same id and content, so the history refuses it: handlePacket gives
  // -1 and the forwarder still holds one message.
  EXPECT_EQ(peer.handlePacket(again), -1);
  EXPECT_EQ(local.ids().size(), 1u);
}

// A peer link that records what it is offered instead of sending it.
class RecordingPeer : public DispatcherPeerClient {
 public:
  // The name also serves as uniqueID, which keeps the three links distinct in the manager's list
  // and lets the test build ids such as "from-a".
  explicit RecordingPeer(const std::string& name) : DispatcherPeerClient("127.0.0.2", 1, name) { setUniqueID(name); }
  int sendMessage(TolkInternalMessage& message) override {
    // Notes the id in order of arrival, so a test can check both which messages were offered and
    // their sequence. The 0 counts as sent in forwardMasterToPeers, which returns 3 for three such
    // links.
    offered.push_back(message.getUniqueID());
    return 0;
  }
  std::vector<std::string> offered;
};

// The dispatcher's side: what a peer hands in is routed here and then
// offered to the peer links, on the peer's own thread.
class RelayToPeers : public ITolkaMessageForwarder {
 public:
  ZorvixNodeConnectionPointManager* manager = nullptr;
  // Runs inside the peer's handlePacket, while the origin is still set; a call made after
  // handlePacket returned would offer the message to the sending link too.
  int forward(TolkInternalMessage& message) override { return manager->forwardMasterToPeers(message); }
};

TEST(PeerLinks, ARelayedMessageIsOfferedToEveryLinkButTheOneItCameFrom) {
  RelayToPeers relay;
  ZorvixNodeConnectionPointManager manager("/zelk/etc/peers", &relay);
  // Manager and relay need each other: the manager takes the relay in its constructor, so the
  // relay gets its pointer afterwards. It must be set before the first handlePacket, because
  // forward uses it unchecked.
  relay.manager = &manager;
  // Keeps the derived type next to the manager's own shared pointers, so that offered can be read
  // at the end.
  std::vector<std::shared_ptr<RecordingPeer>> peers;
  for (const char* name : {"a", "b", "c"}) {
    peers.push_back(std::make_shared<RecordingPeer>(name));
    peers.back()->setForwarder(&relay);
    manager.addPeer(peers.back());
  }
  // Without relay memory on the links, as a far frame that keeps none.
  for (size_t from = 0; from < peers.size(); ++from) {
    const std::string id = "from-" + peers[from]->getUniqueID();
    auto note = msg("NOT", "device.q", 100, 0, "{\"id\":\"" + id + "\"}");
    ASSERT_EQ(peers[from]->handlePacket(note), 0);
  }
  // A message of this frame's own goes to every link, the marker that the
  // ones above were offered before it.
  auto local = msg("NOT", "device.q", 12, 0, "{\"id\":\"local\"}");
  // Called outside any handlePacket, so there is no origin to leave out and all three links count.
  EXPECT_EQ(manager.forwardMasterToPeers(local), 3);
  EXPECT_EQ(peers[0]->offered, (std::vector<std::string>{"from-b", "from-c", "local"}));
  EXPECT_EQ(peers[1]->offered, (std::vector<std::string>{"from-a", "from-c", "local"}));
  EXPECT_EQ(peers[2]->offered, (std::vector<std::string>{"from-a", "from-b", "local"}));
}

// The rows show the order of the loader's checks: type, phy, a usable phy entry, name, uniqueID.
// The first row lacks a name and uniqueID too, yet the type is what gets reported.
TEST(PeerLinks, LoadingAPeerNamesTheFirstMissingPiece) {
  LogCapture log;
  struct {
    const char* json;
    const char* line;
  } cases[] = {
      {R"({"phy":[]})", "type not specified"},
      {R"({"type":"Zorvix Peer"})", "phy not specified"},
      {R"({"type":"Zorvix Peer","phy":[{"type":"serial","port":"/dev/ttyS1"}]})", "no valid phy found"},
      {R"({"type":"Zorvix Peer","phy":[{"type":"tcp","ipAddress":"10.0.0.1","port":15000}]})", "name not specified"},
      {R"({"type":"Zorvix Peer","name":"n","phy":[{"type":"tcp","ipAddress":"10.0.0.1","port":15000}]})",
       "uniqueID not specified"},
  };
  for (const auto& c : cases) {
    // A fresh peer for each row, so nothing loaded from an earlier one can fill a gap. The log
    // capture is shared, which works because each expected line is different.
    DispatcherPeerClient peer;
    CJSONPtr json = parseCJSONPtr(c.json);
    EXPECT_EQ(peer.loadFromJSON(json.get()), -1) << c.json;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }
  DispatcherPeerClient peer;
  CJSONPtr json = parseCJSONPtr(
      R"({"type":"Zorvix Peer","name":"n","uniqueID":"u","phy":[{"type":"tcp","ipAddress":"10.0.0.1","port":15000},)"
      R"({"type":"udp","ipAddress":"10.0.0.3","port":9},{"type":"tcp","ipAddress":"10.0.0.2","port":15001}]})");
  ASSERT_EQ(peer.loadFromJSON(json.get()), 0);
  EXPECT_EQ(peer.getHost(), "10.0.0.2");
  EXPECT_EQ(peer.getPort(), 15001);
  const std::string written = jsonToString(CJSONPtr(peer.toJSON()));
  // The input has no "enabled", so true is the default.
  EXPECT_NE(written.find("\"enabled\":true"), std::string::npos);
  EXPECT_NE(written.find("\"connected\":false"), std::string::npos);
  // Entries of other types are not kept on loading, so writing the peer back drops them.
  EXPECT_EQ(written.find("udp"), std::string::npos);
}

TEST(PeerLinks, ManagerListFollowsSetAndDel) {
  ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/zelk/etc"));
  ZorvixNodeConnectionPointManager manager("/zelk/etc/ZorvixNodeConnectionPointManager", nullptr);
  // Has to come before the first SET, because the period is given only to peers added after it.
  manager.setPeerReconnectPeriod(20ms);
  // Builds one list element with the id as both name and uniqueID; the type can be changed to try
  // one the manager does not handle.
  auto point = [](const char* id, const char* type = "Zorvix Peer") {
    return std::string("{\"type\":\"") + type + "\",\"name\":\"" + id + "\",\"uniqueID\":\"" + id +
           "\",\"phy\":[{\"type\":\"tcp\",\"ipAddress\":\"127.0.0.1\",\"port\":1}]}";
  };
  // Returns whether the request was taken and how many responses it produced. A successful SET
  // gives true with 0, a refused one true with 1, so the flag alone does not show whether the list
  // changed.
  auto set = [&](const std::string& list, int src = 490) {
    auto m = msg("SET", "system.connection", src, 0, "{\"id\":\"s\",\"param\":{\"connectionPoint\":[" + list + "]}}");
    std::vector<std::unique_ptr<TolkInternalMessage>> responses;
    const bool taken = manager.handleConnectionPointRequest(m, responses);
    return std::make_pair(taken, responses.size());
  };
  auto ids = [&] {
    std::vector<std::string> out;
    for (auto& p : manager.peers()) out.push_back(p->getUniqueID());
    return out;
  };

  // The element with an unhandled type is left out by itself; u1 from the same SET is still added
  // and the file is written.
  EXPECT_EQ(set(point("u1") + "," + point("bad", "Other")), std::make_pair(true, size_t{0}));
  EXPECT_EQ(ids(), std::vector<std::string>{"u1"});
  EXPECT_TRUE(root.exists("/zelk/etc/ZorvixNodeConnectionPointManager.json"));
  EXPECT_EQ(set(point("u2")), std::make_pair(true, size_t{0}));  // u1 is not listed any more
  EXPECT_EQ(ids(), std::vector<std::string>{"u2"});
  EXPECT_EQ(set(point("u3"), 12), std::make_pair(true, size_t{1}));  // refused: RSP 403
  EXPECT_EQ(ids(), std::vector<std::string>{"u2"});

  // Always sent from 490, the source whose SET was accepted above, so a false result comes from
  // the naming and not from a refusal.
  auto del = [&](const std::string& body) {
    auto m = msg("DEL", "system.connection", 490, 0, body);
    std::vector<std::unique_ptr<TolkInternalMessage>> responses;
    return manager.handleConnectionPointRequest(m, responses);
  };
  EXPECT_FALSE(del("{\"objectName\":[\"u2\"]}"));  // a plain name without objectBase names nothing
  EXPECT_FALSE(del("{\"objectBase\":\"device\",\"objectName\":[\"u2\"]}"));
  EXPECT_TRUE(del("{\"objectName\":[\"connectionPoint.u2\"]}"));
  EXPECT_TRUE(ids().empty());
  set(point("u4") + "," + point("u5"));
  // Here objectBase supplies the prefix, so the bare names u4 and u5 are found, and one request
  // removes both.
  EXPECT_TRUE(del("{\"objectBase\":\"connectionPoint\",\"objectName\":[\"u4\",\"u5\"]}"));
  EXPECT_TRUE(ids().empty());

  // Sent from 12, whose SET was refused above: reading the list does not need an owner.
  auto get = msg("GET", "system.connection", 12, 0, "{\"id\":\"g\",\"objectName\":[\"connectionPointManager\"]}");
  std::vector<std::unique_ptr<TolkInternalMessage>> responses;
  EXPECT_TRUE(manager.handleConnectionPointRequest(get, responses));
  ASSERT_EQ(responses.size(), 1u);
  // The peer list is already empty, so the object expected in this array is not one of the peers.
  EXPECT_NE(responses[0]->toString().find("\"connectionPointManager\":[{\"type\":\"Zorvix Peer\""),
            std::string::npos);
}

}  // namespace
