/*
 * Keeps a board's stream alarms in one list, where a record lasts only while its reports go on. A
 * report renews the time of an equal record or is appended as a new one; expire later drops those
 * not renewed in time and hands back their ids. Renewal and expiry read the same replaceable
 * clock, so ages stay comparable. worstFor picks the one alarm to show for an id.
 */
#include "zorvixrouter/boards/IPAlarm.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "zorvixrouter/boards/LogTagged.h"

namespace zorvix::boards {

int64_t wallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int alarmSeverityRank(const std::string& severity) {
  if (severity == "error") return 100;
  if (severity == "critical") return 50;
  if (severity == "warning") return 10;
  return 5;
}

IPAlarm::IPAlarm(std::string level, std::string description, std::string severity, int rank, std::string id,
                 std::string type, int64_t time)
    : level_(std::move(level)),
      description_(std::move(description)),
      severity_(std::move(severity)),
      rank_(rank),
      id_(std::move(id)),
      type_(std::move(type)),
      time_(time) {}

IPAlarm::IPAlarm(IPAlarm&& other) noexcept
    : level_(std::move(other.level_)),
      description_(std::move(other.description_)),
      severity_(std::move(other.severity_)),
      rank_(other.rank_),
      id_(std::move(other.id_)),
      type_(std::move(other.type_)),
      time_(other.time_) {
  // The rank and time were merely copied, and moved-from strings hold unspecified text, so the
  // source has to be reset explicitly.
  other.clear();
}

IPAlarm& IPAlarm::operator=(IPAlarm&& other) noexcept {
  // Without this test a self-move would end in clear() and lose the record.
  if (this != &other) {
    level_ = std::move(other.level_);
    description_ = std::move(other.description_);
    severity_ = std::move(other.severity_);
    rank_ = other.rank_;
    id_ = std::move(other.id_);
    type_ = std::move(other.type_);
    time_ = other.time_;
    other.clear();
  }
  return *this;
}

void IPAlarm::clear() {
  level_.clear();
  description_.clear();
  severity_.clear();
  rank_ = kEmptyRank;
  id_.clear();
  type_.clear();
  time_ = 0;
}

bool IPAlarm::isEqual(const IPAlarm& other) const {
  return rank_ == other.rank_ && id_ == other.id_ && severity_ == other.severity_ && type_ == other.type_ &&
         description_ == other.description_;
}

std::string IPAlarm::toText() const {
  return "AlarmId: " + id_ + " | severity: " + severity_ + " | description: " + description_ +
         " | time: " + std::to_string(time_) + "\n";
}

void AlarmManager::addOrRefresh(const IPAlarm& alarm) {
  for (IPAlarm& listed : records_) {
    if (listed.isEqual(alarm)) {
      // A renewed record takes the list's own clock, not the report's time; an appended one keeps
      // the time it came with.
      listed.setTime(now());
      return;
    }
  }
  records_.push_back(alarm);
}

void AlarmManager::removeFor(const std::string& id) {
  records_.erase(std::remove_if(records_.begin(), records_.end(),
                                [&id](const IPAlarm& alarm) { return alarm.id() == id; }),
                 records_.end());
}

void AlarmManager::worstFor(const std::string& id, IPAlarm& out) const {
  const IPAlarm* worst = nullptr;
  for (const IPAlarm& alarm : records_) {
    if (alarm.id() != id) continue;
    // The rank is worked out from the severity text, not taken from rank(). Warning, error, error
    // gives 10, 100, 100, so the second error wins.
    if (!worst || alarmSeverityRank(alarm.severity()) >= alarmSeverityRank(worst->severity())) worst = &alarm;
  }
  if (worst) out = *worst;
}

void AlarmManager::expire(int64_t maximumAge, std::vector<std::string>& removedIds) {
  // The clock is read once so that every record is judged at the same moment. With a limit of 30
  // at time 100, a record of time 70 stays and one of 69 goes.
  const int64_t at = now();
  auto kept = records_.begin();
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (at - it->time() > maximumAge) {
      logTagged("AlarmManager removing alarms: ", "%s", it->toText().c_str());
      // An id is added once for each removed record, so it can appear several times.
      removedIds.push_back(it->id());
      continue;
    }
    // Survivors slide down over the removed slots in their old order. What lies from `kept` on
    // afterwards is removed or emptied and can be erased.
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  records_.erase(kept, records_.end());
  logTagged("AlarmManager ACTIVE ALARMS ", "count=%d \n", static_cast<int>(records_.size()));
}

}  // namespace zorvix::boards
