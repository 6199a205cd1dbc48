#pragma once
// What a bus client says about reaching the dispatcher, so that a daemon
// with no bus to reach does not sit silent: the first failed attempt is
// reported at once, with where the bus was looked for and why it failed;
// while the attempts keep failing, a reminder follows every report period
// (60 s); the first success after failures is reported once. Nothing is
// said while the bus is reached at the first attempt, nor while it stays
// connected. Lines go to the log (warning, notice) and to standard output,
// where a daemon's own output is read, prefixed with the program's name.
//
// Not thread-safe: its owner calls it from one connection attempt at a time.
#include <chrono>
#include <functional>
#include <string>

class BusReachReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultReportPeriod{60000};

  // An attempt to reach the bus at `where` (host:port) failed for `reason`;
  // attempts are retried every `retryPeriod`.
  void failed(const std::string& where, const std::string& reason, std::chrono::microseconds retryPeriod);
  // The bus at `where` was reached.
  void reached(const std::string& where);

  void setReportPeriod(std::chrono::milliseconds period) { reportPeriod_ = period; }
  // Tests drive time themselves.
  void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

 private:
  void say(int priority, const std::string& text);

  bool failing_ = false;
  Clock::time_point failingSince_{};
  Clock::time_point lastReport_{};
  std::chrono::milliseconds reportPeriod_ = kDefaultReportPeriod;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
};
