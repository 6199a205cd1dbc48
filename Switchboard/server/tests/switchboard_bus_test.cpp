// The route controller's "route" and "db" objects served over a real bushub
// process, spoken to by a raw client (connID 1000, the web application) that
// checks the exact bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Switchboard/server/SwitchboardClient.h"
#include "Switchboard/server/tests/ServerTestSupport.h"
#include "common/testing/BusTestKit.h"

namespace {

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using servertest::kActive;

// The expected lines below start with this id, since an answer is addressed to the connection that
// asked. It is also the first of SwitchboardDB's two notice targets, so the tester itself receives
// the text sent after a reload.
constexpr int kTester = 1000;

std::string body(TolkInternalMessage& m) { return std::string(m.bodyText()); }

// Each test first writes the route status it needs straight into the stores, then calls start(),
// then talks to the client through exchange(). Client, stores and tester share the test's process,
// so a test can check both the text on the bus and the value left in the store.
class SwitchboardBus : public ::testing::Test {
 protected:
  SwitchboardBus() {
    // The files must be in place before the stores are built, because the database object loads
    // its tables in its constructor.
    servertest::layOutDatabase(hub.root());
    zorvix::testkit::makeDirs(hub.root().path("/zelk/etc"));
    stores = std::make_unique<servertest::Stores>(hub.root());
  }
  ~SwitchboardBus() override {
    client.reset();  // its threads stop before the stores go
  }

  // Kept out of the constructor so that a test can fill the stores before the client's threads
  // run. A failed ASSERT in here returns from this helper only; the test body goes on.
  void start() {
    client = std::make_unique<SwitchboardClient>("127.0.0.1", hub.port(), "Switchboard", *stores->database,
                                                 stores->routeStatus);
    client->setReconnectPeriod(20ms);
    client->connect();
    tester = std::make_unique<RawClient>(hub.port());
    tester->loginOk(kTester, "tester");
    tester->subscribe({"route", "db", "system"});
    // Ready once the client answers on its own connection.
    ASSERT_TRUE(zorvix::testkit::waitUntil(
        [&] {
          // A request sent before the client is on the bus could be lost, so every try sends a
          // fresh one and waits only briefly for its answer. The outer wait bounds all tries
          // together to ten seconds.
          if (!client->isConnected()) return false;
          tester->sendParts("GET", "system", kTester, 1, R"({"id":"ready","objectName":["remoteZorvicoreControlMode"]})");
          return tester->waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_RSP && m.getUniqueID() == "ready"; },
                                 200ms);
        },
        10000ms));
  }

  void send(const std::string& verb, const std::string& path, const std::string& text) {
    ASSERT_TRUE(tester->sendParts(verb, path, kTester, verb == "NOT" || verb == "CMDNOT" ? 0 : 1, text));
  }

  // The next messages that answer or announce on "route" or "db", up to a
  // marker: a systemDescription command sent after the request, whose answer
  // ends the list. Whatever was not sent before the marker's answer was not
  // sent at all, as the client handles one message after the other.
  std::vector<std::string> exchange(const std::string& verb, const std::string& path, const std::string& text) {
    // Both messages go out over the same connection, request first. This keeps the marker behind
    // the request, on which the end of the list depends.
    send(verb, path, text);
    send("CMD", "route", R"({"id":"marker","systemDescription":true})");
    std::vector<std::string> seen;
    // Generous: a clear walks the whole route table, which takes seconds under the sanitizers.
    while (auto m = tester->next(30000ms)) {
      // The marker's answer is not added to the list, and no test may use "marker" as its own id.
      // The 30 seconds count anew for each message; if they pass in silence, the loop ends and the
      // test fails with what was seen so far.
      if (m->header.verb == VERB_CMDRSP && m->getUniqueID() == "marker") return seen;
      // start() may have sent several probes, and a late answer to one of them must not turn up
      // among the compared lines.
      if (m->header.path == "system") continue;
      // A line reads verb, destination id, body: "CMDRSP 1000 {...}" is an answer to the tester,
      // while "NOT 0 {...}" and "CMDNOT 0 {...}" are announcements addressed to 0.
      seen.push_back(std::string(verbText(m->header.verb)) + " " + std::to_string(m->header.dst) + " " + body(*m));
    }
    ADD_FAILURE() << "marker not answered";
    return seen;
  }

  static std::string withoutId(const std::string& line) {
    // NOT and CMDNOT carry a fresh id: "{"id":"<n>@...", -> "{"
    const size_t start = line.find(R"({"id":")");
    if (start == std::string::npos) return line;
    // The 7 is the length of the searched opening, so the search starts at the id's value. For NOT
    // 0 {"id":"5@x","param":1} start is 6 and end is 16; characters 0 to 6 and those from 18 on
    // are kept, giving NOT 0 {"param":1}. The id must be followed by another member, as its
    // closing quote and comma are what is looked for.
    const size_t end = line.find("\",", start + 7);
    return line.substr(0, start + 1) + line.substr(end + 2);
  }

  // Members are destroyed in reverse order, so the hub process, declared first, outlives
  // everything that is connected to it or lies under its root.
  BushubProcess hub;
  std::unique_ptr<servertest::Stores> stores;
  std::unique_ptr<SwitchboardClient> client;
  std::unique_ptr<RawClient> tester;
};

