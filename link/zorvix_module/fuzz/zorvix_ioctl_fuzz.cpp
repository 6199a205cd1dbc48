// Random command numbers and parameter blocks through zorvix_module's ioctl
// entry, with board faults in between: no crash, no undefined behaviour, no
// leak, and no lock left held after any command.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/zorvix_module/qlsi_param.h"
#include "link/zorvix_module/user/SimulatedModule.h"
#include "platform/Log.h"

namespace {

using zorvix::sim::BoardModel;
using zorvix::sim::LockHolder;

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() {
    if (!size) return 0;
    --size;
    return *data++;
  }
};

// Faults whose waits run the module's full poll loops are kept rare, so a
// replay of many inputs stays short.
void applyFault(BoardModel& board, uint8_t f, uint8_t arg) {
  const uint32_t lane = arg % 22;
  if ((f & 0x30) != 0x30) return;
  switch (f % 8) {
    case 0: board.setLinkDown(lane, arg & 0x80); break;
    case 1: board.holdLock(lane, uint64_t(arg & 0x7F) * 50'000'000ull); break;
    case 2: board.setCompletion(lane, (arg >> 4) * 70, 0x100); break;
    case 3: board.setCompletion(lane, 1 + (arg & 3), uint32_t(arg) << 10 | 0x100); break;
    case 4: board.setHandshakeTimeout(lane, arg & 0x80); break;
    case 5: zm_user_fail_copy(arg & 3); break;
    case 6: zm_user_fail_alloc(arg & 3); break;
    default: break;
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    // Every input builds a fresh board; keep glibc from handing the heap
    // back to the kernel after each one, which costs more than the run.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  (void)quiet;
  Input in{data, size};

  zorvix::sim::FrameDescription frame;
  const uint8_t setup = in.byte();
  frame.frameCode = setup & 0xF;
  frame.activeLanes = 0x3FFFFF;
  const long memSizes[] = {0x80000, 0x40000, 0x50000, 0};
  // A small store: a full one is a path worth running too.
  BoardModel board(frame, std::make_unique<zorvix::sim::BoardStore>(64));
  {
    zorvix::link::SimulatedModule module(board, memSizes[(setup >> 4) & 3]);
    zm_user_file files[2] = {};
    std::vector<uint32_t> words(4096);

    // A bounded number of commands per input keeps each run short.
    for (int op = 0; op < 16 && in.size > 0; ++op) {
      const uint8_t sel = in.byte();
      uint8_t block[QLSI_PARAM_BYTES] = {};
      for (size_t i = 0; i < 40 && in.size > 0; ++i) block[i] = in.byte();
      block[128] = in.byte();
      const uint8_t fault = in.byte();
      applyFault(board, fault, in.byte());

      if (sel & 0x80) {  // keep to the paths that reach a lane
        qlsi_param_put(block, QLSI_OFF_LINK, qlsi_param_get(block, QLSI_OFF_LINK) % 22);
        qlsi_param_put(block, QLSI_OFF_DIRECTION, qlsi_param_get(block, QLSI_OFF_DIRECTION) % 3);
        qlsi_param_put(block, QLSI_OFF_COUNT, qlsi_param_get(block, QLSI_OFF_COUNT) % 1100);
      }
      switch ((sel >> 5) & 3) {
        case 1: qlsi_param_put(block, QLSI_OFF_DATA_PTR, ZM_USER_DATA_ADDR); break;
        case 2: qlsi_param_put(block, QLSI_OFF_DATA_PTR, ZM_USER_DATA_ADDR + 4 * (block[1] & 0x7F) * 32); break;
        default: break;
      }
      const unsigned cmd = (sel & 0x0F) < 14 ? 14 + (sel & 0x0F) : sel;
      zm_user_file& file = files[(sel >> 4) & 1];
      const size_t dataBytes = 4 * words.size() - ((fault & 0x40) ? 4 * 1000 : 0);
      const long r = module.ioctl(file, cmd, (sel & 0x60) == 0x60 ? nullptr : block, words.data(), dataBytes);
      check(r <= 0);
      check(zm_user_locks_held() == 0);
      for (uint32_t n = 0; n < BoardModel::kLanes; ++n) check(board.lockHolder(n) != LockHolder::Controller);
    }
    zm_user_fail_copy(0);
    zm_user_fail_alloc(0);
  }
  check(zm_user_allocations() == 0);
  return 0;
}
