#include "zorvixrouter/boards/LogTagged.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/Log.h"

namespace zorvix::boards {

namespace {
constexpr std::size_t kPiece = 100;
}

// Every take logs two of these lines: the message is formatted once, on the
// stack when it fits, and not at all when no log would take it.
void logTagged(const char* tag, const char* format, ...) {
  if (!logWanted(LOG_CRIT)) return;
  char stack[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  std::string heap;
  const char* text = stack;
  std::size_t length = n > 0 ? std::size_t(n) : 0;
  if (length >= sizeof stack) {
    heap.resize(length);
    std::vsnprintf(heap.data(), length + 1, format, args);
    text = heap.data();
  }
  va_end(args);
  while (length > 0 && text[length - 1] == '\n') --length;
  if (length <= kPiece) {
    zlog(LOG_CRIT, "%s : %.*s\n", tag, int(length), text);
    return;
  }
  for (std::size_t at = 0; at < length; at += kPiece) {
    zlog(LOG_CRIT, "%s : %.*s\n", tag, int(std::min(kPiece, length - at)), text + at);
  }
}

}  // namespace zorvix::boards
