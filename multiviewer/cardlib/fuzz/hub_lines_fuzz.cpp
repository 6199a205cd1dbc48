// Hub clients are other processes and, through the card protocol, whatever
// reaches the card: any bytes, cut anywhere, go through the newline reader
// into the store's line handler over one parameter of every kind.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"

namespace {

int gList[4];

void setUp() {
  log_open("fuzz", 0, 0, 0);  // quiet: only emergencies would pass
  param_set_current_slot(1);
  param_register(1, "i");
  param_register_str(1, "s");
  param_register_bytes(1, "b");
  param_register_int_text(1, "t");
  param_register_const(1, 5);
  core_param* low = param_register(1, "low");
  core_param* high = param_register(1, "high");
  param_set_int(high, 100);
  param_set_range_params(param_register(1, "c"), low, high);
  param_set_int_list(param_register(1, "l"), gList, 4);
  param_register_alias(param_find("i"), "al");
  param_set_handler(param_register(1, "n"), param_int_notify_handler, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  line_reader* r = line_reader_new_lines(pair[0], parse_cb);
  // The first byte cuts the input into pieces of that size.
  const size_t step = size > 0 ? data[0] % 64 + 1 : 1;
  for (size_t at = size > 0 ? 1 : 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    if (::write(pair[1], data + at, n) != static_cast<ssize_t>(n)) break;
    if (line_reader_read(pair[0], r) != 0) std::abort();
  }
  ::close(pair[1]);
  // The event loop calls the reader again while bytes wait, so a read may
  // leave some for the next call; the end of the stream must still come.
  int reads = 0;
  while (line_reader_read(pair[0], r) == 0) {
    if (++reads > 64) std::abort();
  }
  line_reader_free(r);
  ::close(pair[0]);
  return 0;
}
