/*
 * Feeds hand-written JSON replies to the logical source and destination lists, the route tables,
 * the hash parser and the last-take search, then compares the tables that result. The list tests
 * share a fixture whose loaders wrap rows in the enclosing objects and rebuild LogicalLists;
 * results are read from the copies that sources() and dests() give or through the lookup calls. A
 * port's position in its val or oid array is its level, so gaps and order in the rows are part of
 * each case. One test runs a reader thread against repeated rebuilds to check the list lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/util/Utilities.h"
#include "zorvixrouter/logical/DbFields.h"
#include "zorvixrouter/logical/LastTake.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"

namespace zorvix::logical {
namespace {

const char* const kDevice = "zorvixDevice_0011aabbccdd";

std::string port(const std::string& rest) { return std::string(kDevice) + "." + rest; }

// A parse failure is recorded but does not end the test, so the null pointer is still returned and
// handed on to the code under test.
CJSONPtr json(const std::string& text) {
  CJSONPtr parsed = parseCJSONPtr(text);
  EXPECT_TRUE(parsed) << text;
  return parsed;
}

class LogicalTablesTest : public ::testing::Test {
 protected:
  LogicalTablesTest() : lists(slots, kDevice) {
    for (int n = 1; n <= 4; ++n) slots.setSlot(n, "slot" + std::to_string(n));
  }

  void loadSources(const std::string& rows) {
    lists.updateLogicalSources(json(R"({"param": {"logicalSources": {"logicalSource": [)" + rows + "]}}}").get());
  }
  // Each call replaces the destinations of the call before, so rows that must exist together have
  // to be passed in one string.
  void loadDests(const std::string& rows) {
    lists.updateLogicalDests(json(R"({"param": {"logicalDests": {"logicalDest": [)" + rows + "]}}}").get());
  }

  // slots must stay declared before lists, because members are built in declaration order and
  // lists is constructed from it.
  boards::SlotNameTable slots;
  LogicalLists lists;
  RouteTables routes;
};

TEST_F(LogicalTablesTest, SourcePortsKeepTheirLevelPositionAndIndexByPort) {
  const std::string a = port("slot2.in[5].sdi.ch1");
  const std::string b = port("slot2.in[5].audio.ch3");
  // Array positions give the levels. In the first row the number 5 takes up level 1 without
  // storing anything, so b lands at level 2; in the second the unparsable text takes up level 0,
  // so a lands at level 1.
  loadSources(R"({"id": 12, "name": "CAM 1", "tally": "1:2", "val": [")" + a + R"(", 5, ")" + b + R"("]},
                 {"id": 13, "name": "CAM 2", "tally": "", "val": ["not a port", ")" + a + R"("]},
                 {"name": "no id", "val": [")" + port("slot3.in[1].sdi.ch1") + R"("]},
                 {"id": "14", "name": "text id"}, {"id": -1, "name": "negative"}, {"id": 1.5, "name": "fraction"})");
  EXPECT_TRUE(lists.sourcesLoaded());
  const SourceTables t = lists.sources();
  EXPECT_EQ(t.sourcePorts.at(12), (LevelPorts{{0, a}, {2, b}}));
  EXPECT_EQ(t.sourcePorts.at(13), (LevelPorts{{1, a}}));
  EXPECT_EQ(t.portSources.at(a), (std::vector<SourceId>{12, 13}));
  // The tally 1:2 is stored as the text of one number, 1 * 65536 + 2 = 65538, and an empty tally
  // stays empty.
  EXPECT_EQ(t.sourceTallyIds.at(12), "65538");
  EXPECT_EQ(t.sourceTallyIds.at(13), "");
  EXPECT_EQ(t.sdiSources, (std::map<SourceId, std::string>{{12, "CAM 1"}, {13, "CAM 2"}}));
  // Elements without a usable id leave no trace, whatever ports they list.
  EXPECT_EQ(t.sourceNames.size(), 2u);
  EXPECT_EQ(t.portSources.count(port("slot3.in[1].sdi.ch1")), 0u);

  SourceId source = -1;
  int level = -1;
  EXPECT_EQ(lists.GetPortLevelSource(b, source, level), 0);
  EXPECT_EQ(source, 12);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(lists.GetPortLevelSource(port("slot4.in[1].sdi.ch1"), source, level), -1);
  // This counts stored ports, not the highest level plus one: source 12 holds levels 0 and 2,
  // which gives 2, and the gap at level 1 reads as an empty string.
  EXPECT_EQ(lists.getSourceLevelCount(12), 2);
  EXPECT_EQ(lists.getSourceLevelPort(12, 1), "");
  EXPECT_EQ(lists.getSourceCount(), 2);

  // Relabelling also adds a name for an id that no row listed, such as 99, and must rename source
  // 12 in sdiSources too, or the two name maps would disagree.
  lists.updateSourceLabels({{12, "CAMERA 1"}, {99, "new"}, {-4, "bad"}});
  EXPECT_EQ(lists.getSourceName(12), "CAMERA 1");
  EXPECT_EQ(lists.getSourceName(99), "new");
  EXPECT_EQ(lists.sources().sdiSources.at(12), "CAMERA 1");
}

TEST_F(LogicalTablesTest, DestinationLevelMaskAndRangesFollowTheParsablePorts) {
  // The array gets 71 entries: an sdi port at level 0, audio ports at levels 31 and 70, and empty
  // strings elsewhere that hold their place without storing a port.
  std::string ports = "[\"" + port("slot1.out[1].sdi.ch1") + "\"";
  for (int k = 1; k <= 70; ++k) {
    ports += k == 31 || k == 70 ? ",\"" + port("slot1.out[" + std::to_string(k) + "].audio.ch1") + "\"" : ",\"\"";
  }
  ports += "]";
  loadDests(R"({"id": 40, "name": "MON 1", "oid": )" + ports + R"(}, {"id": 3, "name": "MON 2", "redirect": 0},
               {"id": 5000000000, "name": "too large"})");
  const DestTables t = lists.dests();
  EXPECT_EQ(t.destLevelMask, (uint64_t{1} << 0) | (uint64_t{1} << 31));
  EXPECT_EQ(t.destPorts.at(40).count(70), 1u);  // stored, but past the mask
  // The level count is not bounded by the 64-bit mask: highest level 70 gives 71. The id limits
  // include destination 3 although it has no ports, but not 5000000000, which does not fit a
  // 32-bit id.
  EXPECT_EQ(t.maxLevelCount, 71);
  EXPECT_EQ(t.minDestId, 3u);
  EXPECT_EQ(t.maxDestId, 40u);
  // A row without a redirect member gets 1, unlike destination 3, whose row gives 0.
  EXPECT_EQ(t.destRedirect.at(40), 1);
  EXPECT_EQ(t.destRedirect.at(3), 0);
  EXPECT_EQ(t.sdiDestinations, (std::map<DestId, std::string>{{40, "MON 1"}}));

  const uint64_t mask = t.destLevelMask;
  const uint32_t lo = t.minDestId;
  const uint32_t hi = t.maxDestId;
  CJSONPtr ranges(buildLevelRanges(&mask, &lo, &hi, 1));
  EXPECT_EQ(jsonToString(ranges.get(), false), R"([{"level":[0,31],"destRange":[3,40]}])");
  // A missing bound yields an empty array, not a range with an invented minimum.
  CJSONPtr none(buildLevelRanges(&mask, nullptr, &hi, 1));
  EXPECT_EQ(jsonToString(none.get(), false), "[]");

  std::set<int> levels;
  EXPECT_EQ(lists.getDestLevels(40, levels), 0);
  EXPECT_EQ(levels, (std::set<int>{0, 31, 70}));
  // A destination without stored ports is answered with -1, not with success and an empty set.
  EXPECT_EQ(lists.getDestLevels(3, levels), -1);
}

TEST_F(LogicalTablesTest, ARebuildReplacesThePortIndexAndTheMultiviewerDestinations) {
  const std::string moved = port("slot3.out[2].sdi.ch1");
  loadDests(R"({"id": 4, "name": "A", "oid": [")" + moved + R"("]})");
  loadDests(R"({"id": 9, "name": "B", "oid": [")" + moved + R"("]},
               {"id": 10, "name": "PIP", "oid": [")" + port("slot2.head1-pip[3].sdi.ch1") + R"(", ")" +
            port("slot2.head1-pip[3].meter.ch1") + R"("]},
               {"id": 11, "name": "HEAD", "oid": ["", ")" + port("slot2.head[2].sdi.ch1") + R"("]},
               {"id": 12, "name": "SYS", "oid": [")" + port("slot0.pip[4].sdi.ch1") + R"("]},
               {"id": 70000, "name": "WIDE", "oid": [")" + port("slot2.head1-pip[5].sdi.ch1") + R"("]},
               {"id": 13, "name": "OTHER", "oid": ["zorvixDevice_ffff.slot2.head[1].sdi.ch1"]})");
  DestId dest = 0;
  int level = -1;
  EXPECT_EQ(lists.GetPortLevelDest(moved, dest, level), 0);
  EXPECT_EQ(dest, 9u);
  EXPECT_EQ(level, 0);

  const DestTables t = lists.dests();
  EXPECT_EQ(t.destNames.count(4), 0u);
  // Multiviewer words hold the level in the upper sixteen bits and the destination id in the lower
  // sixteen. Destination 10 at level 0 is plain 10; the head port of destination 11 comes after an
  // empty string, at level 1, so its word is 65536 + 11 = 65547. An id such as 70000 would spill
  // into the level bits.
  EXPECT_EQ(t.pipDests.at("slot2.head1"), (std::map<int, uint32_t>{{3, 10u}}));
  // The meter port of the same PiP sits at level 1 and is kept apart here, so it does not
  // overwrite the word of the sdi port.
  EXPECT_EQ(t.meterPips, (std::map<std::string, int>{{"slot2.head1-pip[3]", 1}}));
  // Destination 13's port names another device, so slot2.head1 gets no entry.
  EXPECT_EQ(t.headDests, (std::map<std::string, uint32_t>{{"slot2.head2", 11u | 1u << 16}}));
  EXPECT_EQ(t.sysPipDests, (std::map<int, uint32_t>{{4, 12u}}));
  // An id that does not fit the packed word keeps its ports but no PiP entry.
  EXPECT_EQ(t.destPorts.count(70000), 1u);
}

// A list that names an id twice: the later element's port replaces the
// earlier one's at that level, and the replaced port is no longer that id's
// anywhere, so every stored port answers its lookup with an id that has it.
TEST_F(LogicalTablesTest, AnIdListedTwiceKeepsTheIndexTrueToTheStoredPorts) {
  const std::string head = port("slot2.head[1].sdi.ch1");
  const std::string head2 = port("slot2.head[2].sdi.ch1");
  const std::string out = port("slot1.out[1].sdi.ch1");
  const std::string audio = port("slot1.out[1].audio.ch1");
  // Destination 4294967295 first has head at level 0 and then out at the same level, which leaves
  // head to 4294 alone. For destination 5, audio replaces head2 at level 0, while out stays at
  // level 1 because the second row lists nothing there. The empty string in the last row does not
  // clear level 0 of destination 7.
  loadDests(R"({"id": 4294967295, "name": "BIG", "oid": [")" + head + R"("]},
               {"id": 4294, "name": "HEAD", "oid": [")" + head + R"("]},
               {"id": 4294967295, "name": "BIG", "oid": [")" + out + R"("]},
               {"id": 5, "name": "A", "oid": [")" + head2 + R"(", ")" + out + R"("]},
               {"id": 5, "name": "B", "oid": [")" + audio + R"("]},
               {"id": 7, "oid": [")" + audio + R"("]},
               {"id": 8, "name": "C", "oid": [")" + audio + R"("]},
               {"id": 7, "oid": ["", ")" + audio + R"("]})");
  const DestTables t = lists.dests();
  EXPECT_EQ(t.destPorts.at(4294967295u), (LevelPorts{{0, out}}));
  EXPECT_EQ(t.destPorts.at(5), (LevelPorts{{0, audio}, {1, out}}));
  EXPECT_EQ(t.portDests.at(head), (std::vector<DestId>{4294}));
  EXPECT_EQ(t.portDests.at(out), (std::vector<DestId>{4294967295u, 5}));
  // Destination 7's use of the audio port at level 0 stands, listed where it
  // was made; its level 1 use comes last.
  EXPECT_EQ(t.portDests.at(audio), (std::vector<DestId>{5, 7, 8, 7}));
  EXPECT_EQ(t.portDests.count(head2), 0u);
  // Head 2 is no longer destination 5's; head 1 stays destination 4294's.
  EXPECT_EQ(t.headDests, (std::map<std::string, uint32_t>{{"slot2.head1", 4294u}}));
  // Destination 5 remains an sdi destination although its later row lists only audio, since out is
  // still stored at level 1; the name comes from the later row.
  EXPECT_EQ(t.sdiDestinations.count(5), 1u);
  EXPECT_EQ(t.sdiDestinations.at(5), "B");
  EXPECT_EQ(t.destNames.at(5), "B");

  // The lookup may name a different destination from id when several share a port: audio stored
  // under 8 is answered as destination 5, level 0. What must hold is that the returned pair really
  // stores that port.
  for (const auto& [id, levels] : t.destPorts) {
    for (const auto& [k, text] : levels) {
      DestId dest = 0;
      int level = -1;
      ASSERT_EQ(lists.GetPortLevelDest(text, dest, level), 0) << text;
      EXPECT_EQ(lists.getDestLevelPort(dest, level), text);
    }
  }
  DestId dest = 0;
  int level = -1;
  EXPECT_EQ(lists.GetPortLevelDest(head, dest, level), 0);
  EXPECT_EQ(dest, 4294u);
  dest = 0;
  EXPECT_TRUE(lists.findFirstDestOfPort(head, dest));
  EXPECT_EQ(dest, 4294u);
  EXPECT_EQ(lists.GetPortLevelDest(audio, dest, level), 0);
  EXPECT_EQ(dest, 5u);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(lists.GetPortLevelDest(head2, dest, level), -1);

  // Sources the same way: a port whose only use was replaced is unknown.
  const std::string first = port("slot2.in[1].sdi.ch1");
  const std::string second = port("slot2.in[2].sdi.ch1");
  loadSources(R"({"id": 11, "name": "HEAD", "val": [")" + first + R"("]},
                 {"id": 11, "name": "HEAD 2", "val": [")" + second + R"("]})");
  const SourceTables s = lists.sources();
  EXPECT_EQ(s.portSources.count(first), 0u);
  EXPECT_EQ(s.sdiSources.at(11), "HEAD 2");
  SourceId source = -1;
  EXPECT_EQ(lists.GetPortLevelSource(first, source, level), -1);
  EXPECT_EQ(lists.GetPortLevelSource(second, source, level), 0);
  EXPECT_EQ(source, 11);
}

TEST(RouteTables, StatusArraysStorePerLevelOrOneSourceForAll) {
  struct Case {
    const char* status;
    RouteMap expected;
  };
  // Sources pair with levels by position, or a single source serves all the levels. Three sources
  // for two levels fit neither form, so nothing is stored. Level 70000 does not fit sixteen bits
  // and is skipped but still uses up its source, so level 2 gets 4, not 3. In the fifth case the
  // bad rows are dropped singly and the row for destination 10 still goes in.
  const Case cases[] = {
      {R"([{"level": [0, 1], "status": [[7, [3]]]}])", {{routeKey(0, 7), 3}, {routeKey(1, 7), 3}}},
      {R"([{"level": [0, 1], "status": [[7, [3, 4]]]}])", {{routeKey(0, 7), 3}, {routeKey(1, 7), 4}}},
      {R"([{"level": [0, 1], "status": [[7, [3, 4, 5]]]}])", {}},
      {R"([{"level": [70000, 2], "status": [[7, [3, 4]]]}])", {{routeKey(2, 7), 4}}},
      {R"([{"level": [0], "status": [[65536, [3]], [-1, [3]], [8.5, [3]], [9, [1e12]], [10, [6]]]}])",
       {{routeKey(0, 10), 6}}},
      {R"([{"level": [0]}, {"status": [[7, [3]]]}, {"level": [1], "status": [[], [7], [7, 3], "x"]}])", {}},
      {R"({"level": [0], "status": [[7, [3]]]})", {}},
  };
  for (const Case& c : cases) {
    RouteMap table;
    RouteTables::applyRouteStatus(json(c.status).get(), table);
    EXPECT_EQ(table, c.expected) << c.status;
  }

  RouteTables routes;
  routes.applyToRouteStatus(json(R"([{"level": [2], "status": [[7, [3]]]}])").get());
  EXPECT_EQ(routes.getRouteStatus(2, 7), 3);
  EXPECT_EQ(routes.getRouteStatus(2, 7 + 65536), -1);  // no longer folded onto destination 7
  // Route status and requested takes are separate tables, so an applied status must not show up as
  // a request.
  EXPECT_EQ(routes.getRequestedTake(2, 7), -1);
}

// A requested take names its destination's source ahead of the route
// status only until it is answered: by the announcement of that source, by
// any answer to its request, or by the pending limit when no answer is seen.
TEST(RouteTables, ARequestedTakeIsPendingOnlyUntilItIsAnswered) {
  // One fixed time is passed to the records and lookups, so expiry is tested by adding to it
  // instead of sleeping.
  const auto now = RouteClock::now();
  const auto take = [](int dest, int source) {
    return json(R"([{"level": [0], "status": [[)" + std::to_string(dest) + ", [" + std::to_string(source) + "]]]}])");
  };
  RouteTables routes;
  routes.applyToRequestedTakes(take(7, 3).get(), "a", now);
  routes.applyToRequestedTakes(take(8, 4).get(), "a", now);
  routes.applyToRequestedTakes(take(9, 5).get(), "b", now);
  EXPECT_EQ(routes.getRequestedTake(0, 7, now), 3);

  // The answer updates the route status either way, but it clears the pending take only if the
  // sources match; source 2 leaves the request for 3 standing.
  routes.answerTakes(take(7, 2).get());
  EXPECT_EQ(routes.getRouteStatus(0, 7), 2);
  EXPECT_EQ(routes.getRequestedTake(0, 7, now), 3) << "an earlier request's source: this one is still on its way";
  routes.answerTakes(take(7, 3).get());
  EXPECT_EQ(routes.getRouteStatus(0, 7), 3);
  EXPECT_EQ(routes.getRequestedTake(0, 7, now), -1) << "answered by the announcement of its source";

  // Answering by request name drops the takes recorded under that name whatever source they asked
  // for.
  routes.answerRequest("a");
  EXPECT_EQ(routes.getRequestedTake(0, 8, now), -1) << "its request was answered (a refusal, say)";
  EXPECT_EQ(routes.getRequestedTake(0, 9, now), 5) << "another request's take";
  routes.answerRequest("");
  EXPECT_EQ(routes.getRequestedTake(0, 9, now), 5);

  // A take is still pending at exactly the limit and gone one millisecond later.
  const auto limit = RouteTables::kDefaultPendingLimit;
  EXPECT_EQ(routes.getRequestedTake(0, 9, now + limit), 5);
  EXPECT_EQ(routes.getRequestedTake(0, 9, now + limit + std::chrono::milliseconds(1)), -1)
      << "no answer seen within the limit (one sent to another requester, or lost)";
  routes.setPendingLimit(std::chrono::seconds(1));
  EXPECT_EQ(routes.getRequestedTake(0, 9, now + std::chrono::seconds(2)), -1);
}

TEST(RouteTables, SalvosAreReplacedAndCopiedIntoRequestedTakes) {
  RouteTables routes;
  routes.updateSalvos(json(R"({"logicalSalvo": [
      {"id": 1, "name": "Show", "op": {"take": [{"level": [0, 1], "status": [[7, [3]]]}]}},
      {"id": 2, "op": {"protect": []}}, {"id": "3", "op": {"take": []}}]})")
                          .get());
  // Salvo 2 has no take array and the third row's id is text, so only salvo 1 is stored.
  EXPECT_EQ(routes.salvos().size(), 1u);
  EXPECT_EQ(routes.salvoNames().at(1), "Show");
  routes.recordSalvoTakes(json(R"([{"salvo": [1, 2, "1"]}, {"salvo": 1}])").get());
  // Salvo 1's single source 3 covers levels 0 and 1 of destination 7. Salvo 2 was not stored, so
  // naming it adds nothing.
  EXPECT_EQ(routes.requestedTakes(), (RouteMap{{routeKey(0, 7), 3}, {routeKey(1, 7), 3}}));

  // A logicalSalvo that is not an array leaves the stored salvos alone, whereas an empty array is
  // a valid list and clears them.
  routes.updateSalvos(json(R"({"logicalSalvo": "none"})").get());
  EXPECT_EQ(routes.salvos().size(), 1u);
  routes.updateSalvos(json(R"({"logicalSalvo": []})").get());
  EXPECT_TRUE(routes.salvos().empty());
}

TEST(DbFields, HashesSaturateToThirtyTwoBits) {
  // Numbers outside the range go to its nearest end, -5 to 0 and 1e20 to 0xFFFFFFFF. A text value
  // keeps its key with hash 0, but a hash member that is not an object gives no entries.
  const ColumnHashes hashes =
      parseHashes(json(R"({"hash": {"id": 12, "port": -5, "name": 1e20, "tally": "7", "redirect": 4294967295}})").get());
  EXPECT_EQ(hashes, (ColumnHashes{{"id", 12u}, {"port", 0u}, {"name", 0xFFFFFFFFu}, {"tally", 0u},
                                  {"redirect", 0xFFFFFFFFu}}));
  EXPECT_TRUE(parseHashes(json(R"({"hash": [1]})").get()).empty());
}

TEST_F(LogicalTablesTest, LastTakeOfAnOutputIsTheHighestLevelWithAStatus) {
  const std::string video = port("slot1.out[3].sdi.ch1");
  const std::string audio = port("slot1.out[3].audio.ch1");
  loadDests(R"({"id": 20, "name": "OUT", "oid": [")" + video + R"(", "", ")" + audio + R"("]})");
  routes.applyToRouteStatus(json(R"([{"level": [0, 2], "status": [[20, [5, 6]]]}])").get());

  boards::PortAddress out;
  ASSERT_EQ(boards::parseDevicePortPath(slots, video, out), 0);
  LastTake take;
  // The address comes from the sdi path at level 0, yet the audio channel's level 2 wins, because
  // the search covers the whole output and not just the channel given.
  EXPECT_TRUE(findLastTakeForPort(lists, routes, slots, out, take));
  EXPECT_EQ(take.level, 2);
  EXPECT_EQ(take.dest, 20u);
  EXPECT_EQ(take.source, 6);

  boards::PortAddress other;
  ASSERT_EQ(boards::parseDevicePortPath(slots, port("slot1.out[4].sdi.ch1"), other), 0);
  EXPECT_FALSE(findLastTakeForPort(lists, routes, slots, other, take));
}

TEST_F(LogicalTablesTest, KreltAccessorsReadUnderTheListLockWithoutAddingEntries) {
  loadDests(R"({"id": 2, "name": "D", "oid": [")" + port("slot1.out[1].sdi.ch1") + R"("]})");
  loadSources(R"({"id": 1, "name": "S", "val": [")" + port("slot1.in[1].sdi.ch1") + R"("]})");
  // This thread holds both locks while it calls the accessors, so an accessor that took a
  // non-recursive lock again would hang here.
  lists.lockDests();
  lists.lockSources();
  EXPECT_EQ(lists.getDestLevelCount(2), 1);
  EXPECT_EQ(lists.getDestLevelPort(2, 0), port("slot1.out[1].sdi.ch1"));
  EXPECT_EQ(lists.getDestName(5), "");
  EXPECT_EQ(lists.getDestLevelCount(5), 0);
  EXPECT_EQ(lists.getSourceName(1), "S");
  EXPECT_EQ(lists.getMaxDestId(), 2u);
  lists.unlockSources();
  lists.unlockDests();
  // The lookups of the unknown destination 5 must not have inserted an empty entry, which a map's
  // operator[] would do.
  EXPECT_EQ(lists.dests().destNames.size(), 1u);
  EXPECT_EQ(lists.dests().destPorts.size(), 1u);
  lists.setDestsHash(0xDEADBEEF);
  EXPECT_EQ(lists.getDestsHash(), 0xDEADBEEFu);
}


// The Krelt servers read a destination's ports between lockDests and
// unlockDests while the bus thread rebuilds the list: what they read under
// the lock must come from one list, never from a half-built one.
TEST_F(LogicalTablesTest, ReadersUnderTheListLockNeverSeeAHalfBuiltList) {
  // The two lists differ in name, port count and slot so that a mixture shows: A goes with two
  // ports on slot1, B with three on slot2.
  const std::string two = R"({"id": 1, "name": "A", "oid": [")" + port("slot1.out[1].sdi.ch1") + R"(", ")" +
                          port("slot1.out[1].audio.ch1") + R"("]})";
  const std::string three = R"({"id": 1, "name": "B", "oid": [")" + port("slot2.out[1].sdi.ch1") + R"(", ")" +
                            port("slot2.out[1].audio.ch1") + R"(", ")" + port("slot2.out[1].audio.ch2") + R"("]})";
  // A list has to be loaded before the reader starts, or its first reads could find no name and no
  // ports and count as torn.
  loadDests(two);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> readsDone{0};
  std::thread reader([&] {
    while (!done.load()) {
      lists.lockDests();
      // Count, name and ports are read within one hold of the lock; releasing it in between would
      // let a rebuild slip in and look like a torn list.
      const int count = lists.getDestLevelCount(1);
      const std::string name = lists.getDestName(1);
      const std::string slot = name == "A" ? "slot1" : "slot2";
      bool consistent = (name == "A" && count == 2) || (name == "B" && count == 3);
      for (int k = 0; k < count; ++k) {
        consistent = consistent && lists.getDestLevelPort(1, k).find(slot) != std::string::npos;
      }
      lists.unlockDests();
      if (!consistent) ++torn;
      ++readsDone;
    }
  });
  // Rebuild until the reader has overlapped many of them (a generous bound
  // for a loaded machine).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Runs at least 300 rebuilds and goes on until 200 reads are done, unless the deadline comes
  // first. Starting with three makes the first rebuild a real change from two.
  for (int i = 0; (i < 300 || readsDone.load() < 200) && std::chrono::steady_clock::now() < deadline; ++i) {
    loadDests(i % 2 == 0 ? three : two);
  }
  // The flag must be set before join, since the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(readsDone.load(), 200);
}

}  // namespace
}  // namespace zorvix::logical
