/*
 * Reads the clock once per checkpoint, so the time spent printing one label counts toward the next
 * span.
 */
#include "routedb/Timing.h"

namespace TlkDB {

std::atomic<bool> timingEnabled{false};

void logElapsed(TimeMark& mark, const std::string& label, std::ostream& out) {
  if (!timingEnabled) return;
  const TimeMark now = std::chrono::steady_clock::now();
  out << label << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(now - mark).count() << " ms\n";
  mark = now;
}

}  // namespace TlkDB
