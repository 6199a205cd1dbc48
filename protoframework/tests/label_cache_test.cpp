// The database label cache: lists replaced by answers, merged by notices,
// levels removed by deletions, and the list's own lookups.
#include <gtest/gtest.h>

#include "protoframework/ThirdPartyDBCache.h"

namespace {

using Names = std::vector<std::string>;

// A received "db" message with the given verb text and body.
TolkInternalMessage dbMessage(const char* verb, const std::string& body) {
  // The header is one line holding a JSON array, and the body starts right after the newline.
  // Offering "NOT" gives ["NOT", "db", 1, 3, 0], a line break and then the body text.
  const std::string text = std::string("[\"") + verb + "\", \"db\", 1, 3, 0]\n" + body;
  return TolkInternalMessage(std::vector<char>(text.begin(), text.end()));
}

// Returns whether the cache claimed the message and checks on the way that it put no response in
// the list. That check is an EXPECT, so a failure is reported but the caller still gets its
// result.
bool offer(ThirdPartyDBCache& cache, const char* verb, const std::string& body) {
  TolkInternalMessage message = dbMessage(verb, body);
  std::vector<std::unique_ptr<TolkInternalMessage>> responses;
  const bool claimed = cache.handleMessage(message, responses);
  EXPECT_TRUE(responses.empty());
  return claimed;
}

class LabelCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests start from this answer. A fatal failure here keeps googletest from running the
    // test body, so no test compares against lists that were not filled. The destination ids 0 and
    // 4 leave a gap on purpose.
    ASSERT_TRUE(offer(cache, "RSP", R"({"param": {
        "logicalDests": {"logicalDest": [{"id": 0, "name": "MON 1"}, {"id": 4, "name": "VTR 4"}]},
        "logicalSources": {"logicalSource": [{"id": 1, "name": "CAM 1"}, {"id": 2, "name": "CAM 2"}]},
        "logicalLevels": {"LogicalLevel": [{"id": 0, "name": "video"}, {"id": 1, "name": "audio"}]},
        "logicalSalvos": {"logicalSalvo": [{"id": 7, "name": "news"}]}}})"));
  }

  // Googletest builds a new fixture for each test, so every test has its own cache and none
  // touches the one behind instance().
  ThirdPartyDBCache cache;
};

TEST_F(LabelCacheTest, AnAnswerFillsEveryListItNamesWhateverTheCaseOfItsItemName) {
  // names() lists only the entries that exist: ids 0 and 4 give two names, with no blanks for 1 to
  // 3.
  EXPECT_EQ(cache.destinations().names(), (Names{"MON 1", "VTR 4"}));
  EXPECT_EQ(cache.sources().names(), (Names{"CAM 1", "CAM 2"}));
  // The route controller writes its level rows as "LogicalLevel".
  EXPECT_EQ(cache.levels().names(), (Names{"video", "audio"}));
  EXPECT_EQ(cache.salvos().getName(7), "news");
}

TEST_F(LabelCacheTest, AnAnswerWithOnlySourcesReplacesThatListAlone) {
  // The one source offered has id 9, so a merge would leave three sources. Finding "VT" alone
  // shows that an answer drops ids 1 and 2.
  ASSERT_TRUE(offer(cache, "RSP", R"({"param": {"logicalSources": {"logicalSource": [{"id": 9, "name": "VT"}]}}})"));
  EXPECT_EQ(cache.sources().names(), (Names{"VT"}));
  EXPECT_EQ(cache.destinations().names(), (Names{"MON 1", "VTR 4"}));
  EXPECT_EQ(cache.levels().size(), 2u);
  EXPECT_EQ(cache.salvos().size(), 1u);
}

