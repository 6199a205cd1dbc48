/*
 * Turns the routing changes of a take into queued mutes and unmutes, with pending_ keyed by cable
 * driver and muted_ by output. A later request for the same driver replaces the earlier one.
 * Clearing the queue leaves muted_ alone, so a later take still knows which outputs need an
 * unmute.
 */
#include "zorvixrouter/boards/CableDriverQueue.h"

#include <cstdio>

namespace zorvix::boards {

void CableDriverQueue::request(int hardwareSlot, int input, int output, int cableDriverWord,
                               bool isMultiviewerOutput, const std::string& portName) {
  // Only the low byte counts: 0x0105 means driver 5.
  const int cd = cableDriverWord & 0xFF;
  if (cd >= kDrivers) return;
  if (input == kDisconnect) {
    if (isMultiviewerOutput) {
      // A multiviewer head keeps driving its output: never mute it.
      pending_[cd] = 0;
      muted_[output] = 0;
      std::printf("CD MUTE: %s output is an MV - IGNORE MUTE\n", portName.c_str());
      return;
    }
    pending_[cd] = 1;
    muted_[output] = 1;
    std::printf("CD MUTE: %s output %d slot %d port %d)\n", portName.c_str(), output, hardwareSlot, cd);
    return;
  }
  // A source change on an output that is not muted queues nothing.
  if (!isMuted(output)) return;
  pending_[cd] = 0;
  muted_[output] = 0;
  std::printf("CD UNMUTE: %s output %d slot %d port %d\n", portName.c_str(), output, hardwareSlot, cd);
}

bool CableDriverQueue::isMuted(int output) const {
  const auto it = muted_.find(output);
  return it != muted_.end() && it->second == 1;
}

}  // namespace zorvix::boards