// The fixture defines destinations 1 and 2 only, so 0 and 3 to 5 vanish from the answer. The
// element without "level" is dropped, leaving two of three. Values equal on all asked levels
// shrink to one: destination 1 has source 3 on both levels and gives [3], destination 2 has 2 and
// 0 and gives [2,0].
TEST_F(SwitchboardBus, StatReportsDefinedDestinationsOnly) {
  stores->routeStatus.setSource(1, LevelMask{0, 1}, 3);
  stores->routeStatus.setSource(2, LevelMask{0}, 2);
  stores->routeStatus.setProtect(2, LevelMask{0, 1}, ProtectStatusItem(1, 7));
  start();
  const auto seen = exchange("CMD", "route",
                             R"({"id":"s1","userID":3,"stat":[{"level":[0,1],"destRange":[0,5]},{"destination":[1]},{"level":[1],"destination":[2,3]}]})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            R"(CMDRSP 1000 {"id":"s1","statusCode":200,"statusMsg":"OK","stat":[)"
            R"({"level":[0,1],"status":[[1,[3]],[2,[2,0]]],"protect":[[1,[0]],[2,[[1,7]]]]},)"
            R"({"level":[1],"status":[[2,[0]]],"protect":[[2,[[1,7]]]]}]})");
}

TEST_F(SwitchboardBus, ProtectLockAndUnprotect) {
  // State 2 is a lock and state 1 a protect; the number after it is the owning user. A free item
  // is written as a plain 0.
  stores->routeStatus.setProtect(1, LevelMask{0, 1}, ProtectStatusItem(2, 4));
  start();
  // A protect by 3 over a lock by 4 is refused whole and shows the lock.
  auto seen = exchange("CMD", "route",
                       R"({"id":"p1","userID":3,"prot":[{"level":[0,1],"destination":[1]},{"level":[0],"destination":[2]}]})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(CMDRSP 1000 {"id":"p1","statusCode":490,"statusMsg":"Route Protected","prot":[)"
                     R"({"level":[0,1],"protect":[[1,[[2,4]]]]},{"level":[0],"protect":[[2,[0]]]}]})");
  // Destination 2 was free and could have been protected, yet it stays free because the other
  // element of the same command was refused.
  EXPECT_EQ(stores->routeStatus.getProtect(2, 0).state, 0);

  // Unprotect by someone else: refused with the items in force.
  seen = exchange("CMD", "route", R"({"id":"u1","userID":3,"unprot":[{"level":[0,1],"destination":[1]}]})");
  ASSERT_EQ(seen.size(), 1u);
  // Unlike the refused protect above, this list is not shortened: it has one item for each level
  // asked, even when they are equal.
  EXPECT_EQ(seen[0], R"(CMDRSP 1000 {"id":"u1","statusCode":490,"statusMsg":"Route Protected","unprot":[[1,[[2,4],[2,4]]]]})");

  // By the owner: CMDNOT, then 200.
  seen = exchange("CMD", "route", R"({"id":"u2","userID":4,"unprot":[{"level":[0,1],"destination":[1]}]})");
  // An unprotect announces first and answers last; the lock further down answers first and
  // announces after. The indexes into seen rely on these orders.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(withoutId(seen[0]), R"(CMDNOT 0 {"unprot":[[1,[0,0]]],"userID":4})");
  EXPECT_EQ(seen[1], R"(CMDRSP 1000 {"id":"u2","statusCode":200,"statusMsg":"OK"})");

  // A lock by 3, then an unprot of two operations of which the second is partly refused.
  seen = exchange("CMD", "route", R"({"id":"l1","userID":3,"lock":[{"level":[1],"destination":[2]}]})");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], R"(CMDRSP 1000 {"id":"l1","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(withoutId(seen[1]), R"(CMDNOT 0 {"lock":[{"level":[1],"protect":[[2,[[2,3]]]]}],"userID":3})");
  // Sets up a half refusal: user 4 now holds level 0 of destination 1, while level 1 was freed by
  // u2. It is written between two exchanges, when the client has already answered the marker.
  stores->routeStatus.setProtect(1, LevelMask{0}, ProtectStatusItem(1, 4));
  seen = exchange("CMD", "route",
                  R"({"id":"u3","userID":3,"unprot":[{"level":[1],"destination":[2]},{"level":[0,1],"destination":[1]}]})");
  // Each operation gets its own CMDNOT with the items it freed, and one answer closes the command.
  // For destination 1 the notice holds only the freed level 1, as [0], and the 490 answer only the
  // refused level 0, as [1,4].
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(withoutId(seen[0]), R"(CMDNOT 0 {"unprot":[[2,[0]]],"userID":3})");
  EXPECT_EQ(withoutId(seen[1]), R"(CMDNOT 0 {"unprot":[[1,[0]]],"userID":3})");
  EXPECT_EQ(seen[2], R"(CMDRSP 1000 {"id":"u3","statusCode":490,"statusMsg":"Route Protected","unprot":[[1,[[1,4]]]]})");
}

TEST_F(SwitchboardBus, MalformedCommandsAreRefused) {
  start();
  const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      // No element reads (no "level").
      {R"({"id":"b1","userID":3,"prot":[{"destination":[1]}]})", R"({"id":"b1","statusCode":400,"statusMsg":"Bad Request"})"},
      {R"({"id":"b2","userID":3,"unprot":[{"destination":[1]}]})", R"({"id":"b2","statusCode":400,"statusMsg":"Bad Request"})"},
      {R"({"id":"b3","userID":3,"lock":"x"})", R"({"id":"b3","statusCode":400,"statusMsg":"Bad Request"})"},
      // User ids the store cannot hold.
      {R"({"id":"b4","userID":70000,"prot":[{"level":[0],"destination":[1]}]})",
       R"({"id":"b4","statusCode":400,"statusMsg":"Bad Request"})"},
      {R"({"id":"b5","userID":-2,"unprot":[{"level":[0],"destination":[1]}]})",
       R"({"id":"b5","statusCode":400,"statusMsg":"Bad Request"})"},
  };
  for (const auto& c : cases) {
    const auto seen = exchange("CMD", "route", c.request);
    // Exactly one message also means that no CMDNOT went out for a refused command.
    ASSERT_EQ(seen.size(), 1u) << c.request;
    EXPECT_EQ(seen[0], std::string("CMDRSP 1000 ") + c.answer);
  }
  // The cases with bad user ids name level 0 of destination 1 correctly, so this would show a
  // protect stored in spite of the 400.
  EXPECT_EQ(stores->routeStatus.getProtect(1, 0).state, 0);
}

