// The manager's following of route, tally, controller, database and system
// traffic, on the logical lists and route tables with a recording bus and
// recording hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/manager/SystemTraffic.h"

namespace system_traffic_test {
namespace {

using namespace zorvix::router;
using zorvix::logical::LogicalLists;
using zorvix::logical::RouteTables;

// Ends in the host id that the fixture gives to SystemTraffic.
constexpr const char* kDevice = "zorvixDevice_0011223344ff";

// Full name of a port on this device, as the list replies carry it.
std::string port(const std::string& rest) { return std::string(kDevice) + "." + rest; }

// Keeps each sent message as its path, a space and compact JSON, with its verb at the same index
// in `verbs`, so tests can compare whole messages and their order. Sending always succeeds.
class RecordingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    // Without the message id, which every message gets.
    CJSONPtr body(cJSON_Duplicate(message.getBody(), 1));
    // Ids would make the texts differ from what a test can write down. The id is taken from the
    // copy, so the message itself stays whole.
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    sent.push_back(message.getPath() + " " + jsonToString(body.get(), false));
    verbs.push_back(message.getVerb());
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
  std::vector<std::string> sent;
  std::vector<unsigned> verbs;
};

// Counts the multiviewer calls. headMapSends is what sendMVHeadMap() reports, false unless a test
// changes it, and decides whether a kind B refresh also updates the heads.
class CountingMultiviewer : public MultiviewerTraffic {
 public:
  bool sendMVHeadMap() override {
    ++headMaps;
    return headMapSends;
  }
  void updateMVHeadSettings() override { ++headUpdates; }
  int headMaps = 0;
  int headUpdates = 0;
  bool headMapSends = false;
};

// A SystemTraffic over real lists and route tables, with the bus, the multiviewer and the hooks
// replaced by recorders. Tests deliver messages and then read what was recorded.
class SystemTrafficTest : public ::testing::Test {
 protected:
  SystemTrafficTest() : lists(slots, kDevice) {
    // The slot names that the ports in the list replies refer to.
    for (int n = 1; n <= 4; ++n) slots.setSlot(n, "slot" + std::to_string(n));
    SystemTrafficHooks hooks;
    // The flags stand for sources, then destinations: "lists YN" asks for the sources only.
    hooks.requestDbLists = [this](bool s, bool d) { requests.push_back(std::string("lists ") + yn(s) + yn(d)); };
    hooks.requestDbLabels = [this](bool s, bool d) { requests.push_back(std::string("labels ") + yn(s) + yn(d)); };
    hooks.flushRealtime = [this](uint32_t mask) { flushes.push_back(mask); };
    hooks.restartMixer = [this] { ++mixerRestarts; };
    // Reports a change on the first call only, so a test can check that unchanged details raise no
    // notice.
    hooks.setHvkiDetails = [this](const MasterSystemDetails&) { return ++hvkiDetails == 1; };
    hooks.notifyHvkiStatus = [this] { ++hvkiNotices; };
    traffic = std::make_unique<SystemTraffic>(&lists, &routes, tallies, &bus, "0011223344ff", hooks, mv);
  }
  static const char* yn(bool v) { return v ? "Y" : "N"; }

  // Handles `verb` on `path` with `body`; whether it was claimed.
  bool deliver(unsigned verb, const std::string& path, const std::string& body, MessageList* out = nullptr) {
    // A body that does not parse is a mistake in the test itself and fails here.
    CJSONPtr parsed = parseCJSONPtr(body);
    EXPECT_TRUE(parsed) << body;
    // release() hands the parsed body over to the message, which frees it.
    TolkInternalMessage message(verb, path, parsed.release());
    MessageList responses;
    const bool claimed = traffic->handleMessage(message, false, out ? *out : responses);
    return claimed;
  }

