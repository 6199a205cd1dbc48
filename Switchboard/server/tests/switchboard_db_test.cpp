// The route database object on its own: loading, lookups, labels and the
// "db" requests answered into a response list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Switchboard/server/CachedParamMessage.h"
#include "Switchboard/server/tests/ServerTestSupport.h"
#include "common/util/Utilities.h"

namespace {

using servertest::kActive;
using servertest::kDatabases;
using zorvix::testkit::ScratchRoot;

// Builds a frame the way it is received: a JSON array as header line, a newline, the body and a
// closing NUL. The verb and path are pasted in without escaping, so they must hold no quotes or
// backslashes.
TolkInternalMessage request(const std::string& verb, const std::string& path, const std::string& body, int src = 1000) {
  const std::string text = "[\"" + verb + "\", \"" + path + "\", " + std::to_string(src) + ", 1, 0]\n" + body;
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  return TolkInternalMessage(std::move(bytes));
}

class DatabaseTest : public ::testing::Test {
 protected:
  // The files exist before any store does, so a test can edit them first and call load()
  // afterwards.
  DatabaseTest() { servertest::layOutDatabase(root); }
  // Each call builds fresh stores from the files as they are now and destroys the former ones, so
  // a reference from an earlier load() must not be used again.
  SwitchboardDB& load() {
    stores = std::make_unique<servertest::Stores>(root);
    return *stores->database;
  }

  // Declared before the stores so that it is destroyed after them; the files outlast the objects
  // that use them.
  ScratchRoot root;
  std::unique_ptr<servertest::Stores> stores;
};

TEST_F(DatabaseTest, LoadsEveryTableOfTheActiveDatabase) {
  SwitchboardDB& db = load();
  EXPECT_EQ(db.sourceRange(), (std::pair<int, int>{1, 3}));
  EXPECT_EQ(db.destinationRange(), (std::pair<int, int>{1, 2}));
  ASSERT_NE(db.findSource(1), nullptr);
  EXPECT_EQ(db.findSource(1)->name, "Camera 1");
  EXPECT_EQ(db.findDestination(3), nullptr);
  EXPECT_EQ(db.sourceDeviceName(1), "ZX-0002");
  // An id without a row gives an empty name, not an error.
  EXPECT_EQ(db.destinationDeviceName(7), "");
  EXPECT_EQ(db.sourceIdsByTally().at("CAM1"), (std::set<int>{1}));
  // Destination 2 is the one whose row carries "redirect":0.
  EXPECT_EQ(db.redirectZeroDestinations(), (std::vector<int>{2}));
  EXPECT_EQ(db.levels().count(), 3u);
  EXPECT_EQ(db.salvos().count(), 2u);
  EXPECT_EQ(db.tallyStatusLevel(), 1);
  EXPECT_TRUE(db.tallyStatusLevelSet());
  EXPECT_EQ(db.categories().classic.entries.size(), 1u);
  EXPECT_EQ(db.categories().group.entries.size(), 2u);
  // levelRange stays [0,63] although only three levels are loaded, while the other ranges follow
  // the rows in the tables.
  EXPECT_EQ(jsonToString(db.systemDescriptionJSON()),
            R"({"protocolVersion":"","destinationRange":[[1,2]],"sourceRange":[[1,3]],"levelRange":[[0,63]],"salvoRange":[[0,1]]})");
  // The port is the first oid of destination 2, so the use is reported as destination 2 with level
  // position 0.
  const auto uses = db.destinationsUsingParam("ZX-0002", "slot4.out[2].SDI.ch0");
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0], (SwitchboardDB::ParamUse{2, {0}}));
}

