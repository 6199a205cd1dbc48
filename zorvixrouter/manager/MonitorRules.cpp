/*
 * Decides what a scanner pass has to do, while the caller carries out the action. The countdown
 * functions share one scheme: a positive value runs down, 0 fires, and -1 is idle.
 */
#include "zorvixrouter/manager/MonitorRules.h"

namespace zorvix::router {

MadiAction madiStep(std::atomic<int>& countdown, int& before) {
  before = countdown.load();
  if (before == -1) return MadiAction::None;
  countdown = before - 1;
  switch (before) {
    case 2: return MadiAction::Enable;
    case 1: return MadiAction::Disable;
    case 0: return MadiAction::EnableAgain;
    default: return MadiAction::None;
  }
}

bool lineSyncStep(std::atomic<int>& countdown) {
  const int value = countdown.load();
  if (value == 0) {
    countdown = -1;
    return true;
  }
  if (value > 0) countdown = value - 1;
  return false;
}

bool SaveCountdown::step() {
  int value = countdown_.load();
  // A failed exchange reloads the value, so the loop continues from what schedule() has just set.
  // After schedule(false), seven passes count 7 down to 0 and the eighth returns true.
  while (value > 0) {
    // A change on the bus thread in between wins: it sets the full delay.
    if (countdown_.compare_exchange_weak(value, value - 1)) return false;
  }
  // Fails if schedule() stepped in, and the save then waits for the new countdown.
  if (value == 0) return countdown_.compare_exchange_strong(value, -1);
  return false;
}

FpgaLoadStep fpgaLoadStep(bool loaded, int64_t marker) {
  FpgaLoadStep step;
  if (loaded) {
    if (marker != kFpgaMarkerOff) step.writeMarker = kFpgaMarkerOff;
    step.failFlag = false;
  } else if (marker == kFpgaMarkerOff) {
    step.writeMarker = kFpgaMarkerOn;
    step.logReboot = true;
  } else if (marker == kFpgaMarkerOn) {
    step.writeMarker = kFpgaMarkerOff;
    step.failFlag = true;
  }
  return step;
}

}  // namespace zorvix::router
