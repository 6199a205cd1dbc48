/*
 * Exercises a route table whose 32-bit words each hold a source in the top 14 bits, a protect
 * owner in the next 16 and a protect state in the lowest 2. Each test lays a store over a plain
 * vector, writes through the store or straight into the words, and reads back through the other
 * path, so both the API results and the bit layout are pinned down. Guard words behind the table
 * reveal writes past its end, and a recording callback reveals which source changes are reported.
 * The tests also cover who may change a protected level, how out-of-range input is treated, and
 * how the index from source to routes follows the words.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/RouteStatusWord.h"

namespace {

constexpr uint32_t kGuard = 0xA5A5A5A5u;
// At 80 levels a row this is 12.8 rows, so a stray write to destinations 4096 to 4107 still lands
// inside the vector, where guardsIntact can see it.
constexpr size_t kGuardWords = 1024;

// A full-size table followed by guard words that no operation may touch.
struct Sram {
  explicit Sram(uint32_t fill = 0)
      : words(FixedSizeSRAMRouteStatus::kDestinations * FixedSizeSRAMRouteStatus::kLevels + kGuardWords, fill) {
    // The vector is first filled end to end, so the guards are laid over that fill. They differ
    // from a wiped word, which makes a stray write of zero show up too.
    for (size_t i = tableWords(); i < words.size(); ++i) words[i] = kGuard;
  }
  static size_t tableWords() { return FixedSizeSRAMRouteStatus::kDestinations * FixedSizeSRAMRouteStatus::kLevels; }
  // Rows are destinations and columns are levels: (5, 2) is word 5 * 80 + 2 = 402. There is no
  // bounds check, so callers must stay inside the table.
  uint32_t& at(int destination, int level) { return words[static_cast<size_t>(destination) * 80 + level]; }
  bool guardsIntact() const {
    for (size_t i = tableWords(); i < words.size(); ++i) {
      if (words[i] != kGuard) return false;
    }
    return true;
  }
  // Stores work directly on this memory through data(), so it must not be resized while a store
  // uses it.
  std::vector<uint32_t> words;
};

std::string describe(const ProtectStatusItem& item) {
  return std::to_string(item.state) + "/" + std::to_string(item.owner);
}

// Writes one group per destination, such as "3:[2/9@6] ", in the array's own order. The trailing
// space belongs to the format, which is why the expected strings end in one, and an array without
// entries gives an empty string.
std::string describe(const ProtectStatusArray& array) {
  std::string text;
  for (const auto& entry : array.entries) {
    text += std::to_string(entry.first) + ":";
    for (const auto& item : entry.second) text += "[" + describe(item) + "@" + std::to_string(item.level) + "]";
    text += " ";
  }
  return text;
}

// Sets neither a destination range nor a status list. Tests that need one pass an empty
// destination list and add it afterwards.
RouteOperation operation(int kind, std::vector<int32_t> destinations, LevelMask levels) {
  RouteOperation op;
  op.kind = kind;
  op.destinations = std::move(destinations);
  op.levels = levels;
  return op;
}

struct Recorded {
  std::vector<std::tuple<int32_t, int32_t, int32_t>> changes;
  // Static because the store takes a plain function and an untyped pointer. The pointer handed to
  // setCallback must be a Recorded, and it must stay alive for as long as the store may report
  // changes.
  static void record(void* self, int32_t d, int32_t l, int32_t s) {
    static_cast<Recorded*>(self)->changes.emplace_back(d, l, s);
  }
};

}  // namespace

// Each case runs on a fresh, wiped store and prints what it observed.
TEST(RouteStatusStore, EdgeCases) {
  using Store = FixedSizeSRAMRouteStatus;
  // Each case gets the raw words as well as the store, so it can plant bit patterns that the
  // setters would refuse. It returns its observations as one string to compare with the expected
  // text.
  const struct {
    const char* name;
    std::function<std::string(Sram&, Store&)> run;
    const char* expected;
  } cases[] = {
      {"a zero word reads source 0, unprotected",
       [](Sram&, Store& s) { return std::to_string(s.getSource(7, 5)) + " " + describe(s.getProtect(7, 5)); },
       "0 0/0"},
      {"state bits 3 read unprotected with user 0",
       [](Sram& m, Store& s) {
         // Planted by hand because setProtect refuses state 3. The source half must still decode
         // as 123 while the owner bits, 9, are ignored.
         m.at(2, 4) = (123u << 18) | (9u << 2) | 3u;
         return std::to_string(s.getSource(2, 4)) + " " + describe(s.getProtect(2, 4));
       },
       "123 0/0"},
      {"a protect owner is read only while protected",
       [](Sram& m, Store& s) {
         // Owner bits left behind under state 0 must not leak out as owner 9. The same bits under
         // state 2 must.
         m.at(2, 4) = (9u << 2) | 0u;
         m.at(2, 5) = (9u << 2) | 2u;
         return describe(s.getProtect(2, 4)) + " " + describe(s.getProtect(2, 5));
       },
       "0/0 2/9"},
      {"a mask of levels 3, 79, 80, 81 writes 3 and 79",
       [](Sram&, Store& s) {
         // Levels 80 and 81 do not make the call fail; they are dropped and the rest is written.
         // Reading level 80 gives -1 because it is out of range, the same value a stored "no
         // source" reads as.
         s.setSource(1, LevelMask{3, 79, 80, 81}, 44);
         std::string out;
         for (int l : {2, 3, 78, 79, 80}) out += std::to_string(s.getSource(1, l)) + " ";
         return out;
       },
       "0 44 0 44 -1 "},
      {"protect by 7 of a lock by 9 is refused; by 9 it succeeds",
       [](Sram&, Store& s) {
         s.setProtect(3, LevelMask{6}, ProtectStatusItem(2, 9));
         // A refused entry carries the item that holds the level, 2/9, so the caller learns who
         // blocks it. An applied entry carries the new item.
         auto by7 = s.protect({3}, LevelMask{6}, ProtectStatusItem(1, 7));
         auto by9 = s.protect({3}, LevelMask{6}, ProtectStatusItem(1, 9));
         return "refused " + describe(by7.refused) + "applied " + describe(by7.applied) + "| refused " +
                describe(by9.refused) + "applied " + describe(by9.applied);
       },
       "refused 3:[2/9@6] applied | refused applied 3:[1/9@6] "},
      {"0xFFFF passes checkDestination even on a lock",
       [](Sram&, Store& s) {
         // The user id 0xFFFF overrides the lock of user 9 in checkDestination. The protect call
         // gives that id no such right, as a later test shows.
         s.setProtect(3, LevelMask{0}, ProtectStatusItem(2, 9));
         return std::to_string(s.checkDestination(3, operation(1, {3}, LevelMask{0}), 0xFFFF).code);
       },
       "0"},
      {"a take by a lock's owner is blocked, a protect or lock by it is not",
       [](Sram&, Store& s) {
         s.setProtect(3, LevelMask{1}, ProtectStatusItem(2, 9));
         std::string out;
         // Level 0 is free and level 1 is locked, so a single blocked level is enough to block the
         // destination. Kinds 2 and 3 pass for the lock's owner, while 1, 4 and 5 are stopped even
         // for that user.
         for (int kind : {1, 2, 3, 4, 5}) {
           auto check = s.checkDestination(3, operation(kind, {3}, LevelMask{0, 1}), 9);
           out += std::to_string(kind) + ":" + std::to_string(check.code) + " ";
         }
         return out + describe(s.checkDestination(3, operation(1, {3}, LevelMask{0, 1}), 9).item);
       },
       "1:1 2:0 3:0 4:1 5:1 2/9"},
      {"a protect blocks other users only",
       [](Sram&, Store& s) {
         // Unlike state 2 above, state 1 lets its owner through with kind 1: user 9 gets code 0
         // and user 8 gets code 1.
         s.setProtect(3, LevelMask{1}, ProtectStatusItem(1, 9));
         return std::to_string(s.checkDestination(3, operation(1, {3}, LevelMask{1}), 9).code) + " " +
                std::to_string(s.checkDestination(3, operation(1, {3}, LevelMask{1}), 8).code);
       },
       "0 1"},
      {"statusJSON(4096) is null; getSource(0, 80) is -1",
       [](Sram&, Store& s) {
         return jsonToString(s.statusJSON(4096)) + " " + std::to_string(s.getSource(0, 80)) + " " +
                std::to_string(s.getSource(4096, 0));
       },
       "null -1 -1"},
      {"statusJSON lists 80 levels, -1 for none",
       [](Sram&, Store& s) {
         s.setSource(9, LevelMask{0}, 5);
         s.setSource(9, LevelMask{79}, -1);
         // The list and its items are borrowed from this object, so it has to stay in scope until
         // they have been turned into text.
         CJSONPtr json = s.statusJSON(9);
         const cJSON* list = cJSON_GetObjectItem(json.get(), "status");
         return std::to_string(cJSON_GetArraySize(list)) + " " + jsonToString(cJSON_GetArrayItem(list, 0)) + " " +
                jsonToString(cJSON_GetArrayItem(list, 1)) + " " + jsonToString(cJSON_GetArrayItem(list, 79));
       },
       "80 5 0 -1"},
      {"a second setCallback is false and keeps the first",
       [](Sram&, Store& s) {
         // The store still has the address of this local when the lambda returns, so the loop
         // below must not write through the store after run.
         Recorded first, second;
         const bool a = s.setCallback(&first, Recorded::record);
         const bool b = s.setCallback(&second, Recorded::record);
         s.setSource(1, LevelMask{2}, 3);
         return std::to_string(a) + std::to_string(b) + " " + std::to_string(first.changes.size()) +
                std::to_string(second.changes.size());
       },
       "10 10"},
  };
  for (const auto& c : cases) {
    Sram sram;
    // The size passed includes the guard words. A store given more room than it needs must
    // therefore keep to its own table instead of using the whole buffer.
    FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
    EXPECT_EQ(c.run(sram, store), c.expected) << c.name;
    EXPECT_TRUE(sram.guardsIntact()) << c.name;
  }
}

// Nothing out of range is written, and no value is stored that would read
// back as another: a source beyond 14 bits, an owner beyond 16 bits, a state
// beyond 2, a negative id.
TEST(RouteStatusStore, RefusesWhatTheWordCannotHold) {
  Sram sram;
  FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
  Recorded recorded;
  store.setCallback(&recorded, Recorded::record);
  const ProtectStatusItem item(1, 7);
  // The values are picked for what they would turn into if merely cut to fit: 16384 << 18
  // overflows to source 0, owner 0x10007 keeps its low 16 bits and becomes 7, and state 3 reads
  // back as unprotected. Source 16383 fits the field but is the pattern that means none.
  const struct {
    const char* name;
    std::function<bool()> write;
  } refused[] = {
      {"source 16383 (the none marker)", [&] { return store.setSource(1, LevelMask{0}, 16383); }},
      {"source 16384", [&] { return store.setRoute(1, 0, 16384, item); }},
      {"source -2", [&] { return store.setSource(1, LevelMask{0}, -2); }},
      {"one bad source of several", [&] { return store.setSources(1, LevelMask{0, 1}, {4, 20000}); }},
      {"owner 0x10007", [&] { return store.setProtect(1, LevelMask{0}, ProtectStatusItem(1, 0x10007)); }},
      {"owner 0x10007 in setRoute", [&] { return store.setRoute(1, 0, 5, ProtectStatusItem(1, 0x10007)); }},
      {"state 3", [&] { return store.setProtect(1, LevelMask{0}, ProtectStatusItem(3, 7)); }},
      {"state -1", [&] { return store.setRoute(1, 0, 5, ProtectStatusItem(-1, 7)); }},
      {"owner 0x10007 in setProtects",
       [&] { return store.setProtects(operation(2, {1}, LevelMask{0}), ProtectStatusItem(1, 0x10007)); }},
      {"destination 4096", [&] { return store.setSource(4096, LevelMask{0}, 5); }},
      {"destination -1", [&] { return store.setSource(-1, LevelMask{0}, 5); }},
      {"destination -1 in setRoute", [&] { return store.setRoute(-1, 0, 5, item); }},
      {"level -1 in setRoute", [&] { return store.setRoute(1, -1, 5, item); }},
      {"level 80 in setRoute", [&] { return store.setRoute(1, 80, 5, item); }},
      {"destination 4096 in setProtect", [&] { return store.setProtect(4096, LevelMask{0}, item); }},
      {"destination -1 in setSources", [&] { return store.setSources(-1, LevelMask{0}, {5}); }},
  };
  for (const auto& c : refused) EXPECT_FALSE(c.write()) << c.name;

  // An item the word cannot hold ends the call with both lists empty, even though destination 1 is
  // valid. Refused therefore means held by another user, not bad input, and the next call shows
  // that out-of-range destinations are not listed there either.
  auto outcome = store.protect({1, -1, 4096}, LevelMask{0}, ProtectStatusItem(1, 0x10007));
  EXPECT_TRUE(outcome.applied.empty() && outcome.refused.empty());
  outcome = store.protect({-1, 4096}, LevelMask{0}, item);
  EXPECT_TRUE(outcome.applied.empty() && outcome.refused.empty());

  EXPECT_TRUE(recorded.changes.empty());
  EXPECT_TRUE(sram.guardsIntact());
  // A wiped table that is still all zero proves that no call wrote part of its input. In
  // particular, setSources with {4, 20000} must not leave the valid 4 on level 0.
  EXPECT_EQ(std::count(sram.words.begin(), sram.words.begin() + Sram::tableWords(), 0u), Sram::tableWords());

  // The bounds themselves are accepted and read back as written.
  EXPECT_TRUE(store.setRoute(4095, 79, 16382, ProtectStatusItem(2, 0xFFFF)));
  // Destination 4095, level 79 is word 327679, the last of the table, so an index one too high
  // would hit the first guard word.
  EXPECT_EQ(store.getSource(4095, 79), 16382);
  EXPECT_EQ(describe(store.getProtect(4095, 79)), "2/65535");
  EXPECT_TRUE(store.setSource(0, LevelMask{0}, -1));
  EXPECT_EQ(store.getSource(0, 0), -1);
  // This is the number of patterns in 14 bits, including the none marker. The largest source that
  // can be stored is 16382, so do not use maxSources() - 1 as a valid source.
  EXPECT_EQ(store.maxSources(), 16384);
  EXPECT_TRUE(sram.guardsIntact());
}

TEST(RouteStatusStore, WritesKeepTheOtherHalfOfTheWord) {
  Sram sram;
  FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
  Recorded recorded;
  store.setCallback(&recorded, Recorded::record);

  ASSERT_TRUE(store.setRoute(5, 2, 300, ProtectStatusItem(1, 42)));
  // 300 << 18 is 0x04B00000 and (42 << 2) | 1 is 0xA9, so the word is 0x04B000A9. Comparing the
  // raw word fixes the layout, which a setter and getter wrong in the same way would not reveal.
  EXPECT_EQ(sram.at(5, 2), (300u << 18) | (42u << 2) | 1u);
  ASSERT_TRUE(store.setSource(5, LevelMask{2}, 301));
  EXPECT_EQ(describe(store.getProtect(5, 2)), "1/42");
  ASSERT_TRUE(store.setProtect(5, LevelMask{2}, ProtectStatusItem(2, 43)));
  EXPECT_EQ(store.getSource(5, 2), 301);

  // setSources pairs levels and sources in order while both last.
  ASSERT_TRUE(store.setSources(6, LevelMask{1, 4, 9}, {11, 14}));
  // A length mismatch is not an error: the call returns true, level 9 keeps its 0 because no
  // source is left for it, and the spare sources 22 and 23 below are ignored.
  EXPECT_EQ(store.getSource(6, 1), 11);
  EXPECT_EQ(store.getSource(6, 4), 14);
  EXPECT_EQ(store.getSource(6, 9), 0);
  ASSERT_TRUE(store.setSources(6, LevelMask{1}, {21, 22, 23}));
  EXPECT_EQ(store.getSource(6, 1), 21);

  // setProtect writes without an owner check; protect does the check.
  ASSERT_TRUE(store.setProtect(5, LevelMask{2}, ProtectStatusItem(0, 0)));
  EXPECT_EQ(describe(store.getProtect(5, 2)), "0/0");

  // Five source writes give five reports in call order. The setProtect calls add none, because the
  // callback tells of sources only.
  const std::vector<std::tuple<int32_t, int32_t, int32_t>> expected{
      {5, 2, 300}, {5, 2, 301}, {6, 1, 11}, {6, 4, 14}, {6, 1, 21}};
  EXPECT_EQ(recorded.changes, expected);
}

// Source and protect share one word: a write of either keeps every bit of
// the other, up to the widest owner (16 bits, the top one at bit 17) and the
// largest source (16382, up to bit 31).
TEST(RouteStatusStore, SourceAndProtectWritesKeepTheWidestValuesOfTheOtherHalf) {
  // 0x8000 sets only the owner's top bit, bit 17, right beside the source field. With source 1,
  // which sets only bit 18, a shift or mask that is off by one shows up on either side of the
  // border.
  for (const uint32_t owner : {42u, 0x8000u, 0xFFFFu}) {
    for (const int32_t source : {0, 1, 16382}) {
      SCOPED_TRACE("owner " + std::to_string(owner) + ", source " + std::to_string(source));
      Sram sram;
      FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
      // The state is left out here and added as | 2u in the comparisons, since the lock is put
      // back before the last one.
      const uint32_t word = (static_cast<uint32_t>(source) << 18) | (owner << 2);
      ASSERT_TRUE(store.setProtect(7, LevelMask{3}, ProtectStatusItem(2, owner)));
      ASSERT_TRUE(store.setSource(7, LevelMask{3}, source));
      EXPECT_EQ(describe(store.getProtect(7, 3)), "2/" + std::to_string(owner)) << "a new source changed the protect";
      ASSERT_TRUE(store.setSources(7, LevelMask{3}, {source}));
      EXPECT_EQ(sram.at(7, 3), word | 2u) << "a new source changed the protect";

      // Re-protecting, with and without the owner check, keeps the source.
      EXPECT_FALSE(store.protect({7}, LevelMask{3}, ProtectStatusItem(1, owner)).applied.empty());
      // With owner 0xFFFF this also shows that protect accepts that id when it really is the owner
      // stored in the word.
      EXPECT_EQ(store.getSource(7, 3), source) << "a protect by its owner changed the source";
      ASSERT_TRUE(store.setProtect(7, LevelMask{3}, ProtectStatusItem(2, owner)));
      EXPECT_EQ(store.getSource(7, 3), source) << "a protect write changed the source";
      EXPECT_EQ(sram.at(7, 3), word | 2u);
      EXPECT_TRUE(sram.guardsIntact());
    }
  }
}

TEST(RouteStatusStore, ProtectChecksEveryLevelAndGroupsByDestination) {
  Sram sram;
  FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
  store.setProtect(1, LevelMask{1}, ProtectStatusItem(1, 9));
  store.setProtect(2, LevelMask{0}, ProtectStatusItem(2, 7));

  // User 7 locks levels 0-2 of 1, 2, 3 (4096 and -1 are skipped).
  auto outcome = store.protect({1, 4096, 2, -1, 3}, LevelMask{0, 1, 2, 80}, ProtectStatusItem(2, 7));
  // Refusal is decided level by level: destination 1 gets levels 0 and 2 although level 1 belongs
  // to user 9. Level 0 of destination 2 was already locked by 7 and still counts as applied, and
  // level 80 is dropped from the mask.
  EXPECT_EQ(describe(outcome.applied), "1:[2/7@0][2/7@2] 2:[2/7@0][2/7@1][2/7@2] 3:[2/7@0][2/7@1][2/7@2] ");
  EXPECT_EQ(describe(outcome.refused), "1:[1/9@1] ");
  EXPECT_EQ(describe(store.getProtect(1, 1)), "1/9");

  // Unprotect by the owner; the override id is no owner here.
  outcome = store.protect({1}, LevelMask{0, 1}, ProtectStatusItem(0, 0xFFFF));
  EXPECT_EQ(describe(outcome.refused), "1:[2/7@0][1/9@1] ");
  outcome = store.protect({1}, LevelMask{0, 1}, ProtectStatusItem(0, 7));
  // The request named owner 7, yet the applied item reads 0/0, because an item with state 0
  // carries no owner.
  EXPECT_EQ(describe(outcome.applied), "1:[0/0@0] ");
  EXPECT_EQ(describe(outcome.refused), "1:[1/9@1] ");
}

TEST(RouteStatusStore, OperationsOverRangesListsAndStatusLists) {
  Sram sram;
  FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
  store.setProtect(10, LevelMask{3}, ProtectStatusItem(1, 9));
  store.setProtect(12, LevelMask{4}, ProtectStatusItem(2, 9));

  RouteOperation ranged = operation(1, {}, LevelMask{3, 4});
  ranged.setDestRange(9, 13);
  EXPECT_EQ(describe(store.checkProtect(ranged, 8)), "10:[1/9@3] 12:[2/9@4] ");
  // User 9 owns both items, but only the lock on 12 still blocks this operation of kind 1; the
  // plain protect on 10 does not.
  EXPECT_EQ(describe(store.checkProtect(ranged, 9)), "12:[2/9@4] ");
  // checkRange looks at bounds alone, so it is clear even though two destinations in the range are
  // protected.
  EXPECT_EQ(store.checkRange(ranged), RouteStatus::kClear);

  // Out of range counts as blocked, with an unprotected item. A range from
  // the bus as wide as int allows costs no more than the store holds.
  RouteOperation wide = operation(1, {}, LevelMask{3});
  wide.setDestRange(4094, INT32_MAX);
  // The level 4294967295 is -1 as an unsigned 32-bit value and marks an entry that concerns no
  // level. The range yields one entry at the first destination outside the table, 4096, instead of
  // one for each up to INT32_MAX.
  EXPECT_EQ(describe(store.checkProtect(wide, 8)), "4096:[0/0@4294967295] ");
  EXPECT_EQ(store.checkRange(wide), RouteStatus::kOutOfRange);
  RouteOperation negative = operation(1, {}, LevelMask{3});
  negative.setDestRange(-3, 0);
  EXPECT_EQ(describe(store.checkProtect(negative, 8)), "-3:[0/0@4294967295] ");
  EXPECT_EQ(store.checkRange(negative), RouteStatus::kOutOfRange);

  RouteOperation listed = operation(1, {10, -5, 4096}, LevelMask{3});
  // In a list, each destination out of range gets its own entry, and the result comes out sorted
  // by destination, not in the order given.
  EXPECT_EQ(describe(store.checkProtect(listed, 8)), "-5:[0/0@4294967295] 10:[1/9@3] 4096:[0/0@4294967295] ");
  EXPECT_EQ(store.checkRange(listed), RouteStatus::kOutOfRange);
  EXPECT_EQ(store.checkRange(operation(1, {0, 4095}, LevelMask{3})), RouteStatus::kClear);

  RouteOperation byStatus = operation(1, {}, LevelMask{3});
  // With neither a range nor a list set, the checks take their destinations from the status
  // entries.
  byStatus.status.entries.push_back({10, {1}});
  EXPECT_EQ(describe(store.checkProtect(byStatus, 8)), "10:[1/9@3] ");
  EXPECT_EQ(store.checkRange(byStatus), RouteStatus::kClear);
  byStatus.status.entries.push_back({5000, {1}});
  EXPECT_EQ(store.checkRange(byStatus), RouteStatus::kOutOfRange);

  // setProtects uses the range or the list, never the status list.
  EXPECT_TRUE(store.setProtects(byStatus, ProtectStatusItem(2, 1)));
  // The call returned true without writing anything, so its result does not tell whether a protect
  // was set.
  EXPECT_EQ(describe(store.getProtect(10, 3)), "1/9");
  // setProtects writes the part of the range that lies inside the table and still returns true,
  // whereas setProtect on a single bad destination returns false.
  EXPECT_TRUE(store.setProtects(wide, ProtectStatusItem(2, 1)));
  EXPECT_EQ(describe(store.getProtect(4095, 3)), "2/1");
  EXPECT_EQ(describe(store.getProtect(4093, 3)), "0/0");
  EXPECT_TRUE(store.setProtects(operation(2, {7, 4096, -1}, LevelMask{0, 1}), ProtectStatusItem(1, 1)));
  EXPECT_EQ(describe(store.getProtect(7, 1)), "1/1");
  EXPECT_TRUE(sram.guardsIntact());
}

TEST(RouteStatusStore, StatusAndProtectEntriesCollapseWhenLevelsAgree) {
  Sram sram;
  FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
  store.setSource(1, LevelMask{0, 1, 2}, 17);
  store.setSources(2, LevelMask{0, 1, 2}, {17, -1, 18});
  store.setProtect(1, LevelMask{0, 1, 2}, ProtectStatusItem(1, 4));
  store.setProtect(2, LevelMask{1}, ProtectStatusItem(2, 4));

  RouteOperation stat = operation(5, {}, LevelMask{0, 1, 2});
  // Results are appended to the same operation on each pass. Destinations 4096 and -1 must add no
  // entry at all, not an empty one.
  for (int32_t d : {1, 2, 4096, -1}) {
    store.getStatus(d, stat);
    store.getProtects(d, stat);
  }
  // Destination 1 has source 17 on all three levels and shrinks to one value. Destination 2
  // differs, so it keeps one value per level, in level order.
  EXPECT_EQ(jsonToString(CJSONPtr(stat.status.toJSON())), "[[1,[17]],[2,[17,-1,18]]]");
  // A protected level is written as [state, owner] and an unprotected one as a bare 0. A collapsed
  // entry holds a single item that carries the first level, as the next check shows.
  EXPECT_EQ(jsonToString(CJSONPtr(stat.protects.toJSON())), "[[1,[[1,4]]],[2,[0,[2,4],0]]]");
  EXPECT_EQ(describe(stat.protects), "1:[1/4@0] 2:[0/0@0][2/4@1][0/0@2] ");

  // An operation without levels gets no entries.
  RouteOperation none = operation(5, {}, LevelMask{});
  store.getStatus(1, none);
  store.getProtects(1, none);
  EXPECT_TRUE(none.status.empty() && none.protects.empty());
}

TEST(RouteStatusStore, SourceKeysFollowWritesAndAreRebuiltAtStart) {
  Sram sram;
  // routeKey takes the level first, the reverse of the store's setters, so the arguments are easy
  // to swap unnoticed.
  const auto key = [](uint32_t level, uint32_t destination) { return RouteStatus::routeKey(level, destination); };
  {
    FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
    // A wiped word means source 0, not "no source", so a new store files every route of the table
    // under 0.
    EXPECT_EQ(store.keysOfSource(0).size(), Sram::tableWords());
    store.setSource(12, LevelMask{3, 4}, 77);
    store.setRoute(13, 3, 77, ProtectStatusItem());
    EXPECT_EQ(store.keysOfSource(77), (std::set<uint32_t>{key(3, 12), key(4, 12), key(3, 13)}));
    store.setSource(12, LevelMask{4}, -1);
    EXPECT_EQ(store.keysOfSource(77), (std::set<uint32_t>{key(3, 12), key(3, 13)}));
    // Routes without a source are indexed too, under -1, so a route moves from one set to another
    // and does not drop out of the index.
    EXPECT_EQ(store.keysOfSource(-1), (std::set<uint32_t>{key(4, 12)}));
    EXPECT_FALSE(store.keysOfSource(0).count(key(3, 12)));
  }
  // A restart finds the routes in the words.
  FixedSizeSRAMRouteStatus restarted(sram.words.data(), sram.words.size() * 4);
  // The first store is gone by now and its index with it, so these keys can only come from
  // scanning the words.
  EXPECT_EQ(restarted.keysOfSource(77), (std::set<uint32_t>{key(3, 12), key(3, 13)}));
  EXPECT_EQ(restarted.keysOfSource(-1), (std::set<uint32_t>{key(4, 12)}));
  size_t total = 0;
  restarted.withSourceKeys([&](const RouteStatus::SourceKeys& keys) {
    for (const auto& entry : keys) total += entry.second.size();
  });
  // One key per word in total: a route filed under two sources, or under none, would change the
  // sum.
  EXPECT_EQ(total, Sram::tableWords());
}

TEST(RouteStatusStore, ClearModes) {
  // Mode 0 clears sources, 1 clears protects, 2 clears both and 3 clears neither. Clearing sources
  // reports all 327680 routes although only one had a source other than 0, and it leaves the index
  // empty, unlike a new store over zero words, which files them all under 0.
  const struct {
    int mode;
    int32_t source;
    const char* protect;
    size_t callbacks;
    bool keysEmpty;
  } cases[] = {
      {0, 0, "1/9", 4096u * 80u, true},
      {1, 300, "0/0", 0, false},
      {2, 0, "0/0", 4096u * 80u, true},
      {3, 300, "1/9", 0, false},
  };
  for (const auto& c : cases) {
    Sram sram;
    FixedSizeSRAMRouteStatus store(sram.words.data(), sram.words.size() * 4);
    // Written before the callback is registered, so that this change is not counted among those of
    // clear.
    store.setRoute(4095, 79, 300, ProtectStatusItem(1, 9));
    Recorded recorded;
    store.setCallback(&recorded, Recorded::record);
    store.clear(c.mode);
    EXPECT_EQ(store.getSource(4095, 79), c.source) << c.mode;
    EXPECT_EQ(describe(store.getProtect(4095, 79)), c.protect) << c.mode;
    EXPECT_EQ(recorded.changes.size(), c.callbacks) << c.mode;
    // Starts as false so that the rows expecting an empty index fail if withSourceKeys does not
    // run the function.
    bool empty = false;
    store.withSourceKeys([&](const RouteStatus::SourceKeys& keys) { empty = keys.empty(); });
    EXPECT_EQ(empty, c.keysEmpty) << c.mode;
    EXPECT_TRUE(sram.guardsIntact()) << c.mode;
  }
}

TEST(RouteStatusStore, RefusesABufferThatCannotHoldTheTable) {
  // Room for a 64 by 80 table plus one spare word, which serves as a guard in the last check.
  std::vector<uint32_t> words(64 * 80 + 1);
  // 1 << 21 bytes is more than the 1310720 the full table needs, so the null pointer must be the
  // reason for the throw.
  EXPECT_THROW(FixedSizeSRAMRouteStatus(nullptr, 1 << 21), std::runtime_error);
  EXPECT_THROW(FixedSizeSRAMRouteStatus(words.data(), words.size() * 4), std::runtime_error);
  // The size and dimensions match and the range stays inside the vector, which leaves the address,
  // 2 bytes off a word boundary, as the reason for refusal.
  EXPECT_THROW(FixedSizeSRAMRouteStatus(reinterpret_cast<char*>(words.data()) + 2, 64 * 80 * 4, 64, 80),
               std::runtime_error);
  FixedSizeSRAMRouteStatus small(words.data(), 64 * 80 * 4, 64, 80);
  EXPECT_FALSE(small.setSource(64, LevelMask{0}, 1));
  // This is word 5119, the last of the small table. The refused write to destination 64 would have
  // hit word 5120, the spare one checked next.
  EXPECT_TRUE(small.setSource(63, LevelMask{79}, 1));
  EXPECT_EQ(words.back(), 0u);
}
