// The "destFollow" value of a SET on the route database, as it comes from the
// bus: parsed, then applied to a follow store whose partition is followed by
// guard words that must stay untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Switchboard/status/DestFollowStatus.h"
#include "common/util/Utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr json(cJSON_Parse(text.c_str()));
  const DestFollowStatus::FollowRequest request = DestFollowStatus::parseFollowRequest(json.get());

  constexpr size_t kUsed = DestFollowStatus::kBytesUsed / 4;
  constexpr uint32_t kGuard = 0x5A5A5A5Au;
  static std::vector<uint32_t> words(kUsed + 16);
  for (size_t i = kUsed; i < words.size(); ++i) words[i] = kGuard;
  DestFollowStatus store(words.data(), kUsed * 4);
  store.clearAll();

  for (const auto& group : request.groups) {
    for (int32_t follower : group.followers) {
      const bool stored = store.setFollow(follower, group.leader);
      if (stored && store.getFollow(follower) != group.leader) std::abort();
    }
  }
  for (int32_t destination : request.clears) {
    if (store.clearFollow(destination) && store.getFollow(destination) != -1) std::abort();
  }
  for (const auto& entry : store.getAllFollows()) {
    if (store.getFollow(entry.first) != entry.second) std::abort();
  }
  if (words[0] != DestFollowStatus::kMarker) std::abort();
  for (size_t i = kUsed; i < words.size(); ++i) {
    if (words[i] != kGuard) std::abort();
  }
  return 0;
}