  // Destination 2 comes before 1 so that the announcement shows the sorting. `name1` names
  // destination 2, which lets a test change one label and leave the rest of the reply the same.
  static std::string destList(const std::string& name1) {
    return R"({"param": {"logicalDests": {"hash": {"id": 1, "name": 2}, "logicalDest": [{"id": 2, "name": ")" +
           name1 + R"(", "oid": [")" + port("slot1.out[2].sdi.ch1") + R"("]}, {"id": 1, "name": "Out 1", "oid": [")" +
           port("slot1.out[1].sdi.ch1") + R"("]}]}}})";
  }
  // Sources carry their ports under "val" where destinations use "oid". Here too the higher id
  // comes first.
  static std::string sourceList() {
    return R"({"param": {"logicalSources": {"logicalSource": [{"id": 7, "name": "In 7", "val": [")" +
           port("slot2.in[7].sdi.ch1") + R"("]}, {"id": 3, "name": "In 3", "val": [")" + port("slot2.in[3].sdi.ch1") +
           R"("]}]}}})";
  }
  // Loads destinations before sources; tests that index bus.sent rely on this order.
  void loadBoth() {
    deliver(VERB_RSP, "db", destList("Out 2"));
    deliver(VERB_RSP, "db", sourceList());
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(lists.destsLoaded() && lists.sourcesLoaded());
  }
  static std::string ready(bool value, const char* mode = "controller") {
    return std::string(R"({"param": {"systemReady": {"systemReady": )") + (value ? "true" : "false") +
           R"(, "zc_mode": ")" + mode + R"("}}})";
  }

  // Declared first, so it is in place before the other members are built.
  zorvix::testkit::ScratchRoot root;
  zorvix::boards::SlotNameTable slots;
  LogicalLists lists;
  RouteTables routes;
  TallyStatus tallies;
  RecordingBus bus;
  CountingMultiviewer mv;
  // Declared after the lists, route tables, bus and multiviewer it is given, so it is destroyed
  // before them.
  std::unique_ptr<SystemTraffic> traffic;
  std::vector<std::string> requests;
  std::vector<uint32_t> flushes;
  int mixerRestarts = 0;
  int hvkiDetails = 0;
  int hvkiNotices = 0;
};

// The first value pins the algorithm together with its seed, since hashes must match across
// programs. With no input and seed 0 the state starts at 0, and the final mixing leaves it there.
TEST(TableHash, MurmurHash2OfAbc) {
  EXPECT_EQ(murmurHash2("abc", 3, kTableHashSeed), 0xC7BBDBB5u);
  EXPECT_EQ(murmurHash2("", 0, 0), 0u);
}

// A list reply announces its ids sorted and asks for the route status. The tables then keep two
// values for a destination: the source it has, and the source last requested for it.
TEST_F(SystemTrafficTest, ListRepliesFillTheListsAnnounceTheIdsAndAskForTheStatus) {
  loadBoth();
  ASSERT_EQ(bus.sent.size(), 4u);
  EXPECT_EQ(bus.sent[0], R"(mv {"param":{"sdiDestinations":[{"id":1,"name":"Out 1"},{"id":2,"name":"Out 2"}]}})");
  EXPECT_EQ(bus.verbs[1], unsigned(VERB_CMD));
  EXPECT_EQ(bus.sent[1], R"(route {"stat":[{"level":[0],"destRange":[1,2]}]})") << "no userID";
  EXPECT_EQ(bus.sent[2], R"(mv {"param":{"sdiSources":[{"id":3,"name":"In 3"},{"id":7,"name":"In 7"}]}})");

  // Each status entry is a destination with its sources: destination 1 has source 7, destination 2
  // has source 3.
  deliver(VERB_CMDRSP, "route", R"({"stat": [{"level": [0], "status": [[1, [7]], [2, [3]]]}]})");
  EXPECT_EQ(traffic->getRouteStatus(0, 1), 7);
  EXPECT_EQ(routes.getRequestedTake(0, 2), 3) << "the first status is also the requested takes";
  deliver(VERB_CMDNOT, "route", R"({"take": [{"level": [0], "status": [[1, [3]]]}]})");
  EXPECT_EQ(traffic->getRouteStatus(0, 1), 3);
  EXPECT_EQ(routes.getRequestedTake(0, 1), 7) << "only the first status fills the requested takes";
  // A command only asks: the requested take becomes 7 while the status stays 3 until the take is
  // announced.
  deliver(VERB_CMD, "route", R"({"take": [{"level": [0], "status": [[2, [7]]]}]})");
  EXPECT_EQ(routes.getRequestedTake(0, 2), 7);
  EXPECT_EQ(traffic->getRouteStatus(0, 2), 3);

  // The same reply again, after a notice stored other column hashes: nothing.
  deliver(VERB_NOT, "db", R"({"param": {"logicalDestinations": {"hash": {"id": 9}}}})");
  // Counted here because the checks below are about what is sent from now on.
  const size_t sent = bus.sent.size();
  deliver(VERB_RSP, "db", destList("Out 2"));
  EXPECT_EQ(bus.sent.size(), sent);
  EXPECT_EQ(traffic->getRouteStatus(0, 1), 3) << "the route tables stay";
  // A changed list empties the route tables and asks again.
  deliver(VERB_RSP, "db", destList("Out 2b"));
  // -1 means no known source. The two new messages are the id list and the status request.
  EXPECT_EQ(traffic->getRouteStatus(0, 1), -1);
  EXPECT_EQ(bus.sent.size(), sent + 2);
}

