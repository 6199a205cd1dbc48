#pragma once
// Where a board word lives: link lane, device (4 bits), block (12 bits) and
// register address (16 bits), as a transfer's command word names it.
#include <cstdint>

namespace zorvix::sim {

struct WordAddress {
  uint32_t lane = 0;
  uint32_t device = 0;
  uint32_t block = 0;
  uint32_t address = 0;

  static constexpr uint32_t kLanes = 22;
  bool valid() const { return lane < kLanes && device < 16 && block < 4096 && address < 65536; }
  // A dense key of the valid addresses (37 bits).
  uint64_t key() const {
    return uint64_t(lane) << 32 | uint64_t(device) << 28 | uint64_t(block) << 16 | address;
  }
  bool operator==(const WordAddress& o) const { return key() == o.key(); }
};

}  // namespace zorvix::sim
