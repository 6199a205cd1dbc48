/*
 * Covers the protect and tally state of a router. Protect items and arrays are loaded from compact
 * JSON, where an unprotected item is a plain 0, and written back in that form or grouped with
 * levels. Tally ids convert between a 32-bit number and "high:low" text. TallyStatus stores tally
 * items by display id, records which ids changed until clearChanged(), keeps local tallies in a
 * separate place, and is used from two threads at once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/router/ProtectStatus.h"
#include "common/router/Tally.h"
#include "common/tests/RouterFixtures.h"

// ---- protects ----------------------------------------------------------------

TEST(ProtectStatusItem, LoadRules) {
  // Items start as 9, 9, so a reset to 0, 0 can be told from being left alone. A pair with a bad
  // state or owner returns -1 and resets the item; a wrong length or a bare 7 returns -1 and keeps
  // it. A plain 0, an empty array and a text all mean unprotected and succeed.
  const struct {
    const char* in;
    int result;
    int32_t state;
    uint32_t owner;
    const char* out;
  } cases[] = {
      {"[1,42]", 0, 1, 42, "[1,42]"},
      {"[2,65535]", 0, 2, 65535, "[2,65535]"},
      {"[0,42]", 0, 0, 42, "0"},
      {"[3,42]", -1, 0, 0, "0"},
      {"[-1,42]", -1, 0, 0, "0"},     // a negative state is no protect state either
      {"[1,-5]", -1, 0, 0, "0"},      // nor an owner that is not an unsigned 32-bit number
      {"[1,\"x\"]", -1, 0, 0, "0"},
      {"[1,2,3]", -1, 9, 9, "[9,9]"},  // other lengths leave the item as it was
      {"[1]", -1, 9, 9, "[9,9]"},
      {"0", 0, 0, 0, "0"},
      {"[]", 0, 0, 0, "0"},
      {"\"x\"", 0, 0, 0, "0"},
      {"7", -1, 9, 9, "[9,9]"},
  };
  for (const auto& c : cases) {
    ProtectStatusItem item(9, 9);
    CJSONPtr json = parseCJSONPtr(c.in);
    EXPECT_EQ(item.loadFromJSON(json.get()), c.result) << c.in;
    EXPECT_EQ(item.state, c.state) << c.in;
    EXPECT_EQ(item.owner, c.owner) << c.in;
    // State 0 is written as a bare 0 even if an owner is still held, as for [0,42].
    EXPECT_EQ(printed(item.toJSON()), c.out) << c.in;
  }
}

TEST(ProtectStatusArray, GoldenRoundTripAndLevelForm) {
  const std::string golden = routerFixture("protect_array.json");
  CJSONPtr json = parseCJSONPtr(golden);
  ProtectStatusArray protects;
  ASSERT_EQ(protects.loadFromJSON(json.get()), 0);
  EXPECT_EQ(protects.itemCount(), 4u);
  EXPECT_EQ(printed(protects.toJSON()), golden);

  // The third item argument is its level. The level form has one object per destination,
  // ascending, with levels in the same order as the items; an item without a level shows
  // 4294967295.
  ProtectStatusArray levelled(3, ProtectStatusItem(1, 42, 2));
  levelled.add(1, {ProtectStatusItem(), ProtectStatusItem(2, 7, 5)});
  EXPECT_EQ(printed(levelled.toLevelJSON()),
            R"([{"protect":[[1,[0,[2,7]]]],"level":[4294967295,5]},{"protect":[[3,[[1,42]]]],"level":[2]}])");
}

TEST(ProtectStatusArray, LoadRules) {
  const struct {
    const char* in;
    int result;
    const char* out;
  } cases[] = {
      // Destinations come out ascending; a later entry replaces an earlier one.
      {"[[9,[[1,1]]],[2,[0]],[9,[[2,2]]]]", 0, "[[2,[0]],[9,[[2,2]]]]"},
      // An item that does not parse stays unprotected; an empty list is skipped.
      {"[[4,[[5,1],[1,3]]],[6,[]]]", 0, "[[4,[0,[1,3]]]]"},
      {"[[4,[]],[6,[]]]", -1, "[]"},
      {"[]", -1, "[]"},
      {"{}", -1, "[]"},
      // A malformed element refuses the whole array.
      {"[[4,[[1,3]]],[\"6\",[0]]]", -1, "[]"},
      {"[[4,[[1,3]]],[-6,[0]]]", -1, "[]"},
      {"[[4,[[1,3]]],[6,0]]", -1, "[]"},
      {"[[4,[[1,3]]],5]", -1, "[]"},
  };
  for (const auto& c : cases) {
    ProtectStatusArray protects;
    CJSONPtr json = parseCJSONPtr(c.in);
    EXPECT_EQ(protects.loadFromJSON(json.get()), c.result) << c.in;
    // In the malformed cases destination 4 is valid and comes first, yet the output is empty:
    // entries already read are not kept. A load that ends with no destinations also returns -1.
    EXPECT_EQ(printed(protects.toJSON()), c.out) << c.in;
  }
}

// ---- tally ids -----------------------------------------------------------------

TEST(TallyId, Forms) {
  // With a colon the id is high * 65536 plus the lower 16 bits of low: "3:17" gives 196608 + 17 =
  // 196625. For "3:70000" low stays 70000, but the id takes 70000 - 65536 = 4464 and becomes
  // 201072. Without a colon the usual 0x and leading 0 prefixes apply, and high is 0. Unusable
  // text gives 0, and "3:" reads as plain 3.
  const struct {
    const char* text;
    uint32_t id, high, low;
    const char* numeric;
  } cases[] = {
      {"3:17", 196625, 3, 17, "196625"},
      {"196625", 196625, 0, 196625, "196625"},
      {"0x10", 16, 0, 16, "16"},
      {"010", 8, 0, 8, "8"},
      {"3:70000", (3u << 16) | (70000 & 0xFFFF), 3, 70000, "201072"},
      {"abc", 0, 0, 0, "0"},
      {"-5", 0, 0, 0, "0"},
      {"99999999999", 0, 0, 0, "0"},
      {"3:", 3, 0, 3, "3"},
  };
  for (const auto& c : cases) {
    TallyId tally{std::string(c.text)};
    EXPECT_EQ(tally.id, c.id) << c.text;
    EXPECT_EQ(tally.high, c.high) << c.text;
    EXPECT_EQ(tally.low, c.low) << c.text;
    EXPECT_EQ(tally.numericText, c.numeric) << c.text;
    // The text is kept as it was given, even when it could not be read as a number.
    EXPECT_EQ(tally.colonText, c.text) << c.text;
  }
  // Built from a number, the text is derived instead, splitting the id into its upper and lower 16
  // bits.
  TallyId number(196625u);
  EXPECT_EQ(number.colonText, "3:17");
  EXPECT_EQ(number.numericText, "196625");
  number.set(1, 2);
  EXPECT_EQ(number.id, 65538u);
  EXPECT_EQ(number.colonText, "1:2");
}

// ---- tally store -------------------------------------------------------------------

TEST(TallyStatus, GoldenItemsAreKeptAsReceived) {
  TallyStatus store;
  CJSONPtr body = parseCJSONPtr(routerFixture("tally.json"));
  // The result counts the items accepted.
  EXPECT_EQ(store.updateFromJSON(body.get()), 2);
  const cJSON* first = cJSON_GetArrayItem(cJSON_GetObjectItem(body.get(), "tally"), 0);
  EXPECT_EQ(store.getTallyJSON(196625), jsonToString(first));
  // An unknown id gives empty text here and a default record from getTally(); neither is an error.
  EXPECT_EQ(store.getTallyJSON(5), "");
  const TallyRecord record = store.getTally(196625);
  EXPECT_EQ(record.version, 2);
  EXPECT_EQ(record.logicTally[3], 1);
  EXPECT_EQ(record.colorTally[0], 3);
  EXPECT_EQ(store.getTally(5), TallyRecord());
  EXPECT_EQ(store.getChangedIds(), (std::set<uint32_t>{17, 196625}));
}

TEST(TallyStatus, ChangedSet) {
  TallyStatus store;
  auto update = [&](const char* text) {
    CJSONPtr body = parseCJSONPtr(text);
    return store.updateFromJSON(body.get());
  };
  EXPECT_EQ(update(R"({"tally":[{"displayID":4,"version":1,"logicTally":[1]}]})"), 1);
  EXPECT_EQ(store.getChangedIds(), (std::set<uint32_t>{4}));
  // The set grows until it is cleared, so without this the next check would still see id 4.
  store.clearChanged();
  // The same item again changes nothing.
  EXPECT_EQ(update(R"({"tally":[{"displayID":4,"version":1,"logicTally":[1]}]})"), 1);
  EXPECT_TRUE(store.getChangedIds().empty());
  // A new version alone is a change.
  EXPECT_EQ(update(R"({"tally":[{"displayID":4,"version":2,"logicTally":[1]}]})"), 1);
  EXPECT_EQ(store.getChangedIds(), (std::set<uint32_t>{4}));
  EXPECT_EQ(store.getTally(4).version, 2);

  // Items without a usable display id are not counted.
  store.clearChanged();
  // Of the five items just the last counts: the others have no id, a text, a negative number, and
  // one above 32 bits. 4294967295 is the largest id allowed, and a colorTally of the wrong type
  // does not reject its item.
  EXPECT_EQ(update(R"({"tally":[{"version":1},{"displayID":"4"},{"displayID":-1},{"displayID":5e9},
                               {"displayID":4294967295,"logicTally":[1,2,3,4,5],"colorTally":"x"}]})"), 1);
  EXPECT_EQ(store.getChangedIds(), (std::set<uint32_t>{4294967295u}));
  EXPECT_EQ(store.getTally(4294967295u).logicTally[3], 4);
  // The list must be an array under "tally"; a single object or a bare array as body updates
  // nothing.
  EXPECT_EQ(update(R"({"tally":{"displayID":4}})"), 0);
  EXPECT_EQ(update("[]"), 0);

  // The body built for one item is what the store reads.
  CJSONPtr param(TallyStatus::buildTallyParam(cJSON_Parse(R"({"displayID":9})")));
  EXPECT_EQ(jsonToString(param), R"({"tally":[{"displayID":9}]})");
  EXPECT_EQ(store.updateFromJSON(param.get()), 1);
}

TEST(TallyStatus, LocalTalliesAreKeptApart) {
  TallyStatus store;
  TallyRecord record;
  record.version = 3;
  // The same id is then looked up in both places: the received side still answers with the default
  // version 0.
  store.setLocalTally(1, record);
  EXPECT_EQ(store.getLocalTally(1).version, 3);
  EXPECT_EQ(store.getTally(1).version, 0);
  store.clearLocalTallies();
  EXPECT_EQ(store.getLocalTally(1).version, 0);
}

TEST(TallyStatus, UpdatesAndReadsFromTwoThreads) {
  TallyStatus store;
  std::thread writer([&] {
    for (int i = 0; i < 500; ++i) {
      CJSONPtr body = parseCJSONPtr(R"({"tally":[{"displayID":)" + std::to_string(i % 7) +
                                    R"(,"version":)" + std::to_string(i) + "}]}");
      store.updateFromJSON(body.get());
    }
  });
  // The values read here depend on timing and are ignored. The loop is there to make reads and
  // clearChanged() overlap with the writer's updates.
  for (int i = 0; i < 500; ++i) {
    store.getTally(i % 7);
    store.getTallyJSON(i % 7);
    if (i % 50 == 0) store.clearChanged();
  }
  // Joining first makes the last check predictable: the final round, i = 499, wrote version 499 to
  // id 499 % 7 = 2.
  writer.join();
  EXPECT_EQ(store.getTally(499 % 7).version, 499);
}
