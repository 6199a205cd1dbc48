// Hub lines come from tilecaster and, through the card protocol, from the
// card software; mv.conf's lines take the same path. Any bytes, cut
// anywhere, go through the hub's reader into slot 1 with every setting and
// handler of wallmaster registered, its hub commands installed (their
// waits and platform commands stubbed out) and the card's descriptor built;
// the delay queue then runs for a few ticks.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/ReaderFeed.h"
#include "multiviewer/wallmaster/CardLink.h"
#include "multiviewer/wallmaster/HubCommands.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "platform/CommandRunner.h"

namespace {

mv_state gState;

class NothingRuns : public zorvix::CommandRunner {
 public:
  zorvix::CommandResult run(const std::vector<std::string>&) override { return {0, ""}; }
};

void noWait(std::chrono::milliseconds) {}

void setUp() {
  log_open("fuzz", 0, 0, 0);  // quiet: only emergencies would pass
  unsetenv("PRODUCT");
  // "default" writes mv.conf: somewhere that does not exist.
  setenv("ZORVIX_ROOT", "/nonexistent-fuzz-root", 1);
  zorvix::setCommandRunner(std::make_shared<NothingRuns>());
  hub_commands_set_sleep(noWait);
  param_set_current_slot(kMvSlot);
  register_card_params(&gState);
  install_hub_commands(&gState);
  build_card_descriptor();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  hub_commands_reset();
  zorvix::cardtest::feedReader(data, size, line_reader_new_lines, parse_cb);
  for (int tick = 0; tick < 3; ++tick) delay_queue_tick();
  if (delay_queue_pending() > kDelaySlots) std::abort();
  for (const mv_head& head : gState.heads)
    if (head.meters.size() % 2 != 0 || head.meters.size() > static_cast<size_t>(kMvMeterMax)) std::abort();
  return 0;
}
