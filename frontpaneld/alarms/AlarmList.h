#pragma once
// The alarms the panel knows, in order of arrival. Bus clients add and
// update them (an alarm ends by being updated inactive); the home screen
// shows the active ones in turn, a new or updated one first; the highest
// active severity and the current blink list set the wave LEDs.
//
// The list is bounded: a new alarm beyond kMaxAlarms takes the place of the
// oldest inactive one, and is refused (logged) while every alarm is active.
// Thread-safe: the bus thread adds while the UI thread reads.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/alarm/TLKAlarm.h"

namespace zorvix::frontpanel {

class AlarmList {
 public:
  static constexpr size_t kMaxAlarms = 256;

  // False when the alarm was refused because the list is full.
  bool addOrUpdate(const TLKAlarm& alarm);
  // The alarm line 1 shows next; "No Alarms" (OID "error.noalarms", not
  // active) when none is active.
  TLKAlarm nextToShow();

  // What the wave LEDs follow.
  struct Colouring {
    int32_t highestSeverity = TLKAlarm::kOk;
    size_t activeCount = 0;
    std::vector<BlinkStep> blink;
  };
  Colouring colouring() const;
  size_t size() const;

 private:
  void recountLocked();

  mutable std::mutex mutex_;
  std::vector<TLKAlarm> alarms_;
  size_t roundRobin_ = 0;
  size_t lastAdded_ = 0;
  bool showNext_ = false;
  int32_t highest_ = TLKAlarm::kOk;
  size_t activeCount_ = 0;
  std::vector<BlinkStep> blink_;
};

}  // namespace zorvix::frontpanel
