/*
 * Checks how the category lists read, compare, replace and store themselves, mostly by comparing
 * printed JSON text. The container passes a document on to two lists with different rules: group
 * nodes are compared by key and announce the differences, while a classic replacement announces
 * the whole old and new list. Marks of deleted and changed entries stay until a later update, so
 * the order of updates within a test matters.
 */
#include <gtest/gtest.h>

#include "Switchboard/lists/CategoryContainer.h"
#include "Switchboard/lists/CategoryEntry.h"
#include "Switchboard/lists/tests/ListsTestSupport.h"
#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

const char kDir[] = "/tmp/lists";

// Root 1 with a group 2 holding source 7 and destination 8.
const char kGroups[] = R"([{"key": 1, "parent": 0, "type": 0, "name": "All", "ioid": 0, "pos": 0},
    {"key": 2, "parent": 1, "type": 1, "name": "Cams", "ioid": 0, "pos": 0},
    {"key": 3, "parent": 2, "type": 3, "name": "Cam 1", "ioid": 7, "pos": 0},
    {"key": 4, "parent": 2, "type": 2, "name": "Mon 1", "ioid": 8, "pos": 1}])";

const char kClassic[] =
    R"([{"type": 0, "name": "News", "id": 1}, {"type": 2, "name": "Sport", "id": 2}])";

// The fixture goes in by a load, not an update, so a test's first update is compared against these
// four nodes and two entries.
CategoryContainer loaded() {
  CategoryContainer categories(kDir);
  CJSONPtr doc = json(std::string(R"({"group": )") + kGroups + R"(, "classic": )" + kClassic + "}");
  categories.loadFromJSON(doc.get());
  return categories;
}

bool replaceGroups(GroupCategoryTree& tree, const std::string& array) {
  return tree.update(json(array).get(), IUpdatableJSONContainer::kReplace);
}

}  // namespace

// Text keeps its kind and the other inputs become numbers: -3.8 is cut toward zero to -3, while
// 1e20, true and [1] read as 0 and still count as a successful load.
TEST(CategoryEntry, TextAndNumberEntries) {
  const struct {
    const char* json;
    int kind;
    const char* printedAs;
    const char* writtenAs;
  } cases[] = {
      {R"("News")", CategoryEntry::kText, "News", R"("News")"},
      {"7", CategoryEntry::kNumber, "7", "7"},
      {"-3.8", CategoryEntry::kNumber, "-3", "-3"},
      {"1e20", CategoryEntry::kNumber, "0", "0"},
      {"true", CategoryEntry::kNumber, "0", "0"},
      {R"([1])", CategoryEntry::kNumber, "0", "0"},
  };
  for (const auto& c : cases) {
    CategoryEntry entry;
    CJSONPtr item = json(c.json);
    EXPECT_EQ(entry.loadFromJSON(item.get()), 0) << c.json;
    EXPECT_EQ(entry.kind, c.kind) << c.json;
    EXPECT_EQ(entry.toString(), c.printedAs) << c.json;
    EXPECT_EQ(printed(entry.toJSON()), c.writtenAs) << c.json;
  }
  CategoryEntry none;
  EXPECT_EQ(none.loadFromJSON(nullptr), -1);
  EXPECT_FALSE(none.isValid());
  none.kind = 5;
  EXPECT_EQ(none.toJSON(), nullptr);

  CategoryEntry seven, text7;
  seven.loadFromJSON(json("7").get());
  text7.loadFromJSON(json(R"("7")").get());
  // Both print as 7, but sameAs also looks at the kind, so the number and the text differ.
  EXPECT_FALSE(seven.sameAs(text7));
  EXPECT_TRUE(seven.sameAs(seven));
}