TEST_F(SystemTrafficTest, HashNoticesAskForListsOrOnlyForLabels) {
  const auto notice = [&](const std::string& dests, const std::string& sources) {
    // Emptied first, so each call returns only what its own notice asked for.
    requests.clear();
    deliver(VERB_NOT, "db",
            R"({"id": "x.0011223344ff", "param": {"logicalDestinations": {"hash": )" + dests +
                R"(}, "logicalSources": {"hash": )" + sources + "}}}");
    return requests;
  };
  const std::string d = R"({"id": 1, "port": 2, "redirect": 3, "tally": 4, "name": 5})";
  const std::string s = R"({"id": 1, "port": 2, "tally": 4, "name": 5})";
  // Nothing is stored yet, so every column counts as changed and both full lists are wanted. The
  // same hashes a second time ask for nothing.
  EXPECT_EQ(notice(d, s), (std::vector<std::string>{"lists YY"}));
  EXPECT_EQ(notice(d, s), (std::vector<std::string>{}));
  const std::string dName = R"({"id": 1, "port": 2, "redirect": 3, "tally": 4, "name": 6})";
  // Only the name column differs, so the labels are enough and the routes need not be disturbed.
  EXPECT_EQ(notice(dName, s), (std::vector<std::string>{"labels NY"}));
  const std::string sPort = R"({"id": 1, "port": 7, "tally": 4, "name": 5})";
  const std::string dName2 = R"({"id": 1, "port": 2, "redirect": 3, "tally": 4, "name": 8})";
  // A source port changed, which needs the full source list. The new destination name in the same
  // notice brings no label request beside it.
  EXPECT_EQ(notice(dName2, sPort), (std::vector<std::string>{"lists YN"}));
}

TEST_F(SystemTrafficTest, LabelRepliesRenameWithoutReloading) {
  loadBoth();
  const size_t sent = bus.sent.size();
  // Entries with an id and a name but no ports are labels: they rename known destinations and
  // leave the others alone.
  deliver(VERB_RSP, "db", R"({"param": {"logicalDests": {"logicalDest": [{"id": 2, "name": "Renamed"}]}}})");
  EXPECT_EQ(lists.getDestName(2), "Renamed");
  EXPECT_EQ(lists.getDestName(1), "Out 1");
  EXPECT_EQ(bus.sent.size(), sent) << "no id list, no status request";
  // Null counts as a label reply, while the source list, whose entries carry ports, does not.
  EXPECT_TRUE(isDestLabelReply(nullptr));
  EXPECT_FALSE(isSourceLabelReply(parseCJSONPtr(sourceList()).get()));
}

