#pragma once
// Fuzz bytes through a stream reader as the event loop would give them: over
// a socket pair, cut into pieces whose size the first byte chooses, then read
// on to the end of the stream. A reader that gives up on a live stream, or
// never reaches the end, aborts (a finding).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "multiviewer/cardlib/EventComm.h"

namespace zorvix::cardtest {

inline void feedReader(const uint8_t* data, size_t size, line_reader* (*make)(int fd, line_handler_fn handler),
                       line_handler_fn handler) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
  line_reader* r = make(pair[0], handler);
  const size_t step = size > 0 ? data[0] % 64 + 1 : 1;
  for (size_t at = size > 0 ? 1 : 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    if (::write(pair[1], data + at, n) != static_cast<ssize_t>(n)) break;
    if (line_reader_read(pair[0], r) != 0) std::abort();
  }
  ::close(pair[1]);
  // A read may leave bytes for the next one; the end must still come.
  int reads = 0;
  while (line_reader_read(pair[0], r) == 0) {
    if (++reads > 64) std::abort();
  }
  line_reader_free(r);
  ::close(pair[0]);
}

}  // namespace zorvix::cardtest
