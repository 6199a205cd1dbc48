// Hub lines come from tilecaster and, through the card protocol, from the
// card software; mv.conf's lines take the same path. Any bytes, cut
// anywhere, go through the hub's reader into slot 1 with every setting and
// handler of wallmaster registered, its hub commands installed (their
// waits and platform commands stubbed out), the card's descriptor built and
// the link parameters of a 5-RU frame with three kinds of board registered;
// the delay queue and the hardware tick (over a link whose every transfer
// succeeds and reads zeros) then run for a few ticks, so the link tests and
// appliers take whatever the lines set.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/ReaderFeed.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/linkengine/LinkMonitor.h"
#include "multiviewer/linkengine/LinkParams.h"
#include "multiviewer/linkengine/LinkTables.h"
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

class QuietLink : public CardLinkBottom {
 public:
  int open() override { return 0; }
  int transfer(int, int, int, int, uint32_t* data, int count, bool write) override {
    if (!write)
      for (int i = 0; i < count; ++i) data[i] = 0;
    return 0;
  }
};

QuietLink gLink;
hwm* gModel;
uint32_t gTick;

// A 5-RU frame with a Stratix V board, an Arria 10 board and a dense board.
void linkModel() {
  gModel = new hwm();
  hwm_frame& f = gModel->frame;
  f.frame_type = 3;
  f.fc_xcvr = 2;
  f.xpt_kind = 1;
  f.xpt_ports = 160;
  f.fc_undi_links = 12;
  f.fcl_all_links = 1;
  f.iob_links = 9;
  f.total_links = 16;
  f.board_present_mask = 0xE;
  const xpt_port_tables tables = xpt_port_tables_of(3);
  f.port_map_in = tables.in;
  f.port_map_out = tables.out;
  f.port_map_size = tables.size;
  const int types[3] = {1, 3, 4}, xcvrs[3] = {1, 2, 2}, fpgas[3] = {3, 2, 2};
  for (int s = 0; s < 3; ++s) {
    f.boards[s].board_type = types[s];
    f.boards[s].xcvr = xcvrs[s];
    f.boards[s].fpga_count = fpgas[s];
    f.boards[s].io = qsliq::BoardIoProfile::fromBoardType(types[s]);
  }
  register_link_params(gModel);
}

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
  dev_set_bottom(&gLink);
  linkModel();
  // Test results on standard output would drown the fuzzer's own.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

}  // namespace

// Every input runs its lines through the hub commands and three ticks of
// the hardware model; the sanitizer build does that several times slower.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 5000;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  hub_commands_reset();
  zorvix::cardtest::feedReader(data, size, line_reader_new_lines, parse_cb);
  for (int tick = 0; tick < 3; ++tick) {
    delay_queue_tick();
    hwm_tick(gModel, ++gTick);
  }
  if (delay_queue_pending() > kDelaySlots) std::abort();
  for (const mv_head& head : gState.heads)
    if (head.meters.size() % 2 != 0 || head.meters.size() > static_cast<size_t>(kMvMeterMax)) std::abort();
  return 0;
}
