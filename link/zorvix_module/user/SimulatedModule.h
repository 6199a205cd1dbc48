#pragma once
// zorvix_module loaded in this process over a simulated board region: the
// stand-in for /dev/zorvix_module that tests and the link library's
// simulated backend use. The module is one per process, as in the kernel, so
// only one SimulatedModule may exist at a time. Its log lines go to the
// process's log sink (platform/Log.h) at the informational level.
#include <cstddef>
#include <cstdint>

#include "link/zorvix_module/user/zorvix_user.h"
#include "sim/board/BoardModel.h"

namespace zorvix::link {

class SimulatedModule {
 public:
  // Loads the module over `board` with qsli_mem_sz = `memSize` (default: the frame's region size).
  explicit SimulatedModule(sim::BoardModel& board, long memSize = -1);
  ~SimulatedModule();  // unloads it
  SimulatedModule(const SimulatedModule&) = delete;
  SimulatedModule& operator=(const SimulatedModule&) = delete;

  // One ioctl on an open file (a zero-initialised zm_user_file is a freshly opened one).
  // `data` is the word buffer that the block's pointer field names as ZM_USER_DATA_ADDR.
  long ioctl(zm_user_file& file, unsigned int cmd, void* block, void* data = nullptr, size_t dataBytes = 0);

  // Runs the module's timers due within the next `ns` of simulated time, with their tasklets.
  void runFor(uint64_t ns) { zm_user_run_for(ns); }
  // One interrupt (66, 67: top of frame A, B); false when the module has no handler for it.
  bool raiseInterrupt(unsigned irq) { return zm_user_raise_irq(irq) == 0; }

  sim::BoardModel& board() { return board_; }

 private:
  sim::BoardModel& board_;
};

}  // namespace zorvix::link