// Each case damages one file and expects one exact warning. The tables load in the order devices,
// destinations, sources, salvos, levels, preferences, and a failure leaves all later ones empty;
// the branches at the end check that order.
TEST_F(DatabaseTest, LoadStopsAtTheFirstFailingTable) {
  struct Case {
    const char* name;
    const char* file;
    const char* content;  // null: the file is removed
    const char* line;     // the whole warning line on stderr; {file} is the file's frame path
  };
  // The byte counts come from the content: the cut destinations text is 46 bytes long and fails at
  // its end, while the 11 bytes of junk fail at byte 0. The escape character in the refMap name
  // must come out as the four visible characters \x1b, so that a file cannot send control codes to
  // the terminal.
  const Case cases[] = {
      {"missing destination labels", "logicalDestinationsLabels.json", nullptr,
       "Error loading destination DB table: file not found or error while opening file: {file}"},
      {"destinations cut short", "logicalDestinationsPorts.json", R"({"logicalDestinations": {"version": 10, "portD)",
       "Error loading destination DB table: {file}: JSON parse error at byte 46 of 46"},
      {"sources of junk", "logicalSourcesPorts.json", "\x01\x1b[2J\xff junk",
       "Error loading source DB table: {file}: JSON parse error at byte 0 of 11"},
      {"a refMap named with control bytes", "logicalSourcesPorts.json",
       R"({"logicalSources": {"portDict": {"version": 2, "refMaps": {"dev\u001b[2J": 1}}}})",
       "Error loading source DB table: {file}: refMap is not array: dev\\x1b[2J"},
      {"empty level list", "levels.json", R"({"LogicalLevels": {"LogicalLevel": []}})",
       "Error loading level DB table: invalid levels object"},
      {"salvos without their member", "logicalSalvos.json", R"({"salvos": 1})",
       "Error loading salvo DB table: logicalSalvos object not found"},
      {"preferences not JSON", "preferences.json", "{",
       "Error loading preferences DB table: {file}: JSON parse error at byte 0 of 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a root of its own, so damage from one case cannot reach the next; the
    // fixture's root is not used here.
    ScratchRoot local;
    servertest::layOutDatabase(local);
    const std::string path = local.path(std::string(kActive) + c.file);
    if (c.content == nullptr) {
      std::remove(path.c_str());
    } else {
      local.write(std::string(kActive) + c.file, c.content);
    }
    // Capturing has to start before the stores are built, because the tables are loaded, and the
    // warnings written, during construction.
    testing::internal::CaptureStderr();
    servertest::Stores stores(local);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string line = c.line;
    // The placeholder is six characters long. It becomes the path as the database knows it, not
    // the real path below the scratch root. Lines without a placeholder stay as they are.
    if (const size_t at = line.find("{file}"); at != std::string::npos) {
      line.replace(at, 6, std::string(kActive) + c.file);
    }
    // The line ends with its own newline, as every line does.
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
    SwitchboardDB& db = *stores.database;
    const std::string file = c.file;
    if (file == "logicalDestinationsLabels.json") {
      // Device labels came first; destinations and everything after them did not load.
      EXPECT_EQ(db.deviceLabels().size(), 2u);
      EXPECT_TRUE(db.destinations().rows.empty());
      EXPECT_TRUE(db.sources().rows.empty());
      EXPECT_EQ(db.salvos().count(), 0u);
      EXPECT_EQ(db.levels().count(), 0u);
    } else if (file == "levels.json") {
      // The salvos are present because they load before the levels; the preferences come after and
      // are never reached.
      EXPECT_EQ(db.levels().count(), 0u);
      EXPECT_EQ(db.salvos().count(), 2u);
      EXPECT_FALSE(db.tallyStatusLevelSet());  // preferences not read
    } else if (file == "logicalSalvos.json") {
      // Sources precede the salvos and are kept, whereas the levels follow them and stay empty.
      EXPECT_EQ(db.sources().rows.size(), 3u);
      EXPECT_EQ(db.levels().count(), 0u);
    }
  }
}

// The preferred level counts only if tally is on and the level exists. In the other cases the
// level is -1 and the database reports it as not set.
TEST_F(DatabaseTest, TallyStatusLevelFromPreferences) {
  const struct {
    const char* preferences;
    int level;
  } cases[] = {
      {R"({"Preferences": {"tally": 1, "tallyStatusLevel": 2}})", 2},
      {R"({"Preferences": {"tally": 1, "tallyStatusLevel": 40}})", -1},  // beyond the levels
      {R"({"Preferences": {"tally": 0, "tallyStatusLevel": 1}})", -1},
      {R"({"Other": {}})", -1},
  };
  for (const auto& c : cases) {
    root.write(std::string(kActive) + "preferences.json", c.preferences);
    // A new load for each case, since the preferences are read while the stores are built.
    SwitchboardDB& db = load();
    EXPECT_EQ(db.tallyStatusLevel(), c.level) << c.preferences;
    EXPECT_EQ(db.tallyStatusLevelSet(), c.level != -1);
  }
}

TEST_F(DatabaseTest, UnsafeActiveDatabaseNameKeepsThePreviousTables) {
  SwitchboardDB& db = load();
  root.write(std::string(kDatabases) + "activeDatabase.json", "../../../etc\n");
  testing::internal::CaptureStderr();
  // This reloads the live object instead of building a new one. The name is refused before any
  // table is cleared, so the two destinations and two device labels from the first load must still
  // be there.
  db.loadDatabase({SwitchboardDB::kDevices, SwitchboardDB::kDestinations});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error loading activeDB DB table: invalid database name"), std::string::npos) << err;
  EXPECT_EQ(db.destinations().rows.size(), 2u);
  EXPECT_EQ(db.deviceLabels().size(), 2u);
}

TEST_F(DatabaseTest, DatabaseNameIsGluedToTheDirectoryAsWritten) {
  // A databases directory without its trailing slash meets the name directly.
  root.write("/zelk/dbsactiveDatabase.json", "studioA\n");
  // The file holds "studioA" and a newline. Appended to "/zelk/dbs" without a separator, and
  // without the newline, it gives /zelk/dbsstudioA, so the directory is moved there.
  std::filesystem::rename(root.path(std::string(kDatabases) + "studioA"), root.path("/zelk/dbsstudioA"));
  SwitchboardDB db("/tmp/lists", "/zelk/dbs", nullptr);
  EXPECT_EQ(db.destinations().rows.size(), 2u);
}

TEST_F(DatabaseTest, Labels) {
  SwitchboardDB& db = load();
  auto names = [](const std::vector<Label>& labels) {
    std::string out;
    for (const auto& l : labels) out += std::to_string(l.index) + ":" + l.name + " ";
    return out;
  };
  // Both bounds at -1 ask for the whole table. A last id beyond the table, such as 9 below, just
  // ends at the last row, and a first id above the last gives nothing.
  EXPECT_EQ(names(db.labels(SwitchboardDB::kSources, -1, -1)), "1:Camera 1 2:Camera 2 3:Playout ");
  EXPECT_EQ(names(db.labels(SwitchboardDB::kSources, 2, 9)), "2:Camera 2 3:Playout ");
  EXPECT_EQ(names(db.labels(SwitchboardDB::kDestinations, 3, 1)), "");
  EXPECT_EQ(names(db.labels(SwitchboardDB::kLevels, 1, -1)), "1:Audio 2:Data ");
  EXPECT_EQ(names(db.labels(SwitchboardDB::kSalvos, 0, 0)), "0:Morning ");
  // An unknown table number gives an empty list, not an error.
  EXPECT_TRUE(db.labels(9, 0, 5).empty());

  // Level groups are generated, not loaded: an open span gives indexes 0 to 4096, and each name
  // carries its index plus one, so index 4096 is "brk4097".
  const std::vector<Label> groups = db.labels(SwitchboardDB::kLevelGroups, 0, -1);
  ASSERT_EQ(groups.size(), 4097u);
  EXPECT_EQ(groups.front(), Label(0, "brk1"));
  EXPECT_EQ(groups.back(), Label(4096, "brk4097"));
  // A span ending at the top of the id space ends.
  EXPECT_EQ(db.labels(SwitchboardDB::kLevelGroups, -2, -1).size(), 2u);
}

TEST_F(DatabaseTest, MachineControlLevelsCountOnlyLevelsWithAPort) {
  // "Machine Control" as the type of index 0: a position without a port also reads 0.
  const std::string ports = std::string(kActive) + "logicalDestinationsPorts.json";
  std::string text = root.read(ports);
  const std::string types = R"("type":	[[0, "SDI"], [1, "AES"]])";
  // The text must match the fixture file byte for byte, tab included. Stopping here matters
  // because replace() throws when given npos as its position.
  ASSERT_NE(text.find(types), std::string::npos);
  text.replace(text.find(types), types.size(), R"("type": [[0, "Machine Control"], [1, "AES"]])");
  root.write(ports, text);
  SwitchboardDB& db = load();
  EXPECT_TRUE(db.isMachineControlLevel(1, 0));
  EXPECT_FALSE(db.isMachineControlLevel(1, 1));  // AES
  EXPECT_TRUE(db.isMachineControlLevel(2, 0));
  // Destination 2 has no port at its second position. That reads as 0, the same as type index 0,
  // so the lookup has to test for the port before it trusts the type.
  EXPECT_FALSE(db.isMachineControlLevel(2, 1));  // no port
  EXPECT_FALSE(db.isMachineControlLevel(2, -1));
}

TEST_F(DatabaseTest, LogicalTableRepliesAreCachedByTheSortedKnownColumns) {
  SwitchboardDB& db = load();
  SwitchboardDB::Responses responses;
  // Clears the list before each request, so responses[0] is always the newest reply and messages
  // from earlier calls are gone.
  auto get = [&](const std::string& columns) {
    responses.clear();
    auto m = request("GET", "db", R"({"id":"g1","param":{"objectName":["logicalDests"],"columnName":)" + columns + "}}");
    EXPECT_TRUE(db.handleMessage(m, responses));
    EXPECT_EQ(responses.size(), 1u);
    return responses.empty() ? std::string() : responses[0]->toString();
  };
  const std::string all = get("[]");
  EXPECT_NE(all.find(R"("oid":["ZX-0001.slot3.out[1].SDI.ch0","ZX-0001.slot3.out[1].AES.ch0"])"), std::string::npos)
      << all;
  // A level position without a port is written as the number 0 in the oid list, which keeps the
  // later positions in place.
  EXPECT_NE(all.find(R"({"id":2,"name":"Transmitter","category":["Lines","7"],"redirect":0,"oid":["ZX-0002.slot4.out[2].SDI.ch0",0]})"),
            std::string::npos)
      << all;
  EXPECT_EQ(db.cachedDestinationReplies(), 1u);

  // A repeated column is answered the same way each time but must not add a cache entry; otherwise
  // a client could grow the cache without end by varying its request.
  EXPECT_EQ(get(R"(["id","id"])"), get(R"(["id","id"])"));
  get(R"(["id","x1"])");
  get(R"(["id","x2"])");
  EXPECT_EQ(db.cachedDestinationReplies(), 1u);  // repeats and unknown names are not kept
  get(R"(["tally","port"])");
  EXPECT_EQ(db.cachedDestinationReplies(), 2u);
  auto* cached = dynamic_cast<CachedParamMessage*>(responses[0].get());
  ASSERT_NE(cached, nullptr);
  // Held in a variable because the next get() clears the responses. The columns arrive in the
  // other order there, yet the sorted key finds the same entry.
  const SwitchboardDB::ReplyText text = cached->param();
  get(R"(["port","tally"])");
  EXPECT_EQ(dynamic_cast<CachedParamMessage*>(responses[0].get())->param(), text);
}

TEST_F(DatabaseTest, CachedReplyWritesAnyIdAsAJSONString) {
  TolkInternalHeader header;
  header.verb = VERB_RSP;
  header.path = "db";
  header.dst = 7;
  // The quote in the id has to be escaped in the reply, while the param text goes in exactly as
  // given.
  CachedParamMessage m(header, "a\"b", std::make_shared<const std::string>(R"({"x":1})"));
  const std::string text = m.toString();
  // The header is the first line of the message, so the body starts after the first newline.
  const std::string body = text.substr(text.find('\n') + 1);
  EXPECT_EQ(body, R"({ "id":"a\"b", "requestCommand":"GET", "statusCode":200, "statusMsg": "OK", "param":{"x":1} })");
  CJSONPtr parsed(cJSON_Parse(body.c_str()));
  EXPECT_NE(parsed, nullptr);
  EXPECT_FALSE(m.isCommand());
  EXPECT_EQ(m.frame(), frameMessage(text));
}