// Types 3, -1 and 1e12 drop their entry with a log line, and the element 5 is dropped as no
// object. A missing type becomes 1, but the string "2" becomes 0; likewise the name 9 reads as
// empty and the id 1e11 as 0.
TEST(ClassicCategories, LoadSkipsBadEntries) {
  LogCapture log;
  ClassicCategoryList list;
  CJSONPtr array = json(R"([{"type": 3, "name": "Bad"}, {"name": "NoType", "id": 4},
      {"type": -1}, {"type": 1e12}, 5, {"type": "2", "name": 9, "id": 1e11}])");
  // The result is -1 although two entries were kept: it reports that something was refused, not
  // that the list is empty.
  EXPECT_EQ(list.loadFromJSON(array.get()), -1);
  EXPECT_EQ(printed(list.toJSON()),
            R"([{"type":1,"name":"NoType","id":4},{"type":0,"name":"","id":0}])");
  EXPECT_TRUE(log.contains("Classic Category bad type:3\n"));
  EXPECT_TRUE(log.contains("Classic Category bad type:-1\n"));
  // cJSON limits 1e12 to the largest int, so the log shows that value and not the number in the
  // text.
  EXPECT_TRUE(log.contains("Classic Category bad type:2147483647\n"));

  // A second load replaces, never doubles, the entries.
  CJSONPtr again = json(kClassic);
  list.loadFromJSON(again.get());
  list.loadFromJSON(again.get());
  EXPECT_EQ(list.entries.size(), 2u);
  EXPECT_TRUE(list.matches(again.get()));
  EXPECT_FALSE(list.matches(json(R"([{"type": 3}, 1])").get()));
}

// A classic replacement does not compare entries: the two old ones count as deleted and the two
// new ones as changed, even though they are equal.
TEST(ClassicCategories, IdenticalReplaceAnnouncesEverything) {
  CategoryContainer categories = loaded();
  CJSONPtr update = json(std::string(R"({"classic": )") + kClassic + "}");
  EXPECT_TRUE(categories.update(update.get(), IUpdatableJSONContainer::kReplace));
  EXPECT_EQ(printed(categories.deletedToJSON()),
            std::string(R"({"group":[],"classic":)") + printed(categories.classic.toJSON()) + "}");
  EXPECT_EQ(printed(categories.changedToJSON()),
            std::string(R"({"group":[],"classic":)") + printed(categories.classic.toJSON()) + "}");
  EXPECT_TRUE(categories.hasDeleted());
  EXPECT_TRUE(categories.hasChanged());
}

// A node needs a key: without one the load gives -1 and the defaults stay, even though the text
// had a name and a type. A key that does not fit, 1e10, reads as 0 and still succeeds. Types 9, -1
// and 1e15 become 6, while the string "3" reads as 0.
TEST(GroupCategories, NodeReading) {
  const struct {
    const char* json;
    int result;
    const char* written;
  } cases[] = {
      {R"({"key": 5, "type": 9})", 0,
       R"({"key":5,"parent":0,"type":6,"name":"","ioid":0,"pos":0})"},
      {R"({"key": 5, "type": -1, "name": "n", "pos": 3})", 0,
       R"({"key":5,"parent":0,"type":6,"name":"n","ioid":0,"pos":3})"},
      {R"({"key": 5, "type": 1e15})", 0,
       R"({"key":5,"parent":0,"type":6,"name":"","ioid":0,"pos":0})"},
      {R"({"key": 1e10, "parent": "1", "type": "3", "ioid": 4.5})", 0,
       R"({"key":0,"parent":0,"type":0,"name":"","ioid":4,"pos":0})"},
      {R"({"type": 1, "name": "no key"})", -1,
       R"({"key":-1,"parent":0,"type":6,"name":"","ioid":0,"pos":0})"},
      {"[1]", -1, R"({"key":-1,"parent":0,"type":6,"name":"","ioid":0,"pos":0})"},
  };
  for (const auto& c : cases) {
    GroupCategory node;
    CJSONPtr item = json(c.json);
    EXPECT_EQ(node.loadFromJSON(item.get()), c.result) << c.json;
    EXPECT_EQ(printed(node.toJSON()), c.written) << c.json;
  }
}

