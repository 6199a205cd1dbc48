/*
 * Each step compares the highest severity with the one last shown and sends a colour to the sink
 * only when the severity changes or a blink time runs out.
 */
#include "frontpaneld/alarms/WaveColour.h"

#include "frontpaneld/DisplayConfiguration.h"

namespace zorvix::frontpanel {

RgbColour WaveColour::severityColour(int32_t severity) const {
  switch (severity) {
    case TLKAlarm::kMessage: return {0, 255, 0};
    case TLKAlarm::kWarning: return {255, 200, 0};
    case TLKAlarm::kError: return {255, 0, 0};
    default: return configuration_.waveColour();
  }
}

void WaveColour::step(const AlarmList& alarms, int elapsedMs) {
  const AlarmList::Colouring now = alarms.colouring();
  if (now.highestSeverity != shownSeverity_) {
    shownSeverity_ = now.highestSeverity;
    if (shownSeverity_ == TLKAlarm::kMessage && !now.blink.empty()) {
      blinkIndex_ = 0;
      blinkTimer_.start(now.blink[0].durationMs);
      sink_(now.blink[0].colour);
    } else {
      sink_(severityColour(shownSeverity_));
    }
  }
  if (shownSeverity_ != TLKAlarm::kMessage || !blinkTimer_.tick(elapsedMs)) return;
  if (now.blink.empty()) {
    sink_(severityColour(TLKAlarm::kMessage));
    return;
  }
  // The list may have been replaced by a shorter one since the last step: index 4 with two entries
  // left goes back to 0, never past the end.
  blinkIndex_ = blinkIndex_ + 1 < now.blink.size() ? blinkIndex_ + 1 : 0;
  blinkTimer_.start(now.blink[blinkIndex_].durationMs);
  sink_(now.blink[blinkIndex_].colour);
}

}  // namespace zorvix::frontpanel
