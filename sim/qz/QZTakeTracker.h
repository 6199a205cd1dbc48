#pragma once
// The takes a QZ control program sent from its panel address and still waits
// to see answered. heritaged passes every client whatever its link carries
// (route changes of other controllers, units' status reports), so the next
// frame that arrives is not the answer: a take is answered only by a
// VIRTUAL_SWITCH_RSP to this panel (its `contr`) for the take's output on one
// of the take's levels, done or refused.
//
// Not thread-safe: the caller guards it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "heritaged/protocol/HBus2Packet.h"

namespace zorvix::sim {

class QZTakeTracker {
 public:
  explicit QZTakeTracker(uint8_t panel) : panel_(panel) {}

  // A take of output `out` on the levels of bitmap `levels` was sent.
  void sent(int out, uint32_t levels);
  // Whether `packet` answers a take still waiting; the oldest such take
  // then waits no more.
  bool answeredBy(const HBus2Packet& packet);
  // The takes sent and not answered yet.
  size_t waiting() const { return waiting_.size(); }

 private:
  struct Take {
    int out;
    uint32_t levels;
  };
  uint8_t panel_;
  std::vector<Take> waiting_;
};

}  // namespace zorvix::sim
