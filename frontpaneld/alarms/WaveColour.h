#pragma once
// The wave LEDs' colour from the alarms, one 20 ms step at a time: the
// highest active severity picks the colour; while it is MESSAGE, the current
// blink list steps through its colours for their durations, round and round.
// Colours go to a sink (the engine applies the LED selection there).
// Runs on the UI thread only.
#include <cstdint>
#include <functional>

#include "common/alarm/RgbColour.h"
#include "frontpaneld/UiTimer.h"
#include "frontpaneld/alarms/AlarmList.h"

namespace zorvix::frontpanel {

class DisplayConfiguration;

class WaveColour {
 public:
  using Sink = std::function<void(const RgbColour&)>;

  WaveColour(const DisplayConfiguration& configuration, Sink sink) : configuration_(configuration), sink_(std::move(sink)) {}

  // MESSAGE green, WARNING amber, ERROR red; otherwise the configured wave colour.
  RgbColour severityColour(int32_t severity) const;
  // One step of `elapsedMs`.
  void step(const AlarmList& alarms, int elapsedMs = kStepMs);
  // Shows the colour of the severity in force (after start-up, a return
  // home or a re-initialisation).
  void showSeverityColour() { sink_(severityColour(shownSeverity_)); }
  int32_t shownSeverity() const { return shownSeverity_; }

 private:
  const DisplayConfiguration& configuration_;
  Sink sink_;
  int32_t shownSeverity_ = TLKAlarm::kOk;
  size_t blinkIndex_ = 0;
  UiTimer blinkTimer_;
};

}  // namespace zorvix::frontpanel
