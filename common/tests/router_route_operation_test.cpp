/*
 * Checks how route operations and their level masks are read from JSON, written back and split
 * into single routes. Most tests build or load a value and compare its printed JSON, so one string
 * covers the fields written and the fields left out. A mask with no level set means every level,
 * which is why the tests treat empty masks, missing levels and refused levels as separate cases.
 * Tables hold the load rules, and the loops below them use a fresh object per row so that no row
 * inherits state.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/router/RouteOperation.h"
#include "common/tests/RouterFixtures.h"
#include "platform/testing/ScratchRoot.h"

namespace {

// The parsed tree lives only until this returns, so the tests inspect op after its source JSON is
// gone.
int load(RouteOperation& op, const char* text) {
  CJSONPtr json = parseCJSONPtr(text);
  return op.loadFromJSON(json.get());
}

std::string json(const RouteOperation& op) { return printed(op.toJSON()); }

}  // namespace

// ---- LevelMask ---------------------------------------------------------------

TEST(LevelMask, Forms) {
  const struct {
    LevelMask mask;
    const char* json;
    // The bit count is the highest set level plus one, not the number of levels: {0,2} gives 3,
    // and {33} gives 34 and so needs two 32-bit words.
    uint32_t bitCount;
    size_t words;
    // Only the low 64 levels fit here. The mask {255,1} takes eight words, yet its value is 2,
    // because level 1 is kept and level 255 falls outside.
    uint64_t bits;
  } cases[] = {
      {LevelMask(), "[]", 0, 0, 0},
      {LevelMask{0, 2}, "[0,2]", 3, 1, 5},
      {LevelMask{33}, "[33]", 34, 2, 1ull << 33},
      {LevelMask(uint64_t{0x8000000000000001ull}), "[0,63]", 64, 2, 0x8000000000000001ull},
      {LevelMask(uint64_t{0}), "[]", 0, 1, 0},  // one zero word: still "all"
      {LevelMask(0x5u, 0u), "[0,2]", 3, 1, 5},
      {LevelMask(std::vector<uint32_t>{255, 1}), "[1,255]", 256, 8, 2},
      {LevelMask(LevelMask{0, 1, 40}, {0x1u, 0xFFu}), "[0]", 1, 1, 1},
  };
  // Zero words at the top are trimmed. In the last row {0,1,40} is ANDed with the words 0x1 and
  // 0xFF: level 40 is bit 8 of the second word, which 0xFF does not cover, so one word with level
  // 0 remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(printed(c.mask.toJSON()), c.json);
    EXPECT_EQ(c.mask.getBitCount(), c.bitCount);
    EXPECT_EQ(c.mask.words().size(), c.words);
    EXPECT_EQ(c.mask.toUInt64(), c.bits);
    EXPECT_EQ(c.mask.isAll(), c.bitCount == 0);
  }
}

TEST(LevelMask, SetClearEqualsAndCombine) {
  LevelMask mask{1, 3};
  mask.clear(3);
  EXPECT_EQ(mask.getBitCount(), 4u);  // clearing the top bit does not lower the count
  EXPECT_FALSE(mask.isSet(3));
  EXPECT_TRUE(mask.set(40));
  EXPECT_EQ(mask.getBitCount(), 41u);
  EXPECT_EQ(mask.toLevelList(), (std::vector<uint32_t>{1, 40}));

  // Same bit count and word count, different bits.
  EXPECT_TRUE(LevelMask({0, 5}).notEquals(LevelMask({1, 5})));
  EXPECT_TRUE(LevelMask({0, 5}).equals(LevelMask({0, 5})));

  LevelMask a{0, 1, 40};
  // Level 1 is the only one in both masks. Losing level 40 empties the second word, so the mask
  // shrinks to one word.
  a.intersect(LevelMask{1, 2});
  EXPECT_EQ(a.toLevelList(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(a.words().size(), 1u);
  a.unite(LevelMask{70});
  EXPECT_EQ(a.toLevelList(), (std::vector<uint32_t>{1, 70}));
  // This overload takes raw bit words, not level numbers: {0} is a word with no bits, not level 0.
  // Nothing is left in common, and the empty result then reads as "all levels", so an empty
  // intersection widens a mask instead of blocking it.
  a.intersect(std::vector<uint32_t>{0});
  EXPECT_TRUE(a.isAll());
  EXPECT_EQ(a.words().size(), 1u);

  // Unlike an empty intersection, which keeps one zero word, reset drops the words altogether.
  a.reset();
  EXPECT_TRUE(a.words().empty());
  EXPECT_EQ(a.getBitCount(), 0u);

  // A longer word list than any level can use is cut at the bound.
  LevelMask b;
  b.unite(std::vector<uint32_t>(1000, 0xFFFFFFFFu));
  EXPECT_EQ(b.words().size(), LevelMask::kMaxWords);
  EXPECT_EQ(b.getBitCount(), LevelMask::kMaxLevels);
}

TEST(LevelMask, LevelsOutsideTheBoundAreRefused) {
  LevelMask mask{2};
  EXPECT_FALSE(mask.set(LevelMask::kMaxLevels));
  EXPECT_FALSE(mask.set(4000000000u));
  mask.clear(4000000000u);
  EXPECT_FALSE(mask.isSet(4000000000u));
  // Refused levels must not grow the storage first: level 4000000000 would need 125 million words.
  EXPECT_EQ(mask.words().size(), 1u);

  // One bad element refuses the whole list. 4294967297 is 2^32 + 1 and would pass as level 1 if it
  // were cut to 32 bits. The empty list is refused here, although an operation accepts "level":[]
  // as every level.
  const char* refused[] = {"[]",         "[256]",     "[-1]",      "[4e9]", "[1.5]",
                           "[1,\"2\"]",  "[1,null]",  "[[1]]",     "5",     "{}",
                           "[1,4294967297]"};
  for (const char* text : refused) {
    LevelMask m{7};
    CJSONPtr json = parseCJSONPtr(text);
    EXPECT_EQ(m.loadFromJSON(json.get()), -1) << text;
    EXPECT_EQ(m.toLevelList(), (std::vector<uint32_t>{7})) << text << " left the mask changed";
  }

  LevelMask m{7};
  CJSONPtr json = parseCJSONPtr("[0,255]");
  EXPECT_EQ(m.loadFromJSON(json.get()), 0);
  // Loading adds to the levels already held: 7 was set before and stays beside 0 and 255.
  EXPECT_EQ(m.toLevelList(), (std::vector<uint32_t>{0, 7, 255}));

  zorvix::testkit::LogCapture log;
  // The constructor has no result to return, so it drops the bad level, logs it and keeps the
  // rest, where a JSON load would refuse the list.
  EXPECT_EQ(LevelMask({3, 9999}).toLevelList(), (std::vector<uint32_t>{3}));
  EXPECT_TRUE(log.contains("LevelMask level 9999 out of range"));
}

// ---- RouteOperation JSON -------------------------------------------------------

TEST(RouteOperation, GoldenListRoundTripsByteForByte) {
  const std::string golden = routerFixture("route_operations.json");
  CJSONPtr list = parseCJSONPtr(golden);
  std::vector<RouteOperation> ops = RouteOperation::listFromJSON(list.get());
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_TRUE(ops[1].hasDestRange);
  EXPECT_TRUE(ops[3].machineControl);
  // 259 does not fit in a byte, so a narrowed user ID would show up here as 3.
  EXPECT_EQ(ops[3].userID, 259);
  EXPECT_TRUE(ops[4].hasUserID);

  CJSONPtr out(cJSON_CreateArray());
  // The array takes ownership of each added item, so out frees them all.
  for (const auto& op : ops) cJSON_AddItemToArray(out.get(), op.toJSON());
  EXPECT_EQ(jsonToString(out), golden);

  // Copies write the same.
  RouteOperation copy(ops[4]);
  EXPECT_EQ(json(copy), json(ops[4]));
}

TEST(RouteOperation, LoadRules) {
  // The level member must be present, but it may be empty; it is then left out of the output. The
  // writer uses its own member order, so "out" can differ from "in" for the same content.
  const struct {
    // A destRange that is reversed, negative or of the wrong type is ignored and the plain
    // destinations stay in use, while a good range replaces them. Other members of the wrong type
    // fail the load.
    const char* in;
    // Status entries without sources are dropped: [[7,[]],[8,[3]]] keeps only 8. If no entry is
    // left, as with [[7,[]]], the load fails, and an empty protect list does the same.
    int result;
    const char* out;  // toJSON after the load (when it succeeded)
  } cases[] = {
      {R"({"destination":[5],"level":[0,2]})", 0, R"({"level":[0,2],"destination":[5]})"},
      {R"({"destination":[5]})", -1, nullptr},
      {R"({"level":[],"destination":[1]})", 0, R"({"destination":[1]})"},
      {R"({"level":[1],"destRange":[10,3],"destination":[2]})", 0, R"({"level":[1],"destination":[2]})"},
      {R"({"level":[1],"destRange":[-1,4]})", 0, R"({"level":[1]})"},
      {R"({"level":[1],"destRange":[3,10],"destination":[2]})", 0, R"({"level":[1],"destRange":[3,10]})"},
      {R"({"level":[1],"destRange":[3,"10"]})", 0, R"({"level":[1]})"},
      {R"({"level":[1],"destination":[2],"status":[[2,[4]]]})", 0, R"({"level":[1],"status":[[2,[4]]]})"},
      {R"({"level":[1],"status":[[7,[]],[8,[3]]]})", 0, R"({"level":[1],"status":[[8,[3]]]})"},
      {R"({"level":[1],"status":[[7,[]]]})", -1, nullptr},
      {R"({"level":[1],"protect":[[7,[]]]})", -1, nullptr},
      {R"({"level":[1],"machineControl":1,"userID":5,"sessionID":"s"})", 0, R"({"level":[1],"userID":5})"},
      // A failed status is not hidden by a good protect list that follows it.
      {R"({"level":[1],"status":[[7,[]]],"protect":[[7,[0]]]})", -1, nullptr},
      // Wrong types and numbers out of range are refused.
      {R"({"level":5})", -1, nullptr},
      {R"({"level":[4294967295]})", -1, nullptr},
      {R"({"level":[1],"destination":5})", -1, nullptr},
      {R"({"level":[1],"destination":["5"]})", -1, nullptr},
      {R"({"level":[1],"destination":[-1]})", -1, nullptr},
      {R"({"level":[1],"destination":[3e10]})", -1, nullptr},
      {R"({"level":[1],"status":{"7":[1]}})", -1, nullptr},
      {R"({"level":[1],"status":[[7,[1,"2"]]]})", -1, nullptr},
      {R"({"level":[1],"status":[[7,[1e10]]]})", -1, nullptr},
      {R"({"level":[1],"status":[[7]]})", -1, nullptr},
      {R"({"level":[1],"status":[7,[1]]})", -1, nullptr},
      {R"({"level":[1],"protect":[["7",[[1,2]]]]})", -1, nullptr},
      {R"({"level":[1],"userID":"root"})", -1, nullptr},
      {R"({"level":[1],"userID":1e20})", -1, nullptr},
      {R"([1])", -1, nullptr},
  };
  for (const auto& c : cases) {
    RouteOperation op;
    EXPECT_EQ(load(op, c.in), c.result) << c.in;
    if (c.out) {
      EXPECT_EQ(json(op), c.out) << c.in;
    }
  }
  RouteOperation op;
  EXPECT_EQ(op.loadFromJSON(nullptr), -1);
}

TEST(RouteOperation, ListLoadThrowsOnABadElement) {
  // The first element is good and the second has no level. One bad element fails the whole list,
  // so no partial result comes back.
  CJSONPtr bad = parseCJSONPtr(R"([{"level":[1]},{"destination":[2]}])");
  try {
    RouteOperation::listFromJSON(bad.get());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RouteOperation load error");
  }
  CJSONPtr notList = parseCJSONPtr(R"({"level":[1]})");
  EXPECT_THROW(RouteOperation::listFromJSON(notList.get()), std::runtime_error);
  CJSONPtr empty = parseCJSONPtr("[]");
  EXPECT_TRUE(RouteOperation::listFromJSON(empty.get()).empty());
}

TEST(RouteOperation, Constructors) {
  EXPECT_EQ(json(RouteOperation(5, LevelMask{0})), R"({"level":[0],"destination":[5]})");
  // The type of the fourth argument picks the constructor: a bool sets machine control, an int32_t
  // sets the user ID. Hence the explicit int32_t{259} below.
  EXPECT_EQ(json(RouteOperation(5, LevelMask{0, 1}, 9, true)),
            R"({"level":[0,1],"machineControl":true,"status":[[5,[9]]]})");
  EXPECT_EQ(json(RouteOperation(5, LevelMask{0}, 9, false)), R"({"level":[0],"status":[[5,[9]]]})");
  EXPECT_EQ(json(RouteOperation(5, LevelMask{0}, 9, int32_t{259})),
            R"({"level":[0],"status":[[5,[9]]],"userID":259})");
  EXPECT_EQ(json(RouteOperation(5, LevelMask{2}, ProtectStatusItem(1, 42))),
            R"({"level":[2],"protect":[[5,[[1,42]]]]})");
  EXPECT_THROW(RouteOperation(-1, LevelMask{2}, ProtectStatusItem(1, 42)), std::runtime_error);

  zorvix::testkit::LogCapture log;
  RouteOperation matched(3, std::vector<uint32_t>{0, 2}, std::vector<int32_t>{10, 12});
  EXPECT_EQ(json(matched), R"({"level":[0,2],"status":[[3,[10,12]]]})");
  EXPECT_TRUE(log.lines().empty());
  // Two levels with one source are logged but do not throw, unlike the negative destination above.
  RouteOperation mismatch(3, std::vector<uint32_t>{0, 2}, std::vector<int32_t>{10});
  EXPECT_TRUE(log.contains("RouteOperation parameter mismatch, num levels=2, num sources=1"));

  RouteOperation withSession(5, LevelMask{0});
  withSession.sessionID = "abc";
  // Once a range is set it is written in place of destination 5.
  withSession.setDestRange(1, 4);
  EXPECT_EQ(json(withSession), R"({"level":[0],"destRange":[1,4],"sessionID":"abc"})");
}

TEST(RouteOperation, LevelCountConstructorGivesAnEmptyOperation) {
  // An unsigned argument is a count of levels, not a level or a destination: 64 sets levels 0 to
  // 63.
  RouteOperation sixtyFour(64u);
  EXPECT_EQ(sixtyFour.levels.toLevelList().size(), 64u);
  EXPECT_TRUE(sixtyFour.levels.isSet(63));
  EXPECT_FALSE(sixtyFour.levels.isSet(64));
  EXPECT_TRUE(sixtyFour.destinations.empty());
  EXPECT_TRUE(sixtyFour.status.empty());
  EXPECT_TRUE(sixtyFour.protects.empty());
  EXPECT_FALSE(sixtyFour.hasUserID);
  EXPECT_FALSE(sixtyFour.hasDestRange);
  EXPECT_EQ(json(RouteOperation(2u)), R"({"level":[0,1]})");
  EXPECT_EQ(RouteOperation(LevelMask::kMaxLevels).levels.toLevelList().back(), LevelMask::kMaxLevels - 1);
  // An empty mask would mean every level.
  EXPECT_THROW(RouteOperation(0u), std::invalid_argument);
  EXPECT_THROW(RouteOperation(LevelMask::kMaxLevels + 1), std::invalid_argument);
}

// ---- expansion -------------------------------------------------------------------

TEST(RouteOperation, ExpandSources) {
  struct Item {
    int32_t destination;
    std::vector<uint32_t> levels;
    int32_t source;
  };
  // Every row loads levels 1 and 3. A single source covers both in one item; several sources pair
  // with the levels in ascending order, and a source beyond the last level, such as 22, is
  // dropped. Destinations keep the order of the status list, so 8 comes before 7.
  const struct {
    const char* status;
    std::vector<Item> items;
  } cases[] = {
      {"[[7,[20,21]]]", {{7, {1}, 20}, {7, {3}, 21}}},
      {"[[7,[20]]]", {{7, {1, 3}, 20}}},
      {"[[7,[20,21,22]]]", {{7, {1}, 20}, {7, {3}, 21}}},
      {"[[8,[5]],[7,[20,21]]]", {{8, {1, 3}, 5}, {7, {1}, 20}, {7, {3}, 21}}},
  };
  for (const auto& c : cases) {
    RouteOperation op;
    const std::string text = std::string(R"({"level":[1,3],"status":)") + c.status + "}";
    ASSERT_EQ(load(op, text.c_str()), 0) << text;
    const auto expanded = op.expandSources();
    ASSERT_EQ(expanded.size(), c.items.size()) << c.status;
    for (size_t i = 0; i < expanded.size(); ++i) {
      EXPECT_EQ(expanded[i].destination, c.items[i].destination) << c.status;
      EXPECT_EQ(expanded[i].levels.toLevelList(), c.items[i].levels) << c.status;
      EXPECT_EQ(expanded[i].source, c.items[i].source) << c.status;
    }
  }
  // Several sources with an "all levels" mask have no level to pair with.
  RouteOperation all;
  ASSERT_EQ(load(all, R"({"level":[],"status":[[7,[20,21]]]})"), 0);
  EXPECT_TRUE(all.expandSources().empty());
}

TEST(RouteOperation, ExpandProtectsByAscendingDestination) {
  RouteOperation op;
  // Destination 9 has two items, which pair with levels 0 and 4. Destination 3 has one, which
  // covers both levels, so three items result. Each inner pair is state, then owner.
  ASSERT_EQ(load(op, R"({"level":[0,4],"protect":[[9,[[1,42],[2,43]]],[3,[[2,7]]]]})"), 0);
  const auto items = op.expandProtects();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].destination, 3);
  EXPECT_EQ(items[0].levels.toLevelList(), (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(items[0].item.state, 2);
  EXPECT_EQ(items[1].destination, 9);
  EXPECT_EQ(items[1].levels.toLevelList(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(items[1].item.owner, 42u);
  EXPECT_EQ(items[2].levels.toLevelList(), (std::vector<uint32_t>{4}));
  EXPECT_EQ(items[2].item.owner, 43u);
}
