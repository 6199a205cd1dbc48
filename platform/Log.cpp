#include "platform/Log.h"

#include <paths.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zorvix {
namespace {

// Never destroyed: a thread may still log while the process exits and the
// static destructors run.
std::mutex& sinkMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
LogSink& sink() {
  static LogSink* s = new LogSink;
  return *s;
}
int gMaxPriority = LOG_DEBUG;

// Without a syslog socket (a host without a syslog daemon, the simulation)
// syslog(3) tries to connect again for every line and then drops it, four
// system calls a line on the take path. The socket is looked for at most
// once a second; meanwhile the lines are dropped at once.
bool syslogSocketPresent() {
  static std::atomic<bool> present{true};
  static std::atomic<int64_t> nextLook{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  if (now >= nextLook.load(std::memory_order_relaxed)) {
    nextLook.store(now + 1000, std::memory_order_relaxed);
    struct stat st {};
    present.store(::stat(_PATH_LOG, &st) == 0, std::memory_order_relaxed);
  }
  return present.load(std::memory_order_relaxed);
}

}  // namespace

void logOpen(const char* ident, int facility, int maxPriority) {
  openlog(ident, LOG_PID | LOG_NDELAY, facility);
  setLogMaxPriority(maxPriority);
}

void setLogMaxPriority(int maxPriority) {
  gMaxPriority = maxPriority;
  setlogmask(LOG_UPTO(maxPriority));
}

namespace {
std::atomic<bool> gVerbose{false};
}  // namespace

void setVerbose(bool on) { gVerbose.store(on, std::memory_order_relaxed); }

bool verbose() { return gVerbose.load(std::memory_order_relaxed); }

void setLogSink(LogSink s) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
}

bool logWanted(int priority) {
  if (LOG_PRI(priority) > gMaxPriority) return false;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sink()) return true;
  }
  return syslogSocketPresent();
}

void zlog(int priority, const char* fmt, ...) {
  const int level = LOG_PRI(priority);
  if (level > gMaxPriority) return;
  va_list ap;
  va_start(ap, fmt);
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sink()) {
      char stackBuf[1024];
      va_list copy;
      va_copy(copy, ap);
      int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, copy);
      va_end(copy);
      std::string line;
      if (n >= 0 && static_cast<size_t>(n) < sizeof stackBuf) {
        line.assign(stackBuf, static_cast<size_t>(n));
      } else if (n >= 0) {
        line.resize(static_cast<size_t>(n));
        vsnprintf(line.data(), line.size() + 1, fmt, ap);
      }
      sink()(level, line);
      va_end(ap);
      return;
    }
  }
  if (syslogSocketPresent()) vsyslog(priority, fmt, ap);
  va_end(ap);
}

}  // namespace zorvix
