// Hub lines come from tilecaster and, through the card protocol, from the
// card software; mv.conf's lines take the same path. Any bytes, cut
// anywhere, go through the hub's reader into slot 1 with every setting and
// handler of wallmaster registered and the card's descriptor built.
#include <cstdint>
#include <cstdlib>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/ReaderFeed.h"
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
  zorvix::cardtest::feedReader(data, size, line_reader_new_lines, parse_cb);
  for (const mv_head& head : gState.heads)
    if (head.meters.size() % 2 != 0 || head.meters.size() > static_cast<size_t>(kMvMeterMax)) std::abort();
  return 0;
}
