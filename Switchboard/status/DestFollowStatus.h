#pragma once
// Destination follows kept in SRAM, so that they survive restarts: word 0
// holds the marker 0xABCD0001, word 1 + d the entry of destination d
// (d = 0 ... 16383). An entry holds the followed destination (the leader) in
// bits 31..18 and 0 below; 0xFFFC0000 means no follow. Only the first
// 65,540 bytes of the buffer are touched.
//
// The store takes no lock: its one user, the route database object, runs on
// the bus thread. Each write is a single 32-bit store.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class DestFollowStatus {
 public:
  static constexpr uint32_t kMarker = 0xABCD0001u;
  static constexpr uint32_t kNoFollow = 0xFFFC0000u;
  static constexpr int32_t kEntries = 16384;
  // The highest leader an entry can carry; the next id is the "none" marker.
  static constexpr int32_t kMaxLeader = kEntries - 2;
  static constexpr size_t kBytesUsed = (1 + kEntries) * sizeof(uint32_t);

  // Leader ids with their followers, in the order of the request.
  struct FollowGroup {
    int32_t leader = 0;
    std::vector<int32_t> followers;
    bool operator==(const FollowGroup& o) const { return leader == o.leader && followers == o.followers; }
  };
  struct FollowRequest {
    std::vector<FollowGroup> groups;
    std::vector<int32_t> clears;  // destinations that stop following
  };

  // std::runtime_error "DestFollowStatus sram_ptr = nullptr" or "... size
  // error" (below kBytesUsed; also for a buffer not 4-byte aligned). Without
  // the marker every entry is reset to no follow (with a warning), the
  // marker written last.
  DestFollowStatus(void* base, size_t lengthBytes);

  // The leader, or -1 for no follow or a destination out of range.
  int32_t getFollow(int32_t destination) const;
  // False, and nothing written, unless 0 <= destination < kEntries and
  // 0 <= leader <= kMaxLeader.
  bool setFollow(int32_t destination, int32_t leader);
  // False for a destination out of range.
  bool clearFollow(int32_t destination);
  // Every entry to no follow; the marker stays.
  void clearAll();
  // Destination -> leader of every entry that holds a follow.
  std::map<int32_t, int32_t> getAllFollows() const;

  // The "destFollow" value of a SET on the route database: an array of
  // {"dest": [ids], "follows": [ids]}. Equal lengths pair dest[i] with
  // follows[i]; no follows clears the dests; one follow leads all dests.
  // Elements of any other shape, or holding an id that is not a whole
  // 32-bit number, are skipped. Null or a non-array gives an empty result.
  static FollowRequest parseFollowRequest(const cJSON* request);

 private:
  uint32_t* entry(int32_t destination) const { return words_ + 1 + destination; }
  static bool inRange(int32_t destination) { return destination >= 0 && destination < kEntries; }

  uint32_t* const words_;
};