TEST_F(SwitchboardBus, ClearNeedsAnElement) {
  stores->routeStatus.setSource(1, LevelMask{0}, 3);
  stores->routeStatus.setProtect(1, LevelMask{0}, ProtectStatusItem(1, 4));
  start();
  auto seen = exchange("CMD", "route", R"({"id":"c1","clear":true})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(CMDRSP 1000 {"id":"c1","statusCode":200,"statusMsg":"OK"})");
  // The answer is 200 although nothing was cleared, so only the store can tell the two requests
  // apart.
  EXPECT_EQ(stores->routeStatus.getSource(1, 0), 3);
  seen = exchange("CMD", "route", R"({"id":"c2","clear":[1]})");
  ASSERT_EQ(seen.size(), 1u);
  // One element in the array is enough to clear. The source goes and so does user 4's protect,
  // though the request names no user.
  EXPECT_EQ(stores->routeStatus.getSource(1, 0), 0);
  EXPECT_EQ(stores->routeStatus.getProtect(1, 0).state, 0);
}

TEST_F(SwitchboardBus, GetRouteStatus) {
  stores->routeStatus.setSource(5, LevelMask{2}, 9);
  start();
  auto seen = exchange("GET", "route", R"({"id":"g1","objectName":"status.5"})");
  ASSERT_EQ(seen.size(), 1u);
  std::string sources = "0,0,9";
  // The reply carries 80 values, one per level from 0 up, however few levels the database defines:
  // the three written above plus 77 zeros.
  for (int i = 3; i < 80; ++i) sources += ",0";
  EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"g1","requestCommand":"GET","statusCode":200,"statusMsg":"OK","objectBase":"status.5","param":{"status":[)" +
                         sources + "]}}");
  seen = exchange("GET", "route", R"({"id":"g2","objectName":"status.5.2"})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"g2","requestCommand":"GET","statusCode":200,"statusMsg":"OK","objectBase":"status.5.2","param":9})");
  seen = exchange("GET", "route", R"({"id":"g3","objectName":"status.9999.1"})");
  ASSERT_EQ(seen.size(), 1u);
  // A destination outside the table is still answered, with -1 as its value, whereas the malformed
  // names below get no answer at all.
  EXPECT_NE(seen[0].find(R"("param":-1)"), std::string::npos);
  for (const char* name : {"status.x", "status", "status.1.2.3", "other.1", "status.5x", "status."}) {
    EXPECT_TRUE(exchange("GET", "route", std::string(R"({"id":"n","objectName":")") + name + "\"}").empty()) << name;
  }
}

