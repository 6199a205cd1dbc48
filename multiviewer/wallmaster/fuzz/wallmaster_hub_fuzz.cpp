// Hub lines come from tilecaster and, through the card protocol, from the
// card software; mv.conf's lines take the same path. Any bytes, cut
// anywhere, go through the hub's reader into slot 1 with every setting and
// handler of wallmaster registered and the card's descriptor built.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/wallmaster/CardLink.h"
#include "multiviewer/wallmaster/MvParams.h"

namespace {

mv_state gState;

void setUp() {
  log_open("fuzz", 0, 0, 0);  // quiet: only emergencies would pass
  unsetenv("PRODUCT");
  param_set_current_slot(kMvSlot);
  register_card_params(&gState);
  build_card_descriptor();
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
  int reads = 0;
  while (line_reader_read(pair[0], r) == 0) {
    if (++reads > 64) std::abort();
  }
  line_reader_free(r);
  ::close(pair[0]);
  for (const mv_head& head : gState.heads)
    if (head.meters.size() % 2 != 0 || head.meters.size() > static_cast<size_t>(kMvMeterMax)) std::abort();
  return 0;
}
