#pragma once
// Stream alarms that an IP board's processors report, and the board's list
// of them. A reported alarm is refreshed on every report and expires once it
// has not been reported for longer than the board's limit (30 s); a stream
// shows the worst alarm of its session. Times are whole seconds from the
// list's clock, which tests replace.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorvix::boards {

// Seconds since the epoch.
int64_t wallClockSeconds();

// "error" 100, "critical" 50, "warning" 10, anything else 5 (an error ranks
// above a critical alarm on these processors).
int alarmSeverityRank(const std::string& severity);

class IPAlarm {
 public:
  static constexpr int kEmptyRank = 5;
  static constexpr const char* kStreamType = "ipStream";  // a reported alarm
  static constexpr const char* kClearedType = "nill";      // a stream without one

  // The empty record: empty texts, rank 5, time 0.
  IPAlarm() = default;
  IPAlarm(std::string level, std::string description, std::string severity, int rank, std::string id,
          std::string type, int64_t time = wallClockSeconds());
  IPAlarm(const IPAlarm&) = default;
  IPAlarm& operator=(const IPAlarm&) = default;
  // Moving leaves the source empty.
  IPAlarm(IPAlarm&& other) noexcept;
  IPAlarm& operator=(IPAlarm&& other) noexcept;

  // Back to the empty record.
  void clear();
  // Rank, id, severity, type and description; level and time are not compared.
  bool isEqual(const IPAlarm& other) const;
  // "AlarmId: <id> | severity: <s> | description: <d> | time: <t>\n".
  std::string toText() const;

  const std::string& level() const { return level_; }
  const std::string& description() const { return description_; }
  const std::string& severity() const { return severity_; }
  int rank() const { return rank_; }
  const std::string& id() const { return id_; }
  const std::string& type() const { return type_; }
  int64_t time() const { return time_; }
  void setType(const std::string& type) { type_ = type; }
  void setTime(int64_t time) { time_ = time; }

 private:
  std::string level_;
  std::string description_;
  std::string severity_;
  int rank_ = kEmptyRank;
  std::string id_;
  std::string type_;
  int64_t time_ = 0;
};

// The alarms of one board in the order they were reported. Not locked: the
// board serialises its users.
class AlarmManager {
 public:
  using Clock = std::function<int64_t()>;
  explicit AlarmManager(Clock clock = wallClockSeconds) : clock_(std::move(clock)) {}

  int64_t now() const { return clock_(); }
  // An equal record (IPAlarm::isEqual) already listed only has its time
  // renewed; otherwise a copy is appended.
  void addOrRefresh(const IPAlarm& alarm);
  // Removes every record of the id, keeping the others in order.
  void removeFor(const std::string& id);
  // The worst record of the id into `out`: the first, replaced by every
  // later one whose severity ranks at least as high (the last of equals
  // wins). `out` is untouched when the id has no record.
  void worstFor(const std::string& id, IPAlarm& out) const;
  // Removes every record older than `maximumAge` seconds (one exactly that
  // old stays), logging each, and appends their ids to `removedIds`.
  void expire(int64_t maximumAge, std::vector<std::string>& removedIds);

  const std::vector<IPAlarm>& records() const { return records_; }

 private:
  Clock clock_;
  std::vector<IPAlarm> records_;
};

}  // namespace zorvix::boards
