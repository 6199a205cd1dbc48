/*
 * Tests the destination follow store on a plain vector in place of the SRAM, and the parser for
 * follow requests. Partition supplies the words with a guard area behind them, so tests can look
 * at raw words as well as at what the store returns. The store tests cover first start and
 * restart, the entry layout, refused ids and refused partitions. The parser test turns each result
 * into a short text and compares it with a table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Switchboard/status/DestFollowStatus.h"
#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;

namespace {

constexpr uint32_t kGuard = 0x5A5A5A5Au;
// One marker word, then one entry per destination: destination d lives at word 1 + d, so 16383 is
// at word 16384.
constexpr size_t kUsedWords = DestFollowStatus::kBytesUsed / 4;

// The used words followed by guard words that no operation may touch.
struct Partition {
  // The fill reaches the guard words too, so they are set afterwards. The default of zero stands
  // for a wiped SRAM.
  explicit Partition(uint32_t fill = 0) : words(kUsedWords + 256, fill) {
    for (size_t i = kUsedWords; i < words.size(); ++i) words[i] = kGuard;
  }
  bool guardsIntact() const {
    for (size_t i = kUsedWords; i < words.size(); ++i) {
      if (words[i] != kGuard) return false;
    }
    return true;
  }
  std::vector<uint32_t> words;
};

// "leader<-followers ... | clear ids", e.g. "9<-1,2 | clear 4,5".
std::string describe(const DestFollowStatus::FollowRequest& request) {
  auto join = [](const std::vector<int32_t>& ids) {
    std::string text;
    for (int32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
  };
  std::string text;
  // Each group ends with a space, so a request without groups or clears gives "| clear " with its
  // trailing space.
  for (const auto& group : request.groups) text += std::to_string(group.leader) + "<-" + join(group.followers) + " ";
  return text + "| clear " + join(request.clears);
}

}  // namespace

TEST(DestFollowStore, AWipedPartitionIsInitialisedOnceToNoFollow) {
  Partition partition;
  {
    // The capture lives only in this block, so the restart below is judged by a fresh log.
    LogCapture log;
    DestFollowStatus store(partition.words.data(), partition.words.size() * 4);
    EXPECT_TRUE(log.contains("DestFollowStatus SRAM unititialized. Initializing all to no-follow"));
    // A zero entry would otherwise read as following destination 0.
    for (int32_t d : {0, 1, 16383}) EXPECT_EQ(store.getFollow(d), -1) << d;
    EXPECT_TRUE(store.getAllFollows().empty());
    EXPECT_EQ(partition.words[0], DestFollowStatus::kMarker);
    EXPECT_EQ(partition.words[1], DestFollowStatus::kNoFollow);
    EXPECT_EQ(partition.words[16384], DestFollowStatus::kNoFollow);
    // Left in the words on purpose: the second store must find it, and the wrong marker must later
    // wipe it.
    EXPECT_TRUE(store.setFollow(5, 12));
  }
  // A later start keeps what it finds behind the marker.
  LogCapture log;
  DestFollowStatus again(partition.words.data(), partition.words.size() * 4);
  EXPECT_FALSE(log.contains("unititialized"));
  EXPECT_EQ(again.getFollow(5), 12);
  EXPECT_TRUE(partition.guardsIntact());

  // Anything but the exact marker counts as uninitialised.
  partition.words[0] = DestFollowStatus::kMarker + 1;
  DestFollowStatus wrongMarker(partition.words.data(), partition.words.size() * 4);
  // The follow 5 to 12 was still in the words, so -1 shows that the whole table was reset and not
  // just the marker.
  EXPECT_EQ(wrongMarker.getFollow(5), -1);
  EXPECT_EQ(partition.words[0], DestFollowStatus::kMarker);
}

TEST(DestFollowStore, SetGetClearFollows) {
  Partition partition;
  DestFollowStatus store(partition.words.data(), partition.words.size() * 4);
  ASSERT_TRUE(store.setFollow(5, 12));
  // The leader sits in the bits from 18 up: 12 << 18 is 0x00300000.
  EXPECT_EQ(partition.words[1 + 5], 0x00300000u);
  EXPECT_EQ(store.getFollow(5), 12);
  ASSERT_TRUE(store.clearFollow(5));
  EXPECT_EQ(partition.words[1 + 5], DestFollowStatus::kNoFollow);
  EXPECT_EQ(store.getFollow(5), -1);

  // Destination 0 following itself is a real entry and must stay distinct from no follow. The next
  // line takes the last follower with 16382, the highest leader that can be stored.
  ASSERT_TRUE(store.setFollow(0, 0));
  ASSERT_TRUE(store.setFollow(16383, 16382));
  ASSERT_TRUE(store.setFollow(7, 3));
  EXPECT_EQ(store.getAllFollows(), (std::map<int32_t, int32_t>{{0, 0}, {7, 3}, {16383, 16382}}));
  store.clearAll();
  EXPECT_TRUE(store.getAllFollows().empty());
  // Clearing must spare the marker, or the next start would count the table as uninitialised.
  EXPECT_EQ(partition.words[0], DestFollowStatus::kMarker);
  EXPECT_TRUE(partition.guardsIntact());
}

// Ids outside the table, negative ones (-1 would be the marker, -2 a word
// below the partition) and the leader that would read back as "no follow".
TEST(DestFollowStore, RefusesIdsOutsideTheTable) {
  Partition partition;
  DestFollowStatus store(partition.words.data(), partition.words.size() * 4);
  // A copy of all words, guards included, so one comparison after the refused calls shows that
  // none of them wrote anywhere.
  const std::vector<uint32_t> before = partition.words;
  const struct {
    const char* name;
    std::function<bool()> write;
  } refused[] = {
      {"setFollow(16384, 1)", [&] { return store.setFollow(16384, 1); }},
      {"setFollow(1, 16384)", [&] { return store.setFollow(1, 16384); }},
      {"setFollow(1, 16383)", [&] { return store.setFollow(1, 16383); }},
      {"setFollow(-1, 3)", [&] { return store.setFollow(-1, 3); }},
      {"setFollow(-2, 3)", [&] { return store.setFollow(-2, 3); }},
      {"setFollow(3, -1)", [&] { return store.setFollow(3, -1); }},
      {"clearFollow(-1)", [&] { return store.clearFollow(-1); }},
      {"clearFollow(16384)", [&] { return store.clearFollow(16384); }},
  };
  for (const auto& c : refused) EXPECT_FALSE(c.write()) << c.name;
  EXPECT_EQ(partition.words, before);
  // Reading outside the table gives the same -1 as a destination without a follow.
  EXPECT_EQ(store.getFollow(-1), -1);
  EXPECT_EQ(store.getFollow(16384), -1);
}

TEST(DestFollowStore, RefusesAPartitionTooSmall) {
  Partition partition;
  // The null case has an ample length, so only the pointer can cause its refusal. The length 65539
  // is one byte short of the 16385 words needed, 16385 * 4 = 65540.
  const struct {
    void* base;
    size_t length;
    const char* message;
  } cases[] = {
      {nullptr, 1 << 21, "DestFollowStatus sram_ptr = nullptr"},
      {partition.words.data(), 65539, "DestFollowStatus sram_ptr size error"},
      {partition.words.data(), 0, "DestFollowStatus sram_ptr size error"},
  };
  for (const auto& c : cases) {
    try {
      DestFollowStatus store(c.base, c.length);
      // Reached only when the constructor did not throw; another exception type would escape the
      // catch and fail the test as well.
      ADD_FAILURE() << "no error for " << c.length;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(partition.words[0], 0u);  // nothing initialised on refusal
  EXPECT_NO_THROW(DestFollowStatus(partition.words.data(), 65540));
}

// The table pins the pairing rules: a single leader takes all followers, equal counts pair up by
// position, and an empty "follows" clears the destinations. Other counts, such as three
// destinations with two leaders, drop the element. One bad id also drops its whole element, so
// [1,true] does not even clear 1.
TEST(DestFollowStore, ParseFollowRequest) {
  const struct {
    const char* json;
    const char* parsed;
  } cases[] = {
      {R"([{"dest":[1,2,3],"follows":[9]}])", "9<-1,2,3 | clear "},
      {R"([{"dest":[1,2],"follows":[7,8]}])", "7<-1 8<-2 | clear "},
      {R"([{"dest":[4,5],"follows":[]}])", "| clear 4,5"},
      {R"([{"dest":[1,2,3],"follows":[7,8]}])", "| clear "},
      {R"([{"dest":[],"follows":[7]}])", "| clear "},
      {R"([{"dest":[],"follows":[]}])", "| clear "},
      // Groups and clears keep the order of the request.
      {R"([{"dest":[6],"follows":[]},{"dest":[1],"follows":[2]},{"dest":[3,4],"follows":[5]}])",
       "2<-1 5<-3,4 | clear 6"},
      // Malformed elements are skipped, the others still count.
      {R"([{"dest":5,"follows":[7]},{"dest":[1],"follows":[2]}])", "2<-1 | clear "},
      {R"([{"dest":[1]},{"follows":[2]},[1,2],7,null,{"dest":[8],"follows":[9]}])", "9<-8 | clear "},
      {R"([{"dest":["1"],"follows":[2]},{"dest":[1],"follows":[2.5]},{"dest":[1],"follows":[1e12]}])",
       "| clear "},
      {R"([{"dest":[1,true],"follows":[]},{"dest":[{}],"follows":[3]}])", "| clear "},
      // Negative ids are read; the store refuses them when applied.
      {R"([{"dest":[-1],"follows":[-2]}])", "-2<--1 | clear "},
      {"null", "| clear "},
      {R"({"dest":[1],"follows":[2]})", "| clear "},
      {"[]", "| clear "},
  };
  for (const auto& c : cases) {
    CJSONPtr json(cJSON_Parse(c.json));
    // Each text must be valid JSON, or the case would only test the null input. The text "null"
    // passes, since cJSON returns an item for it.
    ASSERT_TRUE(json) << c.json;
    EXPECT_EQ(describe(DestFollowStatus::parseFollowRequest(json.get())), c.parsed) << c.json;
  }
  // A null pointer is what cJSON_Parse gives for broken text; it must yield an empty request.
  EXPECT_EQ(describe(DestFollowStatus::parseFollowRequest(nullptr)), "| clear ");
}