// Runs several replacements on one tree, each compared with what the one before left behind, so
// the steps cannot be reordered.
TEST(GroupCategories, ReplaceComparesByKey) {
  CategoryContainer categories = loaded();
  GroupCategoryTree& tree = categories.group;
  ASSERT_EQ(tree.entries.size(), 4u);
  tree.markBuilt();

  // The same nodes in another order: nothing to announce.
  const std::string reordered =
      R"([{"key": 4, "parent": 2, "type": 2, "name": "Mon 1", "ioid": 8, "pos": 1},
      {"key": 2, "parent": 1, "type": 1, "name": "Cams", "ioid": 0, "pos": 0},
      {"key": 1, "parent": 0, "type": 0, "name": "All", "ioid": 0, "pos": 0},
      {"key": 3, "parent": 2, "type": 3, "name": "Cam 1", "ioid": 7, "pos": 0}])";
  EXPECT_FALSE(replaceGroups(tree, reordered));
  EXPECT_FALSE(tree.hasChanged());
  EXPECT_FALSE(tree.hasDeleted());
  EXPECT_FALSE(tree.needsRebuild());
  // The order of the new array is taken over even though the call reported no change: key 4 now
  // comes first.
  EXPECT_EQ(tree.entries[0]->key, 4);

  // Only pos differs: taken, not announced.
  EXPECT_FALSE(replaceGroups(tree, kGroups));
  // Key 4 is the one node with pos 1, so the match is its pos; the 8 characters replaced are the
  // quoted name, colon, space and digit.
  const std::string moved =
      std::string(kGroups).replace(std::string(kGroups).rfind(R"("pos": 1)"), 8, R"("pos": 0)");
  EXPECT_FALSE(replaceGroups(tree, moved));
  // The kGroups order was restored just above, so index 3 is key 4 again.
  EXPECT_EQ(tree.entries[3]->pos, 0);
  EXPECT_FALSE(tree.hasChanged());

  // A renamed node, a node gone, a node new and a node without a key.
  EXPECT_TRUE(replaceGroups(
      tree, R"([{"key": 1, "parent": 0, "type": 0, "name": "All", "ioid": 0, "pos": 0},
      {"key": 2, "parent": 1, "type": 1, "name": "Cameras", "ioid": 0, "pos": 0},
      {"key": 3, "parent": 2, "type": 3, "name": "Cam 1", "ioid": 7, "pos": 0},
      {"parent": 2, "name": "no key"},
      {"key": 9, "parent": 2, "type": 3, "name": "Cam 2", "ioid": 12, "pos": 1}])"));
  // A renamed node appears here in its new form and is not listed as deleted; the unchanged keys 1
  // and 3 are left out.
  EXPECT_EQ(printed(tree.changedToJSON()),
            R"([{"key":2,"parent":1,"type":1,"name":"Cameras","ioid":0,"pos":0},)"
            R"({"key":9,"parent":2,"type":3,"name":"Cam 2","ioid":12,"pos":1}])");
  // The deleted node is the stored one, with the pos 0 taken over silently by the step before, not
  // the fixture's pos 1.
  EXPECT_EQ(printed(tree.deletedToJSON()),
            R"([{"key":4,"parent":2,"type":2,"name":"Mon 1","ioid":8,"pos":0}])");
  // Five elements came in; the one without a key was dropped, leaving keys 1, 2, 3 and 9.
  EXPECT_EQ(tree.entries.size(), 4u);
  EXPECT_TRUE(tree.needsRebuild());

  // Within one array, a repeated key compares against its first node.
  EXPECT_TRUE(replaceGroups(tree, R"([{"key": 20, "name": "a"}, {"key": 20, "name": "a"}])"));
  // Key 20 is new at its first node, so that one is announced; the second equals it and adds
  // nothing.
  EXPECT_EQ(printed(tree.changedToJSON()),
            R"([{"key":20,"parent":0,"type":6,"name":"a","ioid":0,"pos":0}])");
  CJSONPtr deleted(tree.deletedToJSON());
  EXPECT_EQ(cJSON_GetArraySize(deleted.get()), 4);
}

