#include "zorvixrouter/boards/LogTagged.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace zorvix::boards {

namespace {
constexpr std::size_t kPiece = 100;
}

void logTagged(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buffer(std::size_t(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), std::size_t(n));
  }
  va_end(args);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() <= kPiece) {
    zlog(LOG_CRIT, "%s : %s\n", tag, text.c_str());
    return;
  }
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    zlog(LOG_CRIT, "%s : %s\n", tag, text.substr(at, kPiece).c_str());
  }
}

}  // namespace zorvix::boards
