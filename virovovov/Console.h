#pragma once
// virovovov's diagnostics: a line on stdout behind the time stamp
// ("HH:MM:SS.mmm\t") and the same text in the log.
#include <syslog.h>

namespace virovovov {

void report(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace virovovov