// The classic update is there to set marks, so that the group update can be seen clearing them
// while the entries stay.
TEST(CategoryContainerUpdate, OneListOnlyLeavesTheOtherAndClearsItsMarks) {
  CategoryContainer categories = loaded();
  CJSONPtr classic = json(std::string(R"({"classic": )") + kClassic + "}");
  ASSERT_TRUE(categories.update(classic.get(), IUpdatableJSONContainer::kReplace));
  ASSERT_TRUE(categories.classic.hasChanged());

  CJSONPtr group = json(std::string(R"({"group": )") + kGroups + "}");
  EXPECT_FALSE(categories.update(group.get(), IUpdatableJSONContainer::kReplace));
  EXPECT_EQ(categories.classic.entries.size(), 2u);
  EXPECT_FALSE(categories.classic.hasChanged());
  EXPECT_FALSE(categories.classic.hasDeleted());
  EXPECT_FALSE(categories.hasChanged());
  EXPECT_EQ(printed(categories.changedToJSON()), R"({"group":[],"classic":[]})");

  // A list given as anything but an array is not a replacement.
  const std::string before = printed(categories.toJSON());
  for (const char* doc :
       {R"({"classic": 5})", R"({"group": {"key": 1}, "classic": "x"})", "{}", "[]"}) {
    EXPECT_FALSE(categories.update(json(doc).get(), IUpdatableJSONContainer::kReplace)) << doc;
    EXPECT_EQ(printed(categories.toJSON()), before) << doc;
  }
  // Modes other than replace change nothing.
  CJSONPtr empty = json(R"({"group": [], "classic": []})");
  EXPECT_FALSE(categories.update(empty.get(), IUpdatableJSONContainer::kMerge));
  EXPECT_EQ(printed(categories.toJSON()), before);
  // An empty array is a replacement by nothing.
  EXPECT_TRUE(categories.update(empty.get(), IUpdatableJSONContainer::kReplace));
  EXPECT_EQ(printed(categories.toJSON()), R"({"group":[],"classic":[]})");
  CJSONPtr deleted(categories.deletedToJSON());
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(deleted.get(), "group")), 4);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(deleted.get(), "classic")), 2);
}

TEST(CategoryContainerUpdate, CacheFlagsAndMatches) {
  CategoryContainer categories(kDir);
  EXPECT_FALSE(categories.getCacheFlag());
  categories.setCacheFlag(true);
  EXPECT_TRUE(categories.classic.getCacheFlag());
  EXPECT_TRUE(categories.group.getCacheFlag());
  categories.classic.setCacheFlag(false);
  // The group list still has its flag, and that is enough to keep the container's flag set.
  EXPECT_TRUE(categories.getCacheFlag());
  // One readable element in one list is enough. A group node needs a key, but a classic entry can
  // do without a type, which then defaults to 1.
  EXPECT_TRUE(categories.matches(json(R"({"group": [{"key": 1}]})").get()));
  EXPECT_TRUE(categories.matches(json(R"({"classic": [{"name": "x"}]})").get()));
  EXPECT_FALSE(
      categories.matches(json(R"({"group": [{"name": "x"}], "classic": [{"type": 7}]})").get()));
}

TEST(CategoryContainerFile, SavesAndReadsBackExactly) {
  ScratchRoot root;
  zorvix::testkit::makeDirs(root.path("/tmp"));
  CategoryContainer categories = loaded();
  ASSERT_EQ(categories.save(false), 0);

  CJSONPtr file = json(root.read("/tmp/lists/categories.json"));
  CJSONPtr expected = json(std::string(R"({"version": 0, "category": {"group": )") + kGroups +
                           R"(, "classic": )" + kClassic + "}}");
  // Both sides are printed afresh before the comparison, so the file's spacing does not matter but
  // the order of members does.
  EXPECT_EQ(jsonToString(file), jsonToString(expected));

  CategoryContainer back(kDir);
  ASSERT_EQ(back.load(), 0);
  EXPECT_EQ(printed(back.toJSON()), printed(categories.toJSON()));
  // Loading again replaces what was read.
  ASSERT_EQ(back.load(), 0);
  EXPECT_EQ(printed(back.toJSON()), printed(categories.toJSON()));

  back.reset();
  EXPECT_EQ(printed(back.toJSON()), R"({"group":[],"classic":[]})");
  EXPECT_EQ(back.loadFromJSON(nullptr), -1);
}
