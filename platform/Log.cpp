#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zorvix {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
int gMaxPriority = LOG_DEBUG;

}  // namespace

void logOpen(const char* ident, int facility, int maxPriority) {
  openlog(ident, LOG_PID | LOG_NDELAY, facility);
  setLogMaxPriority(maxPriority);
}

void setLogMaxPriority(int maxPriority) {
  gMaxPriority = maxPriority;
  setlogmask(LOG_UPTO(maxPriority));
}

void setLogSink(LogSink s) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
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
  vsyslog(priority, fmt, ap);
  va_end(ap);
}

}  // namespace zorvix