TEST_F(SwitchboardBus, SetStatAppliesAllOrNothing) {
  start();
  auto seen = exchange("SET", "route",
                       R"({"id":"t1","param":{"stat":[{"level":[0,1],"status":[[1,[4,5]]],"protect":[[1,[[1,6]]]]}]}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"t1","requestCommand":"SET","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(stores->routeStatus.getSource(1, 1), 5);
  EXPECT_EQ(stores->routeStatus.getProtect(1, 1).owner, 6u);

  // The first three requests contain a valid source 7 for destination 2 beside one bad part: a
  // source or owner out of range, or an element without "level". A stat query merely skips such an
  // element; here it refuses the whole request. The last two have no "stat".
  for (const char* bad : {
           R"({"id":"t2","param":{"stat":[{"level":[0],"status":[[2,[7]]]},{"level":[0],"status":[[3,[20000]]]}]}})",
           R"({"id":"t2","param":{"stat":[{"level":[0],"status":[[2,[7]]]},{"status":[[3,[1]]]}]}})",
           R"({"id":"t2","param":{"stat":[{"level":[0],"status":[[2,[7]]],"protect":[[2,[[1,70000]]]]}]}})",
           R"({"id":"t2","param":{}})",
           R"({"id":"t2"})",
       }) {
    seen = exchange("SET", "route", bad);
    ASSERT_EQ(seen.size(), 1u) << bad;
    EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"t2","requestCommand":"SET","statusCode":400,"statusMsg":"Bad Request"})");
    // A 7 here would mean that the valid part was applied before the bad one was found.
    EXPECT_EQ(stores->routeStatus.getSource(2, 0), 0) << bad;
  }
}

