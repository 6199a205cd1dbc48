#pragma once
// A card link bottom for tests and fuzz targets: every transfer goes through
// zorvix_module loaded in this process over a board model, as wallprobe's
// transfers reach the boards, in pieces the link's data areas hold (as the
// link daemon splits them). Installed while it lives.
#include <array>
#include <cstdint>
#include <memory>

#include "link/zorvix_module/qlsi_param.h"
#include "link/zorvix_module/user/SimulatedModule.h"
#include "multiviewer/cardlib/DevAccess.h"
#include "sim/board/BoardModel.h"

namespace zorvix::wallprobetest {

inline sim::FrameDescription modelFrame() {
  sim::FrameDescription f;
  f.frameCode = 10;
  f.plRevision = 0x0104;
  f.regionSize = 0x80000;
  f.activeLanes = 0x3FFFFF;
  return f;
}

// A pause that does not wait: the model answers at once.
inline void noSleep(unsigned) {}

class ModelLink : public CardLinkBottom {
 public:
  static constexpr int kAreaWords = 1024;

  explicit ModelLink(std::string folder = {})
      : board(modelFrame(), nullptr, std::move(folder)), module_(std::make_unique<link::SimulatedModule>(board)) {
    dev_set_bottom(this);
  }
  ~ModelLink() override { dev_set_bottom(nullptr); }
  ModelLink(const ModelLink&) = delete;
  ModelLink& operator=(const ModelLink&) = delete;

  int open() override {
    if (deviceReady_) return 0;
    Block b{};
    const long r = module_->ioctl(file_, QLSI_CMD_DEVICE_INIT, b.data());
    deviceReady_ = r == 0;
    return int(r);
  }

  int transfer(int link, int dev, int blk, int addr, uint32_t* data, int count, bool write) override {
    ++transfers;
    if (write) ++writeTransfers;
    if (write && blk == failWriteBlock && addr == failWriteAddress) return -5;
    if (!laneReady_[size_t(link)]) {
      Block b{};
      qlsi_param_put(b.data(), QLSI_OFF_LINK, uint32_t(link));
      const long r = module_->ioctl(file_, QLSI_CMD_LINK_INITIALIZE, b.data());
      if (r != 0) return int(r);
      laneReady_[size_t(link)] = true;
    }
    for (int done = 0; done < count; done += kAreaWords) {
      const int n = count - done < kAreaWords ? count - done : kAreaWords;
      Block b{};
      qlsi_param_put(b.data(), QLSI_OFF_LINK, uint32_t(link));
      qlsi_param_put(b.data(), QLSI_OFF_DIRECTION, write ? 1 : 0);
      qlsi_param_put(b.data(), QLSI_OFF_DEVICE, uint32_t(dev));
      qlsi_param_put(b.data(), QLSI_OFF_BLOCK, uint32_t(blk));
      qlsi_param_put(b.data(), QLSI_OFF_ADDRESS, uint32_t(addr + done));
      qlsi_param_put(b.data(), QLSI_OFF_DATA_PTR, ZM_USER_DATA_ADDR);
      qlsi_param_put(b.data(), QLSI_OFF_COUNT, uint32_t(n));
      const long r = module_->ioctl(file_, QLSI_CMD_DEVICE_TRANSFER, b.data(), data + done, size_t(n) * 4);
      if (r != 0) return int(r);
    }
    return 0;
  }

  sim::BoardModel board;
  int transfers = 0;
  int writeTransfers = 0;
  // Writes to this register fail on the link (-5), as a dropped transfer does.
  int failWriteBlock = -1;
  int failWriteAddress = -1;

 private:
  using Block = std::array<uint32_t, QLSI_PARAM_WORDS>;
  std::unique_ptr<link::SimulatedModule> module_;
  zm_user_file file_{};
  bool deviceReady_ = false;
  std::array<bool, 22> laneReady_{};
};

}  // namespace zorvix::wallprobetest