TEST_F(DatabaseTest, DestFollowSetRefusesIdsOutsideTheStore) {
  SwitchboardDB& db = load();
  SwitchboardDB::Responses responses;
  // In the first element one follow leads three destinations, but -1 and 16384 lie outside 0 to
  // 16383, so only 7 is stored. The second fails on its leader: 16383 is one above kMaxLeader, as
  // its entry would equal the no-follow value.
  auto m = request("SET", "db",
                   R"({"id":"s","param":{"destFollow":[{"dest":[-1, 16384, 7],"follows":[9]},{"dest":[8],"follows":[16383]}]}})");
  testing::internal::CaptureStdout();
  db.handleMessage(m, responses);
  testing::internal::GetCapturedStdout();
  // The map in memory and the SRAM must agree, so a refused id may appear in neither.
  EXPECT_EQ(db.followByDestination(), (std::map<int, int>{{7, 9}}));
  EXPECT_EQ(db.followStore()->getAllFollows(), (std::map<int32_t, int32_t>{{7, 9}}));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_NE(responses[0]->toString().find(R"("param":{"destFollow":[{"dest":7,"follow":[9]}]})"), std::string::npos);

  // Follows come back from SRAM at the next start.
  servertest::Stores again(root, true, false);
  EXPECT_EQ(again.database->followByDestination(), (std::map<int, int>{{7, 9}}));
  // The reverse map is not stored; it is rebuilt from the follows, here leader 9 with follower 7.
  EXPECT_EQ(again.database->destinationsByFollow(), (std::map<int, std::set<int>>{{9, {7}}}));
}

