#pragma once
// The switch tool's stack on a simulated FR2 frame laid out under a scratch
// root: the link user library over zorvix_module in this process, with every
// transfer recorded, and the board store open beside it to pull cables,
// inject faults and read the switch's registers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/QSLIDaemon/qsliusr/LinkBackend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "link/zorvix_module/qlsi_param.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/board/SwitchModel.h"
#include "sim/frame/FrameLayout.h"
#include "tools/swlinkd/SwitchBus.h"

namespace swlinkd::testing {

struct Transfer {
  int lane;
  bool write;
  uint32_t block;
  uint32_t address;
  uint32_t value;  // the first word
  bool operator==(const Transfer& o) const {
    return lane == o.lane && write == o.write && block == o.block && address == o.address && value == o.value;
  }
};

struct TransferLog {
  std::mutex mutex;
  std::vector<Transfer> transfers;

  std::vector<Transfer> all() {
    std::lock_guard<std::mutex> l(mutex);
    return transfers;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mutex);
    transfers.clear();
  }
  // The bridge writes of switch registers, as (device, register, value).
  std::vector<std::vector<uint32_t>> switchWrites() {
    std::vector<std::vector<uint32_t>> out;
    for (const Transfer& t : all()) {
      uint32_t device = 0, reg = 0;
      if (t.write && t.lane == kBridgeLane && t.block == uint32_t(kBridgeBlock) &&
          zorvix::sim::SwitchModel::fromIndex(t.address, &device, &reg))
        out.push_back({device, reg, t.value});
    }
    return out;
  }
  size_t onLane(int lane) {
    size_t n = 0;
    for (const Transfer& t : all()) n += t.lane == lane;
    return n;
  }
};

// Passes every ioctl to `inner` and records the transfers it served.
class RecordingBackend : public zorvix::link::LinkBackend {
 public:
  RecordingBackend(std::unique_ptr<zorvix::link::LinkBackend> inner, std::shared_ptr<TransferLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  int open() override { return inner_->open(); }
  void close() override { inner_->close(); }
  long ioctl(unsigned cmd, void* block, void* data, size_t bytes) override {
    const long r = inner_->ioctl(cmd, block, data, bytes);
    if (cmd == QLSI_CMD_DEVICE_TRANSFER && r == 0 && data) {
      std::lock_guard<std::mutex> l(log_->mutex);
      log_->transfers.push_back({int(qlsi_param_get(block, QLSI_OFF_LINK)), qlsi_param_get(block, QLSI_OFF_DIRECTION) == 1,
                                 qlsi_param_get(block, QLSI_OFF_BLOCK), qlsi_param_get(block, QLSI_OFF_ADDRESS),
                                 *static_cast<const uint32_t*>(data)});
    }
    return r;
  }

 private:
  std::unique_ptr<zorvix::link::LinkBackend> inner_;
  std::shared_ptr<TransferLog> log_;
};

// Semaphore keys of this test process's own.
inline int uniqueKeyBase() { return 0x53000000 + (int(getpid()) % 100000) * 64; }

class SwitchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = zorvix::sim::FrameKind::kFR2;
    zorvix::sim::layOutFrame(root_.dir(), options);
    std::string error;
    ASSERT_TRUE(store_.open(root_.path(zorvix::sim::kBoardStorePath), &error)) << error;
    ctx_.semKeyBase = uniqueKeyBase();
    ctx_.backend = std::make_unique<RecordingBackend>(zorvix::link::makeSimulatedBackend(), log_);
    ASSERT_EQ(bus_.open(), 0);
    log_->clear();
  }
  void TearDown() override {
    qsliusr_close_interface(&ctx_);
    qsliusr_remove_semaphores(ctx_.semKeyBase);
  }

  void setCable(uint32_t phy, bool plugged) { zorvix::sim::SwitchModel::setCable(store_, phy, plugged); }
  uint32_t switchRegister(uint32_t device, uint32_t reg) {
    return zorvix::sim::SwitchModel::switchRegister(store_, device, reg);
  }
  // The backplane mode's word: lane 14, device 0, block 0, register 3.
  void setBackplaneMode(uint32_t mode) { store_.write({14, 0, 0, 3}, mode << 10); }

  zorvix::testkit::ScratchRoot root_;
  zorvix::sim::BoardStore store_;
  std::shared_ptr<TransferLog> log_ = std::make_shared<TransferLog>();
  qsliusr_context ctx_;
  SwitchBus bus_{&ctx_};
};

}  // namespace swlinkd::testing