TEST_F(SwitchboardBus, LabelsAndSystemDescription) {
  start();
  auto seen = exchange("CMD", "route", R"({"id":"l1","label":{"destRange":[1,3],"levelRange":[2,2],"sourceRange":[7,9],"salvoRange":[0]}})");
  ASSERT_EQ(seen.size(), 1u);
  // Only defined ids are labelled, so destination 3 is missing. A range that yields no label
  // leaves out its whole key, as for sources 7 to 9, where the table ends at 3.
  EXPECT_EQ(seen[0], R"(CMDRSP 1000 {"id":"l1","statusCode":200,"statusMsg":"OK","label":{"destLabel":[[1,"Monitor 1"],[2,"Transmitter"]],"levelLabel":[[2,"Data"]]}})");
  seen = exchange("CMD", "route", R"({"id":"d1","systemDescription":{}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(CMDRSP 1000 {"id":"d1","statusCode":200,"statusMsg":"OK","systemDescription":{"protocolVersion":"","destinationRange":[[1,2]],"sourceRange":[[1,3]],"levelRange":[[0,63]],"salvoRange":[[0,1]]}})");
}

TEST_F(SwitchboardBus, RemoteControlModeSilencesTheClientUntilTurnedOff) {
  start();
  send("SET", "system", R"({"id":"m1","param":{"remoteZorvicoreControlMode":true}})");
  // The notice must be seen before the next command goes out, otherwise the command might be
  // handled with the mode still off. The marker file is checked right after, so it has to be
  // written before the notice is sent.
  ASSERT_TRUE(tester->waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.bodyText().find(R"("remoteZorvicoreControlMode":true)") != std::string_view::npos;
  }));
  EXPECT_TRUE(hub.root().exists(SwitchboardClient::kRemoteControlMarker));

  // exchange() cannot be used while the client is silent, as its marker would go unanswered. The
  // notice of the second SET ends the wait instead.
  send("CMD", "route", R"({"id":"quiet","systemDescription":true})");
  send("SET", "system", R"({"id":"m2","param":{"remoteZorvicoreControlMode":false}})");
  // The NOT of the second SET arrives, and no answer to the command came before it.
  while (auto m = tester->next(5000ms)) {
    ASSERT_NE(m->getUniqueID(), "quiet");
    if (m->header.verb == VERB_NOT && m->bodyText().find(R"("remoteZorvicoreControlMode":false)") != std::string_view::npos) break;
  }
  EXPECT_FALSE(hub.root().exists(SwitchboardClient::kRemoteControlMarker));
  // Shows that commands are answered again; an empty "stat" list gets an answer too.
  EXPECT_EQ(exchange("CMD", "route", R"({"id":"s","stat":[]})").size(), 1u);
}

TEST_F(SwitchboardBus, RemoteControlModeIsReadFromTheMarkerAtStart) {
  // The marker has to exist before the client is constructed. This client is never connected, so
  // the mode is known from the constructor alone.
  hub.root().write(SwitchboardClient::kRemoteControlMarker, "");
  SwitchboardClient disabled("127.0.0.1", hub.port(), "Switchboard", *stores->database, stores->routeStatus);
  EXPECT_TRUE(disabled.isDisabled());
}

// ---- the "db" object ----

