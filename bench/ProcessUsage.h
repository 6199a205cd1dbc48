#pragma once
// The CPU time and context switches of a benchmark's processes, read from
// /proc, so that a benchmark can say what each message or take cost them.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace takeroad {

// CPU time and context switches of a process, all its threads summed.
// Voluntary switches are the threads' own waits (hand-overs, sleeps);
// involuntary ones are preemptions, which follow the machine's load.
struct Usage {
  double cpuMs = 0;  // utime + stime
  long long voluntary = 0;
  long long involuntary = 0;
};
// From /proc/PID/stat and /proc/PID/task/*/status; zeros when the process is gone.
Usage usageOf(pid_t pid);

// The first child of a process (the one program a daemon starts), or 0.
pid_t childOf(pid_t parent);

// The one-minute load average as /proc/loadavg gives it.
std::string loadAverage();

// Named processes sampled together: the difference between two samples is
// what they did meanwhile.
class UsageMeter {
 public:
  void add(const std::string& name, pid_t pid) { processes_.push_back({name, pid}); }
  std::vector<Usage> sample() const;
  const std::vector<std::pair<std::string, pid_t>>& processes() const { return processes_; }

 private:
  std::vector<std::pair<std::string, pid_t>> processes_;
};

}  // namespace takeroad