TEST_F(SystemTrafficTest, ReadinessRunsTheRefreshOnceTheListsAreLoaded) {
  // The controller becomes ready before any list is there, so the refresh has to wait while both
  // lists are asked for.
  deliver(VERB_RSP, "controller", ready(true));
  EXPECT_TRUE(traffic->systemReady());
  EXPECT_TRUE(flushes.empty()) << "no refresh before the lists";
  EXPECT_EQ(requests, (std::vector<std::string>{"lists YY"}));
  deliver(VERB_RSP, "db", destList("Out 2"));
  EXPECT_TRUE(flushes.empty()) << "the sources are still missing";
  deliver(VERB_RSP, "db", sourceList());
  EXPECT_EQ(flushes, (std::vector<uint32_t>{15})) << "a source reload once ready: kind A";
  EXPECT_EQ(mv.headUpdates, 1);
  // The refresh after a source reload does not count as the one that readiness owes, so the next
  // ready reply still runs that.
  EXPECT_FALSE(traffic->headRefreshDone());

  deliver(VERB_RSP, "controller", ready(true));
  EXPECT_EQ(flushes.size(), 2u);
  EXPECT_TRUE(traffic->headRefreshDone());
  // headMapSends is false here, so the head count stays at 1.
  EXPECT_EQ(mv.headUpdates, 1) << "kind B updates heads only when the map was sent";
  deliver(VERB_RSP, "controller", ready(true));
  EXPECT_EQ(flushes.size(), 2u) << "once";
  EXPECT_EQ(requests.size(), 1u) << "the controller mode is seen once";

  // A destination reload waits for the status reply, which refreshes once.
  deliver(VERB_RSP, "db", destList("Out 2c"));
  // New destinations empty the route tables, so a refresh now would work without routes; it is
  // left pending for the status reply.
  EXPECT_TRUE(traffic->headRefreshPending());
  EXPECT_EQ(flushes.size(), 2u);
  // Even an empty status settles it: the reply is what was waited for, not its entries.
  deliver(VERB_CMDRSP, "route", R"({"stat": []})");
  EXPECT_FALSE(traffic->headRefreshPending());
  EXPECT_EQ(flushes.size(), 3u);
  EXPECT_EQ(mv.headUpdates, 2) << "kind A";
  // With nothing pending, a further status reply must not refresh again.
  deliver(VERB_CMDRSP, "route", R"({"stat": []})");
  EXPECT_EQ(flushes.size(), 3u);
}

TEST_F(SystemTrafficTest, AReadyNoticeRefreshesWithoutFlush) {
  loadBoth();
  // Here "systemReady" is a plain boolean, not the object of a reply, and has to be understood as
  // well. It sends the head map but flushes nothing.
  deliver(VERB_NOT, "controller", R"({"param": {"systemReady": true}})");
  EXPECT_TRUE(traffic->systemReady());
  EXPECT_EQ(mv.headMaps, 1);
  EXPECT_TRUE(flushes.empty());
}

TEST_F(SystemTrafficTest, ControllerDetailsTalliesSalvosAndTheMixer) {
  MessageList out;
  // The details are handled and yet not claimed, so false is the right result here.
  EXPECT_FALSE(deliver(VERB_NOT, "system", R"({"param": {"hvkMasterSystemDetails": {"state": 1}}})", &out));
  EXPECT_TRUE(out.empty()) << "not answered";
  EXPECT_EQ(hvkiDetails, 1);
  EXPECT_EQ(hvkiNotices, 1);
  // The hook now reports no change, so it is called a second time but the notice count stays at 1.
  deliver(VERB_RSP, "system", R"({"param": {"hvkMasterSystemDetails": {"state": 1}}})");
  EXPECT_EQ(hvkiDetails, 2);
  EXPECT_EQ(hvkiNotices, 1) << "no change, no notice";

  deliver(VERB_SET, "tally", R"({"param": {"tally": [[4, 1]]}})");
  // Stores salvo 5, which takes source 9 to destination 3. The route command below names only the
  // salvo, and its take must become the requested one.
  deliver(VERB_RSP, "db", R"({"param": {"logicalSalvos": {"logicalSalvo": [{"name": "S", "id": 5, "op": {"take":
          [{"level": [0], "status": [[3, [9]]]}]}}]}}})");
  deliver(VERB_CMD, "route", R"({"salvo": [{"salvo": [5]}]})");
  EXPECT_EQ(routes.getRequestedTake(0, 3), 9);

  // Starts before the delivery, as it has to see the line logged during it.
  zorvix::testkit::LogCapture log;
  deliver(VERB_NOT, "mv", R"({"param": {"mixerInitCompleted": 1}})");
  EXPECT_EQ(mixerRestarts, 1);
  EXPECT_TRUE(log.contains("ZX-NOT GOT...mixerInitCompleted instance"));
}

