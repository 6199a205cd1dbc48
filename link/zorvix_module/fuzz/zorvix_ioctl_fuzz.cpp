// Random command numbers and parameter blocks through zorvix_module's ioctl
// entry, with board faults, timer runs, top-of-frame interrupts, switcher
// sequence words, mappings and subscriber exits in between: no crash, no
// undefined behaviour, no leak, and no lock left held after any step.
#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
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
    case 7: zm_user_fail_irq(arg & 1); break;
    default: break;
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

// Fields of commands 23-26, kept mostly to values that reach their paths.
void fillPeriphery(uint8_t* block, Input& in, int efd) {
  const uint8_t a = in.byte(), b = in.byte(), c = in.byte(), d = in.byte();
  qlsi_param_put(block, QLSI_OFF_LINK, a % 17);
  qlsi_param_put(block, QLSI_OFF_OPERATION, (a & 0x40) ? 8 : 4);
  // Mostly few channels: every channel is a block read in each pass.
  qlsi_param_put(block, QLSI_OFF_SDI_CHANNELS, (b & 0x80) ? b % 20 : b % 4);
  qlsi_param_put(block, QLSI_OFF_ANC_DIVISOR, (b >> 4) % 5);
  qlsi_param_put(block, QLSI_OFF_EVENTFD, (a & 0x80) ? uint32_t(c % 8) : uint32_t(efd));
  qlsi_param_put(block, QLSI_OFF_OVL_SELECT, c & 1);
  qlsi_param_put(block, QLSI_OFF_OVL_HOLDOFF, d);
  qlsi_param_put(block, QLSI_OFF_OVL_ENABLE, (c >> 1) % 3);
  const uint32_t lanes[] = {10, 18, 11, 10};
  qlsi_param_put(block, QLSI_OFF_OVL_LANE, lanes[(c >> 3) & 3]);
  qlsi_param_put(block, QLSI_OFF_TABLE_ID, 149 + d % 5);
  qlsi_param_put(block, QLSI_OFF_TABLE_COUNT, uint32_t(int32_t(b) * 3 - 40));
  qlsi_param_put(block, QLSI_OFF_TABLE_PTR, (d & 0x80) ? ZM_USER_DATA_ADDR + 4 * 3900 : ZM_USER_DATA_ADDR);
  qlsi_param_put(block, QLSI_OFF_TRIGGER_MODE, d % 5);
}

// Interrupt-time events between commands.
// `timeLeft` bounds the simulated time of one input, so a replay of many stays short.
void applyEvent(zorvix::link::SimulatedModule& module, BoardModel& board, zm_user_file& file,
                std::vector<void*>& maps, uint64_t& timeLeft, uint8_t e, uint8_t arg) {
  static const uint64_t spans[] = {60'000, 13'000'000, 500'000'000, 1'000'000, 60'000, 13'000'000, 60'000, 1'000'000};
  switch (e % 8) {
    case 1: {
      const uint64_t span = std::min(spans[arg & 7], timeLeft);
      timeLeft -= span;
      module.runFor(span);
      break;
    }
    case 2: module.raiseInterrupt((arg & 1) ? 67 : 66); break;
    case 3: {  // the switcher's sequence word: often the one expected
      const uint32_t lane = (arg & 1) ? 18 : 10;
      const uint32_t seq = (arg & 2) ? zm_user_overlay_expected_seq() : 1u << (arg % 24);
      board.store().write(zorvix::sim::WordAddress{lane, 0, 0, 10}, uint32_t(arg & 0x80) << 24 | (arg & 0x78) << 21 | seq);
      break;
    }
    case 4: board.setMasterWord(14, (arg & 1) ? 0x3FFFFF : 0x3FFFFF & ~(1u << (arg % 16))); break;
    case 5: {
      int err = 0;
      void* p = zm_user_mmap(&file, (arg & 1) ? 4096 : 4096ul * (arg % 24), arg >> 3, &err);
      check((p != nullptr) == (err == 0));
      if (p) maps.push_back(p);
      break;
    }
    case 6:
      if (!maps.empty()) {
        check(zm_user_munmap(maps.back()) == 0);
        maps.pop_back();
      }
      break;
    case 7:
      if (arg & 1)
        zm_user_set_pid(1000 + (arg >> 1) % 4);
      else
        zm_user_process_exit(1000 + (arg >> 1) % 4);
      break;
    default: break;
  }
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
    std::vector<void*> maps;
    uint64_t timeLeft = 700'000'000;
    const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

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
      if ((sel & 0x80) && cmd >= QLSI_CMD_ANC_SUBSCRIBE && cmd <= QLSI_CMD_XPT_DO_TRIGGER)
        fillPeriphery(block, in, efd);
      zm_user_file& file = files[(sel >> 4) & 1];
      const size_t dataBytes = 4 * words.size() - ((fault & 0x40) ? 4 * 1000 : 0);
      const long r = module.ioctl(file, cmd, (sel & 0x60) == 0x60 ? nullptr : block, words.data(), dataBytes);
      check(r <= 0);
      check(zm_user_locks_held() == 0);
      for (uint32_t n = 0; n < BoardModel::kLanes; ++n) check(board.lockHolder(n) != LockHolder::Controller);

      const uint8_t event = in.byte();
      applyEvent(module, board, files[(sel >> 4) & 1], maps, timeLeft, event, in.byte());
      check(zm_user_locks_held() == 0);
      for (uint32_t n = 0; n < BoardModel::kLanes; ++n) check(board.lockHolder(n) != LockHolder::Controller);
    }
    for (void* p : maps) check(zm_user_munmap(p) == 0);
    zm_user_fail_copy(0);
    zm_user_fail_alloc(0);
    zm_user_fail_irq(0);
    zm_user_set_pid(0);
    if (efd >= 0) close(efd);
  }
  check(zm_user_allocations() == 0);
  return 0;
}
