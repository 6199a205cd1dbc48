/*
 * Reads Linux /proc text afresh on each call and caches nothing. A sample runs usageOf() once per
 * registered process, which takes CPU time from the process-wide stat line and then adds up switch
 * counts thread by thread. A file that cannot be opened adds nothing instead of raising an error.
 */
#include "bench/ProcessUsage.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace takeroad {

Usage usageOf(pid_t pid) {
  Usage usage;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return usage;
  // Fields after the command name, which may hold blanks: state is field 3,
  // utime and stime fields 14 and 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // Counting starts at 3 because the text was cut just past the command name, so the first word
  // read is the state.
  for (int at = 3; fields >> field; ++at) {
    if (at == 14) utime = std::stoull(field);
    if (at == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  // Clock ticks to milliseconds: at 100 ticks a second, 250 ticks give 2500 ms.
  usage.cpuMs = 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // Context switches are counted per thread.
  if (DIR* tasks = opendir((dir + "/task").c_str())) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream status(dir + "/task/" + entry->d_name + "/status");
      std::string line;
      while (std::getline(status, line)) {
        // Matching only at position 0 keeps the "nonvoluntary" line, which contains this same
        // text, out of the voluntary sum.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) usage.voluntary += std::stoll(line.substr(line.find(':') + 1));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
          usage.involuntary += std::stoll(line.substr(line.find(':') + 1));
        }
      }
    }
    closedir(tasks);
  }
  return usage;
}

pid_t childOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = 0;
  in >> child;
  return child;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

std::vector<Usage> UsageMeter::sample() const {
  std::vector<Usage> usages;
  // Results keep the order of processes(), so equal indexes belong together.
  for (const auto& process : processes_) usages.push_back(usageOf(process.second));
  return usages;
}

}  // namespace takeroad
