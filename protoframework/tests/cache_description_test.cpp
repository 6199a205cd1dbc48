// System descriptions and their range lists as the route controller sends
// them, and the level bitmap helper.
#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "protoframework/CacheDescription.h"

namespace {

using Ranges = std::vector<CacheDescription::RangeList::Range>;

// Result and lists are checked together because a failure does not discard what was read: with an
// empty levelRange the result is -1, yet the destination list still holds 0 to 7. An absent key is
// no failure, while a present one needs at least one valid pair, so [4, 9] alone is enough among
// bad neighbours.
TEST(CacheDescriptionTest, ReadsPresentKeysAndFailsOnAKeyWithoutAValidPair) {
  struct Case {
    const char* name;
    const char* json;
    int result;
    Ranges destinations;
    Ranges sources;
  };
  const Case cases[] = {
      {"two destination pairs", R"({"destinationRange": [[0, 4095], [8192, 8200]]})", 0,
       {{0, 4095}, {8192, 8200}}, {}},
      {"a reversed pair stays as it came", R"({"sourceRange": [[5, 2]]})", 0, {}, {{5, 2}}},
      {"three items are no pair", R"({"sourceRange": [[1, 2, 3]]})", -1, {}, {}},
      {"an empty level list", R"({"destinationRange": [[0, 7]], "levelRange": []})", -1, {{0, 7}}, {}},
      {"levelRange absent", R"({"destinationRange": [[0, 7]]})", 0, {{0, 7}}, {}},
      {"an empty object", "{}", 0, {}, {}},
      {"bad pairs skipped beside a good one",
       R"({"sourceRange": [[1, "x"], 7, [2.5, 3], [1e12, 2], [4, 9]]})", 0, {}, {{4, 9}}},
      {"a range key that is not an array", R"({"salvoRange": {"a": 1}})", -1, {}, {}},
      {"not an object", "[[0, 1]]", -1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CJSONPtr json = parseCJSONPtr(c.json);
    CacheDescription description;
    EXPECT_EQ(description.loadFromJSON(json.get()), c.result);
    EXPECT_EQ(description.destinationRanges.ranges, c.destinations);
    EXPECT_EQ(description.sourceRanges.ranges, c.sources);
  }
}

// The comparison is on the text, so the key order of toJSON counts too, and protocolVersion is
// written as "0" although the input has none.
TEST(CacheDescriptionTest, WritesWhatItReadWithTheProtocolVersion) {
  CJSONPtr json = parseCJSONPtr(
      R"({"destinationRange": [[0, 4095], [8192, 8200]], "sourceRange": [[0, 287]],
          "levelRange": [[0, 7]], "salvoRange": [[0, 63]]})");
  CacheDescription description;
  ASSERT_EQ(description.loadFromJSON(json.get()), 0);
  CJSONPtr out(description.toJSON());
  EXPECT_EQ(jsonToString(out),
            R"({"protocolVersion":"0","destinationRange":[[0,4095],[8192,8200]],"sourceRange":[[0,287]],)"
            R"("levelRange":[[0,7]],"salvoRange":[[0,63]]})");

  const CacheDescription::RangeList copy(description.destinationRanges);
  // 8195 lies in the second range, 8192 to 8200, and 5000 in the gap after 4095, so the ranges
  // must be tested one by one.
  EXPECT_TRUE(copy.contains(8195));
  EXPECT_FALSE(copy.contains(5000));
}

TEST(SetBitTest, SetsAndClearsOneBitOfTheRightWord) {
  // Bit 33 is bit 1 of word 1 (33 = 32 + 1), so 0x10 becomes 0x12 and clearing it brings back
  // 0x10. Bit 95 is the top bit of word 2.
  uint32_t words[3] = {0xFFFFFFFFu, 0x10u, 0};
  setBit(words, 33, true);
  EXPECT_EQ(words[1], 0x12u);
  setBit(words, 33, false);
  EXPECT_EQ(words[1], 0x10u);
  EXPECT_EQ(words[0], 0xFFFFFFFFu);
  setBit(words, 95, true);
  EXPECT_EQ(words[2], 0x80000000u);
}

}  // namespace
