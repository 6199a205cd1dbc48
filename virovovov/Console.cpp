/*
 * Formats each message once into a 1024-byte buffer, so stdout and the log get the same text, cut
 * at 1023 characters.
 */
#include "virovovov/Console.h"

#include <cstdarg>
#include <cstdio>

#include "common/util/Utilities.h"
#include "platform/Log.h"

namespace virovovov {

void report(int priority, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  printTimestamp();
  std::fputs(text, stdout);
  std::fflush(stdout);
  zorvix::zlog(priority, "%s", text);
}

}  // namespace virovovov