TEST_F(SwitchboardBus, LogicalDestinationsReplyIsTheSameTextForEitherColumnOrder) {
  start();
  // The reply names its columns in sorted order whatever the order asked, so both requests can
  // share one text. The hashes cover all five columns, not just the two asked for, and the same
  // numbers are used in ChangeNoticeHashes; a change to the fixture's destinations has to be
  // carried into both.
  const std::string expected =
      R"(RSP 1000 { "id":"q", "requestCommand":"GET", "statusCode":200, "statusMsg": "OK", "param":{"logicalDests":{)"
      R"("hash":{"category":3618531223,"id":1169157195,"name":1971034703,"port":586164880,"redirect":4186510126},)"
      R"("columnName":["id","name"],"logicalDest":[{"id":1,"name":"Monitor 1"},{"id":2,"name":"Transmitter"}]}} })";
  auto seen = exchange("GET", "db", R"({"id":"q","param":{"objectName":["logicalDests"],"columnName":["name","id"]}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], expected);
  seen = exchange("GET", "db", R"({"id":"q","param":{"objectName":["logicalDests"],"columnName":["id","name"]}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], expected);
}

TEST_F(SwitchboardBus, GetAnswersEachNameInOrder) {
  start();
  auto seen = exchange("GET", "db", R"({"id":"q2","param":{"objectName":["destFollow","nothing","category"]}})");
  // Each known name gets its own RSP with the request's id, in the order asked, and the unknown
  // one in the middle is passed over. Only when no name is known does a single RSP without "param"
  // follow.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"q2","requestCommand":"GET","statusCode":200,"statusMsg":"OK","param":{"destFollow":[]}})");
  EXPECT_EQ(seen[1].rfind(R"(RSP 1000 {"id":"q2","requestCommand":"GET","statusCode":200,"statusMsg":"OK","param":{"category":{"group":[)", 0), 0u)
      << seen[1];
  // No name answered: the bare RSP.
  seen = exchange("GET", "db", R"({"id":"q3","param":{"objectName":["nothing"]}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"q3","requestCommand":"GET","statusCode":200,"statusMsg":"OK"})");
  seen = exchange("GET", "db", R"({"id":"q4","param":{"objectName":["logicalLevels"],"columnName":["name"]}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"q4","requestCommand":"GET","statusCode":200,"statusMsg":"OK","param":{"logicalLevels":{"LogicalLevel":[{"name":"Video"},{"name":"Audio"},{"name":"Data"}]}}})");
}

TEST_F(SwitchboardBus, DestFollowSetNotifiesThenAnswers) {
  start();
  // The request lists several destinations under "dest" and says "follows"; notice and GET have
  // one entry per destination and say "follow". Ids 5, 6 and 9 are not in the destination table,
  // so follows are taken for undefined destinations too.
  auto seen = exchange("SET", "db", R"({"id":"f1","param":{"destFollow":[{"dest":[5,6],"follows":[9]}]}})");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(withoutId(seen[0]), R"(NOT 0 {"param":{"destFollow":[{"dest":5,"follow":[9]},{"dest":6,"follow":[9]}]}})");
  EXPECT_EQ(seen[1], R"(RSP 1000 {"id":"f1","requestCommand":"SET","statusCode":200,"statusMsg":"OK"})");
  EXPECT_EQ(stores->database->followStore()->getFollow(6), 9);

  // An empty "follows" removes the follow, and the notice shows it as an empty list. The GET after
  // it then lists destination 6 alone.
  seen = exchange("SET", "db", R"({"id":"f2","param":{"destFollow":[{"dest":[5],"follows":[]}]}})");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(withoutId(seen[0]), R"(NOT 0 {"param":{"destFollow":[{"dest":5,"follow":[]}]}})");
  seen = exchange("GET", "db", R"({"id":"f3","param":{"objectName":["destFollow"]}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find(R"("param":{"destFollow":[{"dest":6,"follow":[9]}]})"), std::string::npos);
  // Not an array: nothing changes, the bare RSP.
  seen = exchange("SET", "db", R"({"id":"f4","param":{"destFollow":{"dest":[6]}}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(stores->database->followStore()->getFollow(6), 9);
}

TEST_F(SwitchboardBus, LevelsSetDeletingALevel) {
  start();
  // The list sent replaces the old one, so leaving out "Data" deletes it. The deleted row is
  // announced first, then the sender gets the resulting list, then a new system description goes
  // out. Its levelRange stays 0 to 63 although two levels remain.
  auto seen = exchange("SET", "db", R"({"id":"v1","param":{"logicalLevels":{"LogicalLevel":[{"name":"Video","id":0,"key":0},{"name":"Audio","id":1,"key":1,"tally":"true"}]}}})");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(withoutId(seen[0]), R"(NOT 0 {"paramDelete":{"logicalLevels":{"LogicalLevel":[{"name":"Data","id":2,"key":2,"tally":"","redirect":1}]}}})");
  EXPECT_EQ(seen[1].rfind(R"(RSP 1000 {"id":"v1","requestCommand":"SET","statusCode":200,"statusMsg":"OK","param":{"logicalLevels":{"LogicalLevel":[)", 0), 0u) << seen[1];
  EXPECT_EQ(withoutId(seen[2]), R"(CMDNOT 0 {"systemDescription":{"protocolVersion":"","destinationRange":[[1,2]],"sourceRange":[[1,3]],"levelRange":[[0,63]],"salvoRange":[[0,1]]}})");
  EXPECT_TRUE(hub.root().exists("/tmp/lists/logicalLevels.json"));
  EXPECT_EQ(stores->database->levels().count(), 2u);
}

TEST_F(SwitchboardBus, ChangeNoticeHashes) {
  start();
  // The second notice target. It must be logged in before the mismatched notice is sent, or its
  // copy of the reloaded table would have nobody to go to.
  RawClient webApp3(hub.port());
  webApp3.loginOk(3, "zorvixrouter");
  webApp3.subscribe({"db"});
  const std::string matching =
      R"({"id":"n1","param":{"logicalDestinations":{"hash":{"category":3618531223,"id":1169157195,"name":1971034703,"port":586164880,"redirect":4186510126}}}})";
  // The client runs in this process, so its log lines can be captured here. exchange() returns
  // only after the marker's answer, by which time the notice has been handled and its line
  // written.
  testing::internal::CaptureStdout();
  auto seen = exchange("NOT", "db", matching);
  auto repeated = exchange("NOT", "db", matching);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SwitchboardDB::handleNOT - logicalDestinations received, hashes match.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("repeated logicalDestinations hash values. Ignoring\n"), std::string::npos) << out;
  ASSERT_EQ(seen.size(), 1u);  // the bare RSP to the sender
  EXPECT_EQ(seen[0], R"(RSP 1000 {"id":"n1","requestCommand":"NOT","statusCode":200,"statusMsg":"OK"})");

  // Mismatched: reload, then the default text to 1000 and to 3.
  seen = exchange("NOT", "db", R"({"id":"n2","param":{"logicalDestinations":{"hash":{"name":1}}}})");
  const std::string reply =
      R"({ "id":"n2", "requestCommand":"NOT", "statusCode":200, "statusMsg": "OK", "param":{"logicalDests":{"version":0,"logicalDest":[)"
      R"({"id":1,"name":"Monitor 1","category":["Monitors"]},{"id":2,"name":"Transmitter","category":["Lines","7"]}]}} })";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "RSP 1000 " + reply);
  ASSERT_TRUE(webApp3.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_RSP; }));
  EXPECT_EQ(std::string(webApp3.last().bodyText()), reply);
  // The default columns in any order are answered from that text.
  seen = exchange("GET", "db", R"({"id":"n2","param":{"objectName":["logicalDests"],"columnName":["name","category","id"]}})");
  ASSERT_EQ(seen.size(), 1u);
  // The expected text is the notice's reply with only the request command changed, which works
  // because both requests use the id "n2". It has "version" and no "hash" or "columnName", unlike
  // a reply built for other columns, and so shows that the stored default text was used.
  EXPECT_EQ(seen[0], "RSP 1000 " + std::string(R"({ "id":"n2", "requestCommand":"GET")") + reply.substr(reply.find(R"(, "statusCode")")));
}

}  // namespace