TEST_F(DatabaseTest, LevelsSetWithTheSameListChangesNothingButRecomputesTheTallyLevel) {
  root.write(std::string(kActive) + "preferences.json", R"({"Preferences": {"tally": 1, "tallyStatusLevel": 2}})");
  SwitchboardDB& db = load();
  ASSERT_EQ(db.tallyStatusLevel(), 2);
  SwitchboardDB::Responses responses;
  // The list sent is the table's own JSON, so it is equal by construction. No reply and no list
  // file may result, yet the tally level moves from the preferred 2 to 1.
  auto m = request("SET", "db", R"({"id":"s","param":{"logicalLevels":)" +
                                    jsonToString(CJSONPtr(db.levels().toJSON())) + "}}");
  db.handleMessage(m, responses);
  EXPECT_TRUE(responses.empty());
  EXPECT_FALSE(root.exists("/tmp/lists/logicalLevels.json"));
  EXPECT_EQ(db.tallyStatusLevel(), 1);  // the level whose tally is "true"
}

TEST_F(DatabaseTest, UpdateIsTakenAndOtherVerbsAreNot) {
  SwitchboardDB& db = load();
  SwitchboardDB::Responses responses;
  auto update = request("UPDATE", "db", R"({"id":"u"})");
  auto del = request("DEL", "db", R"({"id":"d"})");
  auto noParam = request("GET", "db", R"({"id":"n"})");
  EXPECT_TRUE(db.handleMessage(update, responses));
  EXPECT_FALSE(db.handleMessage(del, responses));
  // True means that the verb was taken, not that there is a reply: a GET without param returns
  // true and adds no response.
  EXPECT_TRUE(db.handleMessage(noParam, responses));
  EXPECT_TRUE(responses.empty());
}

}  // namespace