// The answers that end a requested take: the announcement of its source,
// and the route controller's answer to this daemon's own request, a refusal
// included.
TEST_F(SystemTrafficTest, ATakeIsPendingUntilItsSourceIsAnnouncedOrItsRequestAnswered) {
  // As read off the bus, with the ids the requests and answers carry.
  const auto deliver = [this](const char* verb, const std::string& body) {
    // The raw form is a JSON array as header, a newline and the body. This lambda hides the
    // fixture's deliver(), so the messages go through the parsing constructor and keep their ids.
    const std::string text = std::string("[\"") + verb + R"(","route",1,100,0])" + "\n" + body;
    // The extra byte takes in the terminating null of the text.
    TolkInternalMessage message(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
    MessageList responses;
    traffic->handleMessage(message, false, responses);
  };
  // The first status also fills the requested takes, so it is spent on destination 5 and leaves 1
  // and 2 untouched.
  deliver("CMDRSP", R"({"id": "s", "stat": [{"level": [0], "status": [[5, [1]]]}]})");
  // One request with two takes, so that one can end by announcement and the other by the answer to
  // "t1".
  deliver("CMD", R"({"id": "t1", "take": [{"level": [0], "status": [[2, [7]], [1, [3]]]}]})");
  EXPECT_EQ(routes.getRequestedTake(0, 2), 7);
  deliver("CMDNOT", R"({"id": "n", "take": [{"level": [0], "status": [[1, [3]]]}]})");
  EXPECT_EQ(traffic->getRouteStatus(0, 1), 3);
  // The announced source is the requested one, so this take is over and -1 marks nothing pending.
  EXPECT_EQ(routes.getRequestedTake(0, 1), -1);
  EXPECT_EQ(routes.getRequestedTake(0, 2), 7) << "not announced yet";
  deliver("CMDRSP", R"({"id": "t0", "statusCode": 490, "statusMsg": "Route Protected"})");
  EXPECT_EQ(routes.getRequestedTake(0, 2), 7) << "another request's answer";
  deliver("CMDRSP", R"({"id": "t1", "statusCode": 490, "statusMsg": "Route Protected"})");
  EXPECT_EQ(routes.getRequestedTake(0, 2), -1) << "refused: the route stays as it was";
  // No status ever named destination 2, and a refused take must not fill one in.
  EXPECT_EQ(traffic->getRouteStatus(0, 2), -1);
}

// Bodies of the wrong shape end their branch and claim nothing.
TEST_F(SystemTrafficTest, WrongShapesDoNothing) {
  // Seven paths, seven verbs and five bodies make 245 messages to the same object, so anything a
  // single one left behind would show in the checks after the loops.
  for (const char* path : {"db", "route", "controller", "system", "mv", "tally", "device"}) {
    for (unsigned verb : {VERB_NOT, VERB_RSP, VERB_CMD, VERB_CMDRSP, VERB_CMDNOT, VERB_SET, VERB_GET}) {
      for (const char* body : {"{}", R"({"param": 5})", R"({"param": {"logicalDests": 1, "systemReady": "x",
           "stat": 2, "take": {}, "salvo": "y", "hvkMasterSystemDetails": 3, "logicalSources": []}})",
                               R"({"stat": 1, "take": "x", "salvo": {}})", R"({"param": {"systemReady": {}}})"}) {
        EXPECT_FALSE(deliver(verb, path, body)) << path << " " << body;
      }
    }
  }
  EXPECT_FALSE(traffic->systemReady());
  EXPECT_FALSE(lists.destsLoaded());
  EXPECT_TRUE(bus.sent.empty());
}

}  // namespace
}  // namespace system_traffic_test
