/*
 * One mutex guards the alarms, the two cursors into them and the totals derived from them.
 * addOrUpdate() changes the list, marks the alarm to be shown out of turn and recomputes the
 * totals before it unlocks. nextToShow() then honours that mark once and otherwise goes round the
 * active alarms, while colouring() hands out the totals as one consistent copy.
 */
#include "frontpaneld/alarms/AlarmList.h"

#include <algorithm>

#include "platform/Log.h"

namespace zorvix::frontpanel {

bool AlarmList::addOrUpdate(const TLKAlarm& alarm) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto same = std::find_if(alarms_.begin(), alarms_.end(), [&](const TLKAlarm& a) { return a.oid() == alarm.oid(); });
  if (same != alarms_.end()) {
    same->setOid(alarm.oid());
    same->setSeverity(alarm.severity());
    same->setMessage(alarm.message());
    same->setActive(alarm.active());
    lastAdded_ = static_cast<size_t>(same - alarms_.begin());
  } else {
    if (alarms_.size() >= kMaxAlarms) {
      // New alarms go to the back, so the first inactive one from the front is the oldest.
      auto oldest = std::find_if(alarms_.begin(), alarms_.end(), [](const TLKAlarm& a) { return !a.active(); });
      if (oldest == alarms_.end()) {
        zlog(LOG_WARNING, "Alarm %s refused: %zu alarms are all active\n", alarm.oid().toString().c_str(), alarms_.size());
        return false;
      }
      const size_t removed = static_cast<size_t>(oldest - alarms_.begin());
      alarms_.erase(oldest);
      // Erasing shifts later alarms down by one. With roundRobin_ 5 and index 2 removed, the next
      // alarm in turn is now at 4. lastAdded_ needs no such shift, since it is set again below.
      if (roundRobin_ > removed) --roundRobin_;
    }
    alarms_.push_back(alarm);
    lastAdded_ = alarms_.size() - 1;
  }
  showNext_ = true;
  recountLocked();
  if (highest_ != TLKAlarm::kMessage) {
    blink_.clear();
  } else if (alarm.severity() == TLKAlarm::kMessage) {
    blink_ = alarm.blink();  // as received, even where the stored alarm keeps its own list
  }
  return true;
}

// The caller holds mutex_; locking here again would deadlock.
void AlarmList::recountLocked() {
  highest_ = TLKAlarm::kOk;
  activeCount_ = 0;
  for (const TLKAlarm& a : alarms_) {
    if (!a.active()) continue;
    ++activeCount_;
    highest_ = std::max(highest_, a.severity());
  }
}

TLKAlarm AlarmList::nextToShow() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!alarms_.empty()) {
    if (showNext_) {
      showNext_ = false;
      // An alarm that was just updated to inactive uses up the mark without being shown, and the
      // normal turn follows.
      if (lastAdded_ < alarms_.size() && alarms_[lastAdded_].active()) {
        roundRobin_ = lastAdded_ + 1;
        return alarms_[lastAdded_];
      }
    }
    // One full round at most, so a list of inactive alarms ends in the "No Alarms" answer.
    for (size_t visited = 0; visited < alarms_.size(); ++visited) {
      if (roundRobin_ >= alarms_.size()) roundRobin_ = 0;
      const TLKAlarm& a = alarms_[roundRobin_++];
      if (a.active()) return a;
    }
  }
  return TLKAlarm(QLPOID("error", "noalarms"), TLKAlarm::kOk, "No Alarms", false);
}

AlarmList::Colouring AlarmList::colouring() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Colouring{highest_, activeCount_, blink_};
}

size_t AlarmList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alarms_.size();
}

}  // namespace zorvix::frontpanel
