// tilecaster reads the message bus through the length-prefixed reader: any
// bytes, cut anywhere, must come out as messages that each hold their
// announced length and end where the buffer says.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"

namespace {

void check(line_reader*, char* text, int length) {
  if (length < 0 || text[length] != '\0') std::abort();
  const char* colon = static_cast<const char*>(std::memchr(text, ':', static_cast<size_t>(length)));
  if (!colon) std::abort();
  long body = 0;
  for (const char* c = text; c < colon && *c >= '0' && *c <= '9'; ++c) body = body * 10 + (*c - '0');
  if (colon - text + 1 + body != length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (log_open("fuzz", 0, 0, 0), true);
  (void)quiet;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  line_reader* r = line_reader_new_framed(pair[0], check);
  const size_t step = size > 0 ? data[0] % 64 + 1 : 1;
  for (size_t at = size > 0 ? 1 : 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    if (::write(pair[1], data + at, n) != static_cast<ssize_t>(n)) break;
    if (line_reader_read(pair[0], r) != 0) std::abort();
  }
  line_reader_free(r);
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
