/*
 * Formats a printf-style message into a fixed buffer, strips its trailing newlines and passes it
 * on with its tag as one log line.
 */
#include "zorvixrouter/frame/FrameLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/Log.h"

namespace zorvix::frame {

void logTagged(const char* tag, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  // Text beyond 1023 characters is cut off, and the result stays terminated.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  zlog(LOG_CRIT, "%s : %s", tag, line.c_str());
}

}  // namespace zorvix::frame