// Each message that changes a list raises the cache's generation once; one
// that leaves every list as it was does not.
TEST_F(LabelCacheTest, NoticesMergeAndDeletionsRemoveLevelsOnly) {
  struct Case {
    const char* name;
    const char* verb;
    const char* body;
    Names destinations;
    Names sources;
    Names levels;
    bool changed;
  };
  // The rows run in order against one cache and build on each other. Destination 2, added by the
  // third row, is expected in every later one, so a row that is moved, added or removed changes
  // what the rows after it must expect.
  const Case cases[] = {
      {"a notice renames destination 4 only", "NOT",
       R"({"param": {"logicalDests": {"logicalDest": [{"id": 4, "name": "VTR 4b"}]}}})",
       {"MON 1", "VTR 4b"}, {"CAM 1", "CAM 2"}, {"video", "audio"}, true},
      {"the same name again", "NOT",
       R"({"param": {"logicalDests": {"logicalDest": [{"id": 4, "name": "VTR 4b"}]}}})",
       {"MON 1", "VTR 4b"}, {"CAM 1", "CAM 2"}, {"video", "audio"}, false},
      {"a notice adds destination 2", "NOT",
       R"({"param": {"logicalDests": {"logicalDest": [{"id": 2, "name": "PGM"}]}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2"}, {"video", "audio"}, true},
      {"a numeric name is skipped, an empty one counts", "NOT",
       R"({"param": {"logicalSources": {"logicalSource": [{"id": 1, "name": 5}, {"id": 3, "name": ""}]}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2", ""}, {"video", "audio"}, true},
      {"wild ids are skipped", "NOT",
       R"({"param": {"logicalSources": {"logicalSource": [{"id": -1, "name": "a"}, {"id": 1e9, "name": "b"},
           {"id": 1.5, "name": "c"}, {"name": "d"}, 7]}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2", ""}, {"video", "audio"}, false},
      {"the web application's notice carries hashes only", "NOT",
       R"({"param": {"logicalSources": {"hash": {"name": 1}}, "logicalDestinations": {"hash": {"name": 2}}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2", ""}, {"video", "audio"}, false},
      {"deleting sources changes nothing", "NOT",
       R"({"paramDelete": {"logicalSources": {"logicalSource": [{"id": 1, "name": "CAM 1"}]}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2", ""}, {"video", "audio"}, false},
      {"deleting a level removes it", "NOT",
       R"({"paramDelete": {"logicalLevels": {"logicalLevel": [{"id": 0, "name": "video"}, {"id": 5, "name": "x"}]}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2", ""}, {"audio"}, true},
      {"an answer of the same sources", "RSP",
       R"({"param": {"logicalSources": {"logicalSource": [{"id": 1, "name": "CAM 1"}, {"id": 2, "name": "CAM 2"},
           {"id": 3, "name": ""}]}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2", ""}, {"audio"}, false},
      {"an answer that drops a source", "RSP",
       R"({"param": {"logicalSources": {"logicalSource": [{"id": 1, "name": "CAM 1"}, {"id": 2, "name": "CAM 2"}]}}})",
       {"MON 1", "PGM", "VTR 4b"}, {"CAM 1", "CAM 2"}, {"audio"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each row, so the check below measures this message alone and does not depend
    // on how many changes came before.
    const uint64_t before = cache.generation();
    // A message is claimed even when it changes nothing, such as the notice that carries only
    // hashes.
    EXPECT_TRUE(offer(cache, c.verb, c.body));
    EXPECT_EQ(cache.destinations().names(), c.destinations);
    EXPECT_EQ(cache.sources().names(), c.sources);
    EXPECT_EQ(cache.levels().names(), c.levels);
    // The step is one per message and not one per entry. A repeated name, skipped ids or an answer
    // equal to the present list must leave the number where it was.
    EXPECT_EQ(cache.generation(), before + (c.changed ? 1 : 0));
  }
}

TEST_F(LabelCacheTest, TakesOnlyAnswersAndNoticesOnDbThatCarryParamOrParamDelete) {
  struct Case {
    const char* verb;
    const char* path;
    const char* body;
    bool claimed;
  };
  // An empty "param" object is enough to be claimed. The paths "db.x" and "dbx" show that the path
  // must equal "db", since a prefix match would let both in.
  const Case cases[] = {
      {"RSP", "db", R"({"param": {}})", true},
      {"NOT", "db", R"({"paramDelete": {}})", true},
      {"RSP", "db", R"({"statusCode": 200})", false},
      {"RSP", "db", "not json", false},
      {"GET", "db", R"({"param": {}})", false},
      {"SET", "db", R"({"param": {}})", false},
      {"RSP", "db.x", R"({"param": {}})", false},
      {"NOT", "dbx", R"({"param": {}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.path + " " + c.body);
    // Built by hand because dbMessage() fixes the path to "db", and the path varies here.
    const std::string text = std::string("[\"") + c.verb + "\", \"" + c.path + "\", 1, 3, 0]\n" + c.body;
    TolkInternalMessage message(std::vector<char>(text.begin(), text.end()));
    std::vector<std::unique_ptr<TolkInternalMessage>> responses;
    EXPECT_EQ(cache.handleMessage(message, responses), c.claimed);
  }
  // The claimed rows carried empty objects and the others were refused, so the two sources from
  // SetUp() are still there.
  EXPECT_EQ(cache.sources().size(), 2u);
}

TEST(LabelOnlyLogicalIOListTest, LookupsOverSparseAndRepeatedEntries) {
  // The second argument is the key under which update() finds the array, so the node handed to it
  // is the object around "logicalSource".
  LabelOnlyLogicalIOList list("logicalSources", "logicalSource");
  // An empty list reports 0 here, which is also a valid id; size() tells whether there are entries
  // at all. A failed name lookup gives -1 instead, which cannot be an id.
  EXPECT_EQ(list.maxId(), 0);
  EXPECT_EQ(list.findIdByName("x"), -1);

  // The ids come out of order, id 2 is absent and "CAM" appears twice, so the checks below depend
  // on ids and not on the order of the array.
  CJSONPtr node = parseCJSONPtr(
      R"({"logicalSource": [{"id": 3, "name": "CAM"}, {"id": 0, "name": "BARS"}, {"id": 1, "name": "CAM"}]})");
  list.update(node.get(), LabelOnlyLogicalIOList::kReplace);
  // The dense form has one place per id from 0 to maxId(), so the position equals the id: four
  // places here, with an empty string at 2.
  EXPECT_EQ(list.namesDense(), (Names{"BARS", "CAM", "", "CAM"}));
  EXPECT_EQ(list.maxId(), 3);
  // "CAM" belongs to ids 3 and 1, and the lower id wins although 3 comes first in the JSON.
  EXPECT_EQ(list.findIdByName("CAM"), 1);
  // Names are compared whole, so the beginning of one does not match.
  EXPECT_EQ(list.findIdByName("CA"), -1);
  // An id without an entry gives an empty string, the same result as an entry whose name is empty.
  EXPECT_EQ(list.getName(2), "");

  // The same node now names what to remove, and as it holds all three ids the list ends up empty.
  list.update(node.get(), LabelOnlyLogicalIOList::kDelete);
  EXPECT_EQ(list.size(), 0u);
}

TEST(ThirdPartyDBCacheTest, TheProcessHasOneCache) {
  EXPECT_EQ(&ThirdPartyDBCache::instance(), &ThirdPartyDBCache::instance());
}

}  // namespace
