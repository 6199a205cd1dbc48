/*
 * Takes wait in one vector in the order sent, and an answer removes the first that matches its
 * output and levels.
 */
#include "sim/qz/QZTakeTracker.h"

#include "heritaged/protocol/QZPacket.h"

namespace zorvix::sim {

void QZTakeTracker::sent(int out, uint32_t levels) { waiting_.push_back({out, levels}); }

bool QZTakeTracker::answeredBy(const HBus2Packet& packet) {
  if (packet.isGDP() || packet.function() != qz::VIRTUAL_SWITCH_RSP) return false;
  const auto* answer = dynamic_cast<const QZSwitchPacket*>(&packet);
  if (answer == nullptr || answer->contr != panel_) return false;
  for (auto take = waiting_.begin(); take != waiting_.end(); ++take) {
    // One shared level is enough: 0x3 answers a take on 0x1, 0x2 does not.
    if (take->out == answer->out && (take->levels & answer->lvl) != 0) {
      waiting_.erase(take);
      return true;
    }
  }
  return false;
}

}  // namespace zorvix::sim
