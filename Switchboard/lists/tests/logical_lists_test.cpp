/*
 * Exercises the level and salvo lists through loading, the three update modes, lookups, filtered
 * output and files, mostly by comparing the JSON text a list prints. Both lists share the row
 * handling of one base, so the level tests cover that and the salvo tests add the operation
 * groups. A load replaces the rows, while an update matches rows by id and records added ids,
 * deleted rows and changed rows, which the tests read before the next update replaces that record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "Switchboard/lists/LogicalLevelList.h"
#include "Switchboard/lists/SalvoList.h"
#include "Switchboard/lists/tests/ListsTestSupport.h"
#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

const char kDir[] = "/tmp/lists";

// Three plain levels 0, 1 and 2 named L0, L1 and L2 (level 0 with key 10).
void loadThreeLevels(LogicalLevelList& list) {
  CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 0, "name": "L0", "key": 10},
      {"id": 1, "name": "L1"}, {"id": 2, "name": "L2"}]})");
  // A throw ends the test at once; a failed ASSERT in a helper would return from the helper alone
  // and let the test go on with a wrong list.
  if (list.loadFromJSON(doc.get()) != 0) throw std::runtime_error("fixture did not load");
}

// The empty tally and the redirect 1 are what a row has when its JSON gives none. The argument
// rest goes inside the closing brace, so it must begin with a comma; name is inserted without
// escaping.
std::string rowText(const std::string& name, int id, long long key = 0,
                    const std::string& rest = "") {
  return R"({"name":")" + name + R"(","id":)" + std::to_string(id) + R"(,"key":)" +
         std::to_string(key) + R"(,"tally":"","redirect":1)" + rest + "}";
}

}  // namespace

// A missing or empty row array gives -1, while rows refused one by one still give 0. Of two rows
// with id 3 the later stands, id -1 is dropped, and id 1e12 reads as 0, which puts "far" at row 0.
// The key 1e30 reads as 0 too, but an unusable redirect keeps the default 1.
TEST(LogicalLevelList, LoadCases) {
  const struct {
    const char* doc;
    int result;
    std::string rows;  // the list's JSON afterwards, without the row key
  } cases[] = {
      {R"({"LogicalLevel": [{"id": 3, "name": "A"}, {"id": 3, "name": "B"}]})", 0,
       "[" + rowText("B", 3) + "]"},
      {R"({"LogicalLevel": [{"id": -1, "name": "X"}]})", 0, "[]"},
      {R"({"LogicalLevel": []})", -1, "[]"},
      {R"({"logicalLevel": [{"id": 1}]})", -1, "[]"},
      // The packed form is not one these rows can read.
      {R"({"LogicalLevel": [{"id": 1}], "portDict": {}})", -1, "[]"},
      // An object in place of the array is not a list of rows.
      {R"({"LogicalLevel": {"id": 1, "name": "A"}})", -1, "[]"},
      // An element that is not an object is no row, not a default row 0.
      {R"({"LogicalLevel": [5, "x", {"id": 1, "name": "A"}]})", 0, "[" + rowText("A", 1) + "]"},
      // A numeric tally reads as no tally; a string redirect is not taken.
      {R"({"LogicalLevel": [{"id": 1, "name": 7, "tally": 5, "redirect": "2"}]})", 0,
       "[" + rowText("", 1) + "]"},
      {R"({"LogicalLevel": [{"id": 1, "tally": "true", "redirect": 0, "key": 3.9}]})", 0,
       R"([{"name":"","id":1,"key":3,"tally":"true","redirect":0}])"},
      // Numbers that do not fit their field read as a value of the wrong type.
      {R"({"LogicalLevel": [{"id": 1e12, "name": "far"}, {"id": 2, "key": 1e30, "redirect": 1e10}]})",
       0, "[" + rowText("far", 0) + "," + rowText("", 2) + "]"},
      {R"({"LogicalLevel": [{"id": 4, "key": -900719925474099, "category": ["News", 7]}]})", 0,
       "[" + rowText("", 4, -900719925474099LL, R"(,"category":["News",7])") + "]"},
  };
  for (const auto& c : cases) {
    LogicalLevelList list(kDir);
    // The list is filled first, so each case also shows that a load drops the old rows, even one
    // that returns -1.
    loadThreeLevels(list);
    CJSONPtr doc = json(c.doc);
    EXPECT_EQ(list.loadFromJSON(doc.get()), c.result) << c.doc;
    EXPECT_EQ(printed(list.toJSON()), R"({"LogicalLevel":)" + c.rows + "}") << c.doc;
  }
}

TEST(LogicalLevelList, MalformedCategoryKeepsTheRowWithoutCategories) {
  LogCapture log;
  LogicalLevelList list(kDir);
  CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 1, "name": "A", "category": {"x": "News"}}]})");
  EXPECT_EQ(list.loadFromJSON(doc.get()), 0);
  EXPECT_EQ(printed(list.toJSON()), R"({"LogicalLevel":[)" + rowText("A", 1) + "]}");
  EXPECT_TRUE(log.contains(R"(Error in category format: {"x":"News"})"));
}

TEST(LogicalLevelList, ReplaceUpdates) {
  {
    SCOPED_TRACE("levels 0 and 2 over 0, 1, 2 delete 1");
    LogicalLevelList list(kDir);
    loadThreeLevels(list);
    CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 0, "name": "L0"}, {"id": 2, "name": "L2"}]})");
    EXPECT_TRUE(list.update(doc.get(), IUpdatableJSONContainer::kReplace));
    EXPECT_TRUE(list.hasDeleted());
    EXPECT_EQ(printed(list.deletedToJSON()), R"({"LogicalLevel":[)" + rowText("L1", 1) + "]}");
    // The new level 0 gives no key where the stored one has 10; a difference in key does not
    // count, so nothing is marked changed.
    EXPECT_FALSE(list.hasChanged());
    EXPECT_EQ(printed(list.changedToJSON()), R"({"LogicalLevel":[]})");
    EXPECT_EQ(list.count(), 2u);
    EXPECT_TRUE(list.addedIds.empty());
  }
  {
    SCOPED_TRACE("a key-only change is no change");
    LogicalLevelList list(kDir);
    loadThreeLevels(list);
    CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 0, "name": "L0", "key": 99},
        {"id": 1, "name": "L1"}, {"id": 2, "name": "L2"}]})");
    EXPECT_FALSE(list.update(doc.get(), IUpdatableJSONContainer::kReplace));
    // The key is not just left out of the comparison but also not taken over: 10 stays and 99 is
    // lost.
    EXPECT_EQ(list.findRow(0)->key, 10);
    EXPECT_FALSE(list.hasDeleted());
  }
  {
    SCOPED_TRACE("a new and a renamed row are changed; only the new one is added");
    LogicalLevelList list(kDir);
    loadThreeLevels(list);
    CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 0, "name": "L0"}, {"id": 1, "name": "Video"},
        {"id": 2, "name": "L2"}, {"id": 7, "name": "New"}]})");
    EXPECT_TRUE(list.update(doc.get(), IUpdatableJSONContainer::kReplace));
    EXPECT_EQ(list.addedIds, std::vector<int>{7});
    EXPECT_EQ(printed(list.changedToJSON()),
              R"({"LogicalLevel":[)" + rowText("Video", 1) + "," + rowText("New", 7) + "]}");
    EXPECT_TRUE(list.findRow(1)->nameChanged);
    EXPECT_FALSE(list.findRow(1)->tallyChanged);
    EXPECT_FALSE(list.hasDeleted());
  }
  {
    SCOPED_TRACE("changed categories, tally and redirect are changes");
    LogicalLevelList list(kDir);
    loadThreeLevels(list);
    CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 0, "name": "L0", "category": [7]},
        {"id": 1, "name": "L1", "tally": "true"}, {"id": 2, "name": "L2", "redirect": 2}]})");
    EXPECT_TRUE(list.update(doc.get(), IUpdatableJSONContainer::kReplace));
    EXPECT_TRUE(list.findRow(0)->categoriesChanged);
    EXPECT_TRUE(list.findRow(1)->tallyChanged);
    EXPECT_TRUE(list.findRow(2)->redirectChanged);
    // The same categories again, and a text "7" in place of the number 7.
    EXPECT_FALSE(list.update(doc.get(), IUpdatableJSONContainer::kReplace));
    CJSONPtr text = json(R"({"LogicalLevel": [{"id": 0, "name": "L0", "category": ["7"]},
        {"id": 1, "name": "L1", "tally": "true"}, {"id": 2, "name": "L2", "redirect": 2}]})");
    EXPECT_TRUE(list.update(text.get(), IUpdatableJSONContainer::kReplace));
    // Category entries compare by kind as well as by text, so "7" replaces 7 and row 0 is the one
    // row announced; its key is still the fixture's 10.
    EXPECT_EQ(printed(list.changedToJSON()),
              R"({"LogicalLevel":[)" + rowText("L0", 0, 10, R"(,"category":["7"])") + "]}");
  }
  {
    SCOPED_TRACE("an empty array replaces every row");
    LogicalLevelList list(kDir);
    loadThreeLevels(list);
    CJSONPtr doc = json(R"({"LogicalLevel": []})");
    // An update takes the empty array as a full replacement, whereas loadFromJSON answers the same
    // document with -1.
    EXPECT_TRUE(list.update(doc.get(), IUpdatableJSONContainer::kReplace));
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.deletedRows.size(), 3u);
  }
}

TEST(LogicalLevelList, UpdateWithoutRowArrayChangesNothing) {
  LogicalLevelList list(kDir);
  loadThreeLevels(list);
  // Gives the list a record to lose: level 1 is deleted and level 2 renamed, so both marks are set
  // before the unusable documents come.
  CJSONPtr first = json(R"({"LogicalLevel": [{"id": 0, "name": "L0"}, {"id": 2, "name": "x"}]})");
  ASSERT_TRUE(list.update(first.get(), IUpdatableJSONContainer::kReplace));
  const std::string before = printed(list.toJSON());
  for (const char* doc :
       {R"({})", R"({"LogicalLevel": {"id": 0}})", R"({"LogicalLevel": 5})", "[]"}) {
    // Without an array under the row key the update must stop before touching rows or record;
    // taking it for an empty list would delete all the rows.
    EXPECT_FALSE(list.update(json(doc).get(), IUpdatableJSONContainer::kReplace)) << doc;
    EXPECT_EQ(printed(list.toJSON()), before) << doc;
    // The last update's record still stands.
    EXPECT_TRUE(list.hasDeleted()) << doc;
    EXPECT_TRUE(list.hasChanged()) << doc;
  }
  EXPECT_FALSE(list.update(nullptr, IUpdatableJSONContainer::kReplace));
}

TEST(LogicalLevelList, MergeAndDeleteModes) {
  LogicalLevelList list(kDir);
  loadThreeLevels(list);
  CJSONPtr merge =
      json(R"({"LogicalLevel": [{"id": 1, "name": "M"}, {"id": 5, "name": "N"}, {"id": -2}]})");
  // Level 1 is renamed, level 5 added and id -2 skipped, so 3 + 1 = 4 rows. Rows the document does
  // not name stay, unlike in a replacement.
  EXPECT_TRUE(list.update(merge.get(), IUpdatableJSONContainer::kMerge));
  EXPECT_EQ(list.count(), 4u);
  EXPECT_EQ(list.addedIds, std::vector<int>{5});
  EXPECT_FALSE(list.hasDeleted());

  CJSONPtr remove = json(R"({"LogicalLevel": [{"id": 1}, {"id": 1}, {"id": 9}]})");
  // Rows to delete are found by id, so the name can be left out. The second id 1 finds nothing any
  // more and id 9 was not there; neither makes the update fail.
  EXPECT_TRUE(list.update(remove.get(), IUpdatableJSONContainer::kDelete));
  EXPECT_EQ(printed(list.deletedToJSON()), R"({"LogicalLevel":[)" + rowText("M", 1) + "]}");
  EXPECT_EQ(list.findRow(1), nullptr);
  // The 5 added by the merge is gone: an update with a row array starts a new record.
  EXPECT_TRUE(list.addedIds.empty());
  CJSONPtr absent = json(R"({"LogicalLevel": [{"id": 9}]})");
  EXPECT_FALSE(list.update(absent.get(), IUpdatableJSONContainer::kDelete));
}

TEST(LogicalLevelList, LabelsAndLookups) {
  LogicalLevelList list(kDir);
  EXPECT_TRUE(list.labels(0, -1).empty());
  // An empty list answers 0 and 0, although 0 is also a valid id, so a caller needs count to tell
  // the two apart.
  EXPECT_EQ(list.idRange(), std::make_pair(0, 0));
  EXPECT_EQ(list.lastId(), 0);
  list.setDefaults();

  // A last of -1 means up to the end. The range is cut to the ids present: 30 to 100 gives 30 and
  // 31, and -5 to 1 gives 0 and 1. A first beyond the last id, or a range such as 5 to 2, gives
  // nothing.
  const struct {
    int first, last;
    size_t count;
    int firstIndex;
  } ranges[] = {{0, -1, 32, 0}, {5, 2, 0, 0},    {30, 100, 2, 30},
                {-5, 1, 2, 0},  {31, 31, 1, 31}, {32, -1, 0, 0}};
  for (const auto& r : ranges) {
    const std::vector<Label> labels = list.labels(r.first, r.last);
    EXPECT_EQ(labels.size(), r.count) << r.first << ".." << r.last;
    if (!labels.empty()) {
      EXPECT_EQ(labels[0].index, r.firstIndex) << r.first << ".." << r.last;
    }
  }
  EXPECT_EQ(list.labels(0, -1)[31], Label(31, "level 32"));

  EXPECT_EQ(list.labelOf(4), "level 5");
  // An id with no row gives an empty string for texts and -1 for numbers, so an empty name alone
  // does not prove that the row is missing.
  EXPECT_EQ(list.labelOf(40), "");
  EXPECT_EQ(list.nameOf(40), "");
  EXPECT_EQ(list.tallyOf(40), "");
  EXPECT_EQ(list.redirectOf(3), 1);
  EXPECT_EQ(list.redirectOf(40), -1);
  EXPECT_EQ(list.idOf(3), 3);
  EXPECT_EQ(list.idOf(40), -1);
  EXPECT_EQ(list.idRange(), std::make_pair(0, 31));

  // What another provider names differently, or beyond this list's count.
  LogicalLevelList other(kDir);
  CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 0, "name": "level 1"}, {"id": 1, "name": "two"},
      {"id": 2, "name": "level 3"}]})");
  ASSERT_EQ(other.loadFromJSON(doc.get()), 0);
  // The result carries the other list's names. Ids 0 and 2 agree, and ids 3 to 31, which the other
  // list lacks, are not reported; that leaves id 1.
  EXPECT_EQ(list.labelChanges(other), std::vector<Label>{Label(1, "two")});
  // The other way round, id 1 differs and ids 3 to 31 are new, so 1 + 29 = 30.
  EXPECT_EQ(other.labelChanges(list).size(), 30u);
  EXPECT_EQ(other.labelChanges(list)[0], Label(1, "level 2"));

  CJSONPtr valid = json(R"({"LogicalLevel": [{"id": -1}, {"id": 4}]})");
  CJSONPtr invalid = json(R"({"LogicalLevel": [{"id": -1}, 3]})");
  EXPECT_TRUE(list.hasValidRows(valid.get()));
  EXPECT_FALSE(list.hasValidRows(invalid.get()));
}

TEST(LogicalLevelList, FilteredAndCompactJSON) {
  LogicalLevelList list(kDir);
  CJSONPtr doc = json(R"({"LogicalLevel": [{"id": 1, "name": "A", "tally": "true", "redirect": 2,
      "category": ["News"]}, {"id": 2, "name": "B"}]})");
  ASSERT_EQ(list.loadFromJSON(doc.get()), 0);
  const std::vector<std::string> columns{"id", "category"};
  // The filter holds columns by reference, so columns must outlive each use of it.
  auto filter = [&](const std::string& c) {
    return std::find(columns.begin(), columns.end(), c) != columns.end();
  };
  // The filter applies to the members of a row, not to the surrounding row key. Level 2 shows no
  // category although the column is asked for, because an empty category list is not written.
  EXPECT_EQ(printed(list.toJSON(filter)),
            R"({"LogicalLevel":[{"id":1,"category":["News"]},{"id":2}]})");
  EXPECT_EQ(printed(list.findRow(1)->compactJSON()),
            R"({"name":"A","id":1,"tally":"true","redirect":2,"category":["News"]})");
  // The compact form leaves out the key, and here also the tally and redirect, which have their
  // default values.
  EXPECT_EQ(printed(list.findRow(2)->compactJSON()), R"({"name":"B","id":2})");
}

// A member that is no filled array ends the walk: the empty "take" costs "prot", and "x": 5 costs
// "y". An element without "level" is dropped by itself, and its group goes when no element is
// left. An "op" that is an array reads as no groups with result 0, while no "op" at all gives -1.
TEST(SalvoList, OperationGroups) {
  const struct {
    const char* op;
    int result;
    std::string groups;  // the "op" written back
  } cases[] = {
      // An empty group ends the walk: nothing after it is read.
      {R"("op": {"take": [], "prot": [{"level": [0], "destination": [1]}]})", 0, "{}"},
      {R"("op": {"take": [{"level": [0], "status": [[1, [2]]]}, {"status": [[1, [2]]]}],
                 "prot": [{"level": [1], "destination": [4]}], "x": 5, "y": [{"level": [0]}]})",
       0,
       R"({"take":[{"level":[0],"status":[[1,[2]]]}],"prot":[{"level":[1],"destination":[4]}]})"},
      // A group none of whose elements read is left out, and the walk goes on:
      // written as an empty array it would end the walk when read back.
      {R"("op": {"take": [{"status": [[1, [2]]]}], "prot": [{"level": [1], "destination": [4]}]})", 0,
       R"({"prot":[{"level":[1],"destination":[4]}]})"},
      {R"("op": [{"level": [0]}])", 0, "{}"},
      {R"("noop": 1)", -1, "{}"},
      // A malformed category list does not cost the salvo its operations.
      {R"("category": 5, "op": {"take": [{"level": [1], "status": [[0, [3]]]}]})", -1,
       R"({"take":[{"level":[1],"status":[[0,[3]]]}]})"},
  };
  for (const auto& c : cases) {
    Salvo salvo;
    CJSONPtr row = json(std::string(R"({"id": 4, "name": "S", )") + c.op + "}");
    EXPECT_EQ(salvo.loadFromJSON(row.get()), c.result) << c.op;
    CJSONPtr written(salvo.toJSON());
    EXPECT_EQ(jsonToString(cJSON_GetObjectItem(written.get(), "op")), c.groups) << c.op;
  }

  Salvo salvo;
  CJSONPtr row = json(R"({"id": 4, "op": {"take": [{"level": [0], "destination": [1]}],
      "take2": [{"level": [0], "destination": [2]}]}})");
  ASSERT_EQ(salvo.loadFromJSON(row.get()), 0);
  ASSERT_NE(salvo.findGroup("take2"), nullptr);
  // Group names are matched whole, so asking for "take2" does not return "take" with its
  // destination 1.
  EXPECT_EQ(salvo.findGroup("take2")->at(0).destinations, std::vector<int32_t>{2});
  EXPECT_EQ(salvo.findGroup("prot"), nullptr);
}

TEST(SalvoList, ReplaceAlwaysChangesAnExistingSalvo) {
  SalvoList list(kDir);
  CJSONPtr doc = json(
      R"({"logicalSalvo": [{"id": 2, "name": "S", "op": {"take": [{"level": [0], "destination": [1]}]}},
      {"id": 3, "name": "T"}]})");
  ASSERT_EQ(list.loadFromJSON(doc.get()), 0);
  // A salvo read without "op" is kept, with no groups.
  ASSERT_NE(list.findSalvo(3), nullptr);
  EXPECT_TRUE(list.findSalvo(3)->operationGroups.empty());

  // The document is the one just loaded, yet the update reports a change, because Salvo::update
  // copies the groups and sets operationsChanged without comparing. For the same reason the
  // changed rows include salvo 3, which has no groups.
  EXPECT_TRUE(list.update(doc.get(), IUpdatableJSONContainer::kReplace));
  EXPECT_FALSE(list.hasDeleted());
  EXPECT_TRUE(list.addedIds.empty());
  CJSONPtr changed(list.changedToJSON());
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(changed.get(), "logicalSalvo")), 2);
  EXPECT_FALSE(list.findSalvo(2)->nameChanged);
  EXPECT_TRUE(list.findSalvo(2)->operationsChanged);
  EXPECT_EQ(list.findSalvo(2)->findGroup("take")->size(), 1u);

  auto onlyNameAndOp = [](const std::string& c) { return c == "name" || c == "op"; };
  // Salvo 3 still gets an empty "op", since the filter accepts that column and writeOperations
  // adds the object even without groups.
  EXPECT_EQ(
      printed(list.toJSON(onlyNameAndOp)),
      R"({"logicalSalvo":[{"name":"S","op":{"take":[{"level":[0],"destination":[1]}]}},{"name":"T","op":{}}]})");
}

TEST(ListContainers, DefaultsSaveAndReadBackExactly) {
  ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  LogicalLevelList levels(kDir);
  levels.setDefaults();
  ASSERT_EQ(levels.count(), 32u);
  EXPECT_EQ(levels.nameOf(0), "level 1");
  EXPECT_EQ(levels.findRow(31)->key, 31);
  ASSERT_EQ(levels.save(false), 0);

  SalvoList salvos(kDir);
  salvos.setDefaults();
  ASSERT_EQ(salvos.count(), 3u);
  const struct {
    int id;
    const char* name;
    int sourceOf0, sourceOf5;
  } defaults[] = {{0, "rDiag", 63, 58}, {1, "All-1", 0, 0}, {10, "diag", 0, 5}};
  for (const auto& d : defaults) {
    const Salvo* salvo = salvos.findSalvo(d.id);
    ASSERT_NE(salvo, nullptr) << d.name;
    EXPECT_EQ(salvo->name, d.name);
    const std::vector<RouteOperation>* take = salvo->findGroup("take");
    ASSERT_NE(take, nullptr) << d.name;
    ASSERT_EQ(take->size(), 64u) << d.name;
    // The pair in "status" is the destination followed by its list of sources, here destination 0.
    EXPECT_EQ(printed(take->at(0).toJSON()),
              R"({"level":[0,1],"status":[[0,[)" + std::to_string(d.sourceOf0) + "]]]}")
        << d.name;
    // Operations were appended in destination order, so index 5 is destination 5.
    EXPECT_EQ(take->at(5).status.entries[0].sources, std::vector<int32_t>{d.sourceOf5}) << d.name;
  }
  ASSERT_EQ(salvos.save(false), 0);

  // The file is the container form, and reads back into the same list.
  CJSONPtr levelFile = json(root.read("/tmp/lists/logicalLevels.json"));
  // The expected tree takes ownership of what levels.toJSON() returns, so that must not be freed
  // separately. The version is added first because printed texts are compared, and there the order
  // of members counts.
  CJSONPtr expected(cJSON_CreateObject());
  cJSON_AddNumberToObject(expected.get(), "version", 0);
  cJSON_AddItemToObject(expected.get(), "logicalLevels", levels.toJSON());
  EXPECT_EQ(jsonToString(levelFile), jsonToString(expected));

  LogicalLevelList levelsBack(kDir);
  ASSERT_EQ(levelsBack.load(), 0);
  EXPECT_EQ(printed(levelsBack.toJSON()), printed(levels.toJSON()));
  SalvoList salvosBack(kDir);
  ASSERT_EQ(salvosBack.load(), 0);
  EXPECT_EQ(printed(salvosBack.toJSON()), printed(salvos.toJSON()));
  CJSONPtr salvoFile = json(root.read("/tmp/lists/logicalSalvos.json"));
  EXPECT_TRUE(cJSON_IsArray(
      cJSON_GetObjectItem(cJSON_GetObjectItem(salvoFile.get(), "logicalSalvos"), "logicalSalvo")));

  // saveAs writes the same form elsewhere.
  ASSERT_EQ(levels.saveAs("/tmp/lists/copy.json"), 0);
  EXPECT_EQ(root.read("/tmp/lists/copy.json"), root.read("/tmp/lists/logicalLevels.json"));

  // Defaults replace rows of the same ids.
  CJSONPtr one =
      json(R"({"LogicalLevel": [{"id": 3, "name": "mine"}, {"id": 40, "name": "kept"}]})");
  ASSERT_EQ(levelsBack.loadFromJSON(one.get()), 0);
  // The load above left ids 3 and 40 alone in the list. setDefaults puts ids 0 to 31 and clears
  // nothing, so 3 is replaced and 40, outside that range, stays.
  levelsBack.setDefaults();
  EXPECT_EQ(levelsBack.nameOf(3), "level 4");
  EXPECT_EQ(levelsBack.nameOf(40), "kept");
}
