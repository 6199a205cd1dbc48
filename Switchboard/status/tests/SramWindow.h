#pragma once
// The SRAM as the stores' tests and their probe program see it: the
// simulated frame's /dev/uio1 mapped through the window seam (MAP_SHARED, so
// every process that maps it shares the words), route status in its lower
// half, destination follows in its upper one.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "platform/UioWindow.h"

namespace statustest {

constexpr int kSramDevice = 1;
constexpr size_t kRouteStatusOffset = 0;
constexpr size_t kDestFollowOffset = 0x200000;
constexpr size_t kPartitionBytes = 0x200000;

// Maps /dev/uio1 under the path root; throws with the window's error.
inline void openSram(zorvix::UioWindow& window) {
  if (!window.open(kSramDevice)) throw std::runtime_error("cannot map the SRAM: " + window.error());
  if (window.size() < kDestFollowOffset + kPartitionBytes) throw std::runtime_error("the SRAM window is too small");
}

inline void* routeStatusWords(const zorvix::UioWindow& window) {
  return static_cast<uint8_t*>(window.data()) + kRouteStatusOffset;
}
inline void* destFollowWords(const zorvix::UioWindow& window) {
  return static_cast<uint8_t*>(window.data()) + kDestFollowOffset;
}

}  // namespace statustest
