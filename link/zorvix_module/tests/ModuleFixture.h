#pragma once
// A simulated frame with zorvix_module loaded over it, and parameter blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/zorvix_module/qlsi_param.h"
#include "link/zorvix_module/user/SimulatedModule.h"
#include "platform/testing/HangGuard.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace zorvix::link::testing {

// A full, zero-filled 164-byte block.
struct Block {
  std::array<uint32_t, QLSI_PARAM_WORDS> words{};
  Block& set(unsigned offset, uint32_t v) {
    qlsi_param_put(words.data(), offset, v);
    return *this;
  }
  uint32_t get(unsigned offset) const { return qlsi_param_get(words.data(), offset); }
  void* data() { return words.data(); }
};

inline sim::FrameDescription frame22Lanes() {
  sim::FrameDescription f;
  f.frameCode = 10;
  f.plRevision = 0x0104;
  f.regionSize = 0x80000;
  f.activeLanes = 0x3FFFFF;
  return f;
}

class ModuleTest : public ::testing::Test {
 protected:
  explicit ModuleTest(const sim::FrameDescription& frame = frame22Lanes()) : board(frame) {}

  void load(long memSize = -1) { module = std::make_unique<SimulatedModule>(board, memSize); }
  void SetUp() override { load(); }

  long ioctl(unsigned cmd, Block& b, void* data = nullptr, size_t bytes = 0, zm_user_file* f = nullptr) {
    return module->ioctl(f ? *f : file, cmd, b.data(), data, bytes);
  }
  long initDevice(zm_user_file* f = nullptr) {
    Block b;
    return ioctl(QLSI_CMD_DEVICE_INIT, b, nullptr, 0, f);
  }
  long initLane(uint32_t lane) {
    Block b;
    b.set(QLSI_OFF_LINK, lane);
    return ioctl(QLSI_CMD_LINK_INITIALIZE, b);
  }
  long transfer(uint32_t lane, bool write, uint32_t device, uint32_t block, uint32_t address,
                std::vector<uint32_t>& words, uint32_t count = 0) {
    Block b;
    b.set(QLSI_OFF_LINK, lane)
        .set(QLSI_OFF_DIRECTION, write ? 1 : 0)
        .set(QLSI_OFF_DEVICE, device)
        .set(QLSI_OFF_BLOCK, block)
        .set(QLSI_OFF_ADDRESS, address)
        .set(QLSI_OFF_DATA_PTR, ZM_USER_DATA_ADDR)
        .set(QLSI_OFF_COUNT, count ? count : uint32_t(words.size()));
    return ioctl(QLSI_CMD_DEVICE_TRANSFER, b, words.data(), words.size() * 4);
  }
  // A device and one lane ready for transfers.
  void ready(uint32_t lane) {
    ASSERT_EQ(initDevice(), 0);
    ASSERT_EQ(initLane(lane), 0);
  }
  // Nothing may be left held after a command.
  void expectLocksFree() {
    EXPECT_EQ(zm_user_locks_held(), 0);
    for (uint32_t n = 0; n < sim::BoardModel::kLanes; ++n)
      EXPECT_NE(board.lockHolder(n), sim::LockHolder::Controller) << "lane " << n;
  }

  // The module runs on the test's thread, on the simulated clock: a test
  // takes milliseconds, but a fault in the module (a lock taken and never
  // released, a lane outside the table) can hang it, set-up and unloading
  // included. It then fails within seconds.
  testkit::HangGuard hangGuard{std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                                   "." + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                               std::chrono::seconds(10) * testkit::kSlowBuild};
  testkit::LogCapture log;
  sim::BoardModel board;
  std::unique_ptr<SimulatedModule> module;
  zm_user_file file{};
};

}  // namespace zorvix::link::testing
