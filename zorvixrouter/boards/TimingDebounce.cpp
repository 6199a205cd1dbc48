/*
 * Classifies each timing reading by its distance from the last stored one, using two counters kept
 * between calls.
 */
#include "zorvixrouter/boards/TimingDebounce.h"

#include <cstdlib>

namespace zorvix::boards {

TimingDebounce::State TimingDebounce::update(int value) {
  if (!started_) {
    started_ = true;
    last_ = value;
    return kSettled;
  }
  const long long distance = std::llabs(static_cast<long long>(value) - last_);
  if (distance > 10) {
    last_ = value;
    stableCount_ = 0;
    // One or two steady readings do not clear this count; the third does.
    if (changeCount_ < 3) ++changeCount_;
    return changeCount_ >= 3 ? kJumping : kUnsettled;
  }
  if (++stableCount_ >= 3) {
    stableCount_ = 0;
    changeCount_ = 0;
    return kSettled;
  }
  return kSettling;
}

}  // namespace zorvix::boards
