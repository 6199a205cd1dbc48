/*
 * Checks how a subscription is read from JSON, how a list merges overlapping ones, and how a path
 * and destination are then matched against that list. Most list tests build their entries through
 * make(), so a JSON text that fails to load is reported there. The last test covers a separate
 * rule, how a text of ids becomes the bypass list.
 */
#include <gtest/gtest.h>

#include "bushub/DispatcherOptions.h"
#include "bushub/TolkInternalSubscription.h"
#include "common/util/Utilities.h"

namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
// returns a value.
TolkInternalSubscription make(const std::string& json) {
  TolkInternalSubscription s;
  CJSONPtr tree = parseCJSONPtr(json);
  EXPECT_EQ(s.loadFromJSON(tree.get()), 0) << json;
  return s;
}

}  // namespace

TEST(Subscription, LoadRequiresAStringPath) {
  TolkInternalSubscription s;
  for (const char* bad : {"{}", R"({"path":5})", "[]"}) {
    CJSONPtr tree = parseCJSONPtr(bad);
    EXPECT_EQ(s.loadFromJSON(tree.get()), -1) << bad;
  }
  // The trailing star is cut from the stored path and survives only as the prefix flag.
  auto full = make(R"({"path":"route*","receiveAll":true,"serviceLevel":3})");
  EXPECT_EQ(full.path(), "route");
  EXPECT_TRUE(full.isPrefix());
  EXPECT_TRUE(full.receiveAll());
  EXPECT_EQ(full.serviceLevel(), 3);
  // Only a JSON true switches receiveAll on; the number 1 does not.
  EXPECT_FALSE(make(R"({"path":"x","receiveAll":1})").receiveAll());
}

// The results tell new, merged and redundant apart: 0 adds an entry, 1 changes an existing one, 2
// changes nothing. "device.x" is already covered by "device*" and gives 2, but with receiveAll it
// brings something new and gives 1, still without a third entry.
TEST(SubscriptionList, MergeResults) {
  TolkInternalSubscriptionList list;
  EXPECT_EQ(list.addSubscription(make(R"({"path":"route"})")), 0);
  EXPECT_EQ(list.addSubscription(make(R"({"path":"route*"})")), 1);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(list.find("routes") != nullptr);
  EXPECT_EQ(list.addSubscription(make(R"({"path":"device*"})")), 0);
  EXPECT_EQ(list.addSubscription(make(R"({"path":"device.x"})")), 2);
  EXPECT_EQ(list.addSubscription(make(R"({"path":"device.x","receiveAll":true})")), 1);
  EXPECT_EQ(list.size(), 2u);
  // The narrower one first keeps both.
  TolkInternalSubscriptionList other;
  other.addSubscription(make(R"({"path":"device.x"})"));
  EXPECT_EQ(other.addSubscription(make(R"({"path":"device*"})")), 0);
  EXPECT_EQ(other.size(), 2u);
  // Removal goes by the stored path, which has no star, so "device*" finds nothing while "device"
  // removes the prefix entry.
  other.removeSubscription("device*");
  EXPECT_EQ(other.size(), 2u);
  other.removeSubscription("device");
  EXPECT_EQ(other.size(), 1u);
}

// With 7 as the receiver's own id, destinations 0 and 7 match on the path alone, while 8 needs
// receiveAll.
TEST(SubscriptionList, DestinationRules) {
  TolkInternalSubscriptionList list;
  list.addSubscription(make(R"({"path":"route"})"));
  list.addSubscription(make(R"({"path":"route*","receiveAll":false})"));
  list.addSubscription(make(R"({"path":"tally","receiveAll":true})"));
  struct Case {
    const char* path;
    int dst;
    bool expected;
  };
  for (const Case& c : {Case{"route", 0, true}, Case{"route", 7, true}, Case{"route", 8, false},
                        Case{"tally", 8, true}, Case{"*", 0, false}, Case{"", 0, false}}) {
    EXPECT_EQ(list.matches(c.path, c.dst, 7), c.expected) << c.path << " " << c.dst;
  }
  TolkInternalSubscriptionList star;
  star.addSubscription(make(R"({"path":"*"})"));
  EXPECT_FALSE(star.matches("anything", 0, 7));
}

TEST(BypassList, WildcardOnlyWhenAlone) {
  std::optional<std::vector<int>> list;
  EXPECT_FALSE(isInIdList(list, 5));
  // A lone "0" admits every id, but in "0,5" it is an ordinary entry, so 6 is refused. With false
  // each call replaces the list before it: after "x" a list exists, yet 5 is no longer in it.
  applyBypassList("0", false, list);
  EXPECT_TRUE(isInIdList(list, 5));
  applyBypassList("0,5", false, list);
  EXPECT_TRUE(isInIdList(list, 5));
  EXPECT_FALSE(isInIdList(list, 6));
  EXPECT_TRUE(isInIdList(list, 0));
  applyBypassList("x", false, list);
  EXPECT_TRUE(list.has_value());
  EXPECT_FALSE(isInIdList(list, 5));
  applyBypassList("7,y,8", true, list);
  EXPECT_EQ(*list, (std::vector<int>{7, 8}));
}
