/*
 * Reads and writes destination follows as 32-bit words in a buffer that the caller provides and
 * must keep alive. The constructor checks the buffer before reading it, then keeps the entries if
 * the marker is there and resets them if not. The accessors check the range and then load or store
 * one word. Parsing a request touches no words and checks no ranges; setFollow and clearFollow
 * refuse bad ids later.
 */
#include "Switchboard/status/DestFollowStatus.h"

#include <stdexcept>

#include "Switchboard/status/SramWord.h"
#include "common/router/JsonReaders.h"
#include "platform/Log.h"

namespace {

// The leader takes the top 14 bits: leader 9 is stored as 9 << 18, or 0x00240000.
constexpr uint32_t kLeaderShift = 18;

uint32_t* checkedWords(void* base, size_t lengthBytes) {
  if (base == nullptr) throw std::runtime_error("DestFollowStatus sram_ptr = nullptr");
  if (lengthBytes < DestFollowStatus::kBytesUsed || reinterpret_cast<uintptr_t>(base) % alignof(uint32_t) != 0) {
    throw std::runtime_error("DestFollowStatus sram_ptr size error");
  }
  return static_cast<uint32_t*>(base);
}

// Every element a whole 32-bit number; cJSON would read anything else as 0
// or a saturated value and follow a destination nobody named.
bool readIds(const cJSON* array, std::vector<int32_t>& ids) {
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) {
    int32_t id = 0;
    if (!routerjson::readInt32(item, id)) return false;
    ids.push_back(id);
  }
  return true;
}

}  // namespace

DestFollowStatus::DestFollowStatus(void* base, size_t lengthBytes) : words_(checkedWords(base, lengthBytes)) {
  if (sramword::load(words_) == kMarker) return;
  zorvix::zlog(LOG_WARNING, "DestFollowStatus SRAM unititialized. Initializing all to no-follow");
  clearAll();
  // Last, so that a start cut short here initialises again next time.
  sramword::store(words_, kMarker);
}

int32_t DestFollowStatus::getFollow(int32_t destination) const {
  if (!inRange(destination)) return -1;
  const uint32_t value = sramword::load(entry(destination));
  // kNoFollow has all 14 leader bits set, so any word from there up means no follow, whatever its
  // low bits hold.
  return value >= kNoFollow ? -1 : static_cast<int32_t>(value >> kLeaderShift);
}

bool DestFollowStatus::setFollow(int32_t destination, int32_t leader) {
  // Leader 16383 is refused because, shifted, it would be exactly kNoFollow and read back as no
  // follow.
  if (!inRange(destination) || leader < 0 || leader > kMaxLeader) return false;
  sramword::store(entry(destination), static_cast<uint32_t>(leader) << kLeaderShift);
  return true;
}

bool DestFollowStatus::clearFollow(int32_t destination) {
  if (!inRange(destination)) return false;
  sramword::store(entry(destination), kNoFollow);
  return true;
}

void DestFollowStatus::clearAll() {
  for (int32_t d = 0; d < kEntries; ++d) sramword::store(entry(d), kNoFollow);
}

std::map<int32_t, int32_t> DestFollowStatus::getAllFollows() const {
  std::map<int32_t, int32_t> follows;
  for (int32_t d = 0; d < kEntries; ++d) {
    const uint32_t value = sramword::load(entry(d));
    if (value < kNoFollow) follows[d] = static_cast<int32_t>(value >> kLeaderShift);
  }
  return follows;
}

DestFollowStatus::FollowRequest DestFollowStatus::parseFollowRequest(const cJSON* request) {
  FollowRequest parsed;
  if (!cJSON_IsArray(request)) return parsed;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, request) {
    const cJSON* destList = routerjson::arrayMember(element, "dest");
    const cJSON* followList = routerjson::arrayMember(element, "follows");
    if (!cJSON_IsObject(element) || destList == nullptr || followList == nullptr) continue;
    std::vector<int32_t> dests;
    std::vector<int32_t> follows;
    // One bad id drops the whole element, since leaving out just that id would shift the pairing.
    if (!readIds(destList, dests) || !readIds(followList, follows)) continue;
    if (dests.empty()) continue;
    // One destination with one follow also lands here. Two and two, such as [1,2] with [5,6], give
    // two groups; three with two match no branch and add nothing.
    if (dests.size() == follows.size()) {
      for (size_t i = 0; i < dests.size(); ++i) parsed.groups.push_back(FollowGroup{follows[i], {dests[i]}});
    } else if (follows.empty()) {
      parsed.clears.insert(parsed.clears.end(), dests.begin(), dests.end());
    } else if (follows.size() == 1) {
      parsed.groups.push_back(FollowGroup{follows.front(), dests});
    }
  }
  return parsed;
}
