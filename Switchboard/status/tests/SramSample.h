#pragma once
// What the SRAM sharing tests write in one process and read in another.
#include <cstdint>
#include <string>

#include "Switchboard/status/DestFollowStatus.h"
#include "Switchboard/status/RouteStatus.h"

namespace statustest {

inline void writeSample(RouteStatus& routes, DestFollowStatus& follows) {
  routes.setRoute(12, 3, 77, ProtectStatusItem(2, 9));
  routes.setSource(100, LevelMask{0, 79}, 16382);
  follows.setFollow(5, 12);
  follows.setFollow(16383, 4095);
}

inline std::string describeSample(const RouteStatus& routes, const DestFollowStatus& follows) {
  const ProtectStatusItem item = routes.getProtect(12, 3);
  return "route 12.3 source=" + std::to_string(routes.getSource(12, 3)) + " protect=" + std::to_string(item.state) +
         "/" + std::to_string(item.owner) + "; route 100.79 source=" + std::to_string(routes.getSource(100, 79)) +
         "; follow 5=" + std::to_string(follows.getFollow(5)) + " 16383=" + std::to_string(follows.getFollow(16383)) +
         "; keys of 77=" + std::to_string(routes.keysOfSource(77).size());
}

constexpr const char* kSampleText =
    "route 12.3 source=77 protect=2/9; route 100.79 source=16382; follow 5=12 16383=4095; keys of 77=1";

// The burst block: round r gives every word of destinations 0-63 source
// r % 16000 and protect (1 + r % 2, r % 65536), then every follow of
// destinations 0-63 the leader r % 4096.
constexpr int kBurstDestinations = 64;
inline int32_t burstSource(uint32_t round) { return static_cast<int32_t>(round % 16000); }
inline ProtectStatusItem burstItem(uint32_t round) {
  return ProtectStatusItem(1 + static_cast<int32_t>(round % 2), round % 65536);
}
inline int32_t burstLeader(uint32_t round) { return static_cast<int32_t>(round % 4096); }

}  // namespace statustest
