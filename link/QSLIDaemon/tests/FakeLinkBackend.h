#pragma once
// A link device that keeps board words in a map and counts the ioctls it
// serves, for tests of the library and of the ANC producer.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "link/zorvix_module/qlsi_param.h"

namespace qsliq::testing {

struct FakeBoards {
  using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;  // lane, device, block, address
  std::mutex mutex;
  std::map<Key, uint32_t> words;
  uint32_t frameInfo[5] = {6, 0x104, 22, 0, 0x3FFFFF};
  std::map<unsigned, int> ioctls;  // per command
  std::map<std::pair<uint32_t, uint32_t>, int> reads;  // per (lane, block)
  int failTransfers = 0;  // transfers fail with this code when non-zero
  std::vector<uint32_t> blocks;  // the block of every transfer, in order
  // Runs (once, then cleared) when a transfer of this block starts.
  uint32_t hookBlock = 0;
  std::function<void()> hook;

  void set(uint32_t lane, uint32_t dev, uint32_t block, uint32_t addr, uint32_t v) {
    std::lock_guard<std::mutex> l(mutex);
    words[{lane, dev, block, addr}] = v;
  }
  uint32_t get(uint32_t lane, uint32_t dev, uint32_t block, uint32_t addr) {
    std::lock_guard<std::mutex> l(mutex);
    auto it = words.find({lane, dev, block, addr});
    return it == words.end() ? 0 : it->second;
  }
  int count(unsigned cmd) {
    std::lock_guard<std::mutex> l(mutex);
    return ioctls[cmd];
  }
};

class FakeLinkBackend : public zorvix::link::LinkBackend {
 public:
  explicit FakeLinkBackend(std::shared_ptr<FakeBoards> boards) : boards_(std::move(boards)) {}
  int open() override { return 0; }
  void close() override {}
  long ioctl(unsigned cmd, void* block, void* data, size_t bytes) override {
    std::lock_guard<std::mutex> l(boards_->mutex);
    boards_->ioctls[cmd]++;
    auto get = [&](unsigned off) { return qlsi_param_get(block, off); };
    if (cmd == QLSI_CMD_GET_FRAME_INFO) {
      const unsigned offs[5] = {QLSI_OFF_FRAME_ID, QLSI_OFF_PL_REVISION, QLSI_OFF_TOTAL_LANES,
                                QLSI_OFF_PRESENT_LANES, QLSI_OFF_ACTIVE_LANES};
      for (int i = 0; i < 5; ++i) qlsi_param_put(block, offs[i], boards_->frameInfo[i]);
      return 0;
    }
    if (cmd != QLSI_CMD_DEVICE_TRANSFER) return 0;
    if (boards_->failTransfers) return boards_->failTransfers;
    const uint32_t lane = get(QLSI_OFF_LINK), dev = get(QLSI_OFF_DEVICE), blk = get(QLSI_OFF_BLOCK),
                   addr = get(QLSI_OFF_ADDRESS), count = get(QLSI_OFF_COUNT);
    boards_->blocks.push_back(blk);
    if (boards_->hook && blk == boards_->hookBlock) {
      const std::function<void()> hook = std::move(boards_->hook);
      boards_->hook = nullptr;
      hook();
    }
    if (size_t(count) * 4 > bytes) return -EFAULT;
    auto* w = static_cast<uint32_t*>(data);
    if (!get(QLSI_OFF_DIRECTION)) boards_->reads[{lane, blk}]++;
    for (uint32_t i = 0; i < count; ++i) {
      if (get(QLSI_OFF_DIRECTION)) {
        boards_->words[{lane, dev, blk, addr + i}] = w[i];
      } else {
        auto it = boards_->words.find({lane, dev, blk, addr + i});
        w[i] = it == boards_->words.end() ? 0 : it->second;
      }
    }
    return 0;
  }

 private:
  std::shared_ptr<FakeBoards> boards_;
};

// Semaphore keys of their own for each test process, removed afterwards.
inline int uniqueKeyBase() { return 0x51000000 + (int(getpid()) % 100000) * 64; }

// An open context over fake boards.
struct FakeContext {
  std::shared_ptr<FakeBoards> boards = std::make_shared<FakeBoards>();
  qsliusr_context ctx;
  explicit FakeContext(int keyBase = uniqueKeyBase(), std::chrono::milliseconds lockTimeout = std::chrono::milliseconds(5000)) {
    ctx.semKeyBase = keyBase;
    ctx.lockTimeout = lockTimeout;
    ctx.backend = std::make_unique<FakeLinkBackend>(boards);
    open = qsliusr_open_interface(&ctx, "/dev/zorvix_module");
  }
  ~FakeContext() {
    qsliusr_close_interface(&ctx);
    qsliusr_remove_semaphores(ctx.semKeyBase);
  }
  int open = -1;
};

}  // namespace qsliq::testing
