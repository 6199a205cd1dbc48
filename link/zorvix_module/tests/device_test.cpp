// The link device: command dispatch, device initialisation and frame information.
#include <thread>

#include "link/zorvix_module/tests/ModuleFixture.h"

namespace zorvix::link::testing {
namespace {

using DeviceTest = ModuleTest;

// Sends commands through the module's ioctl entry and checks the state behind them, which has two
// levels: the board's memory region, claimed once for the module, and a mark on each open file
// that it has issued the initialise command. A file without that mark is refused even when the
// region is already mapped. The tests also cover region sizes, refused claims, frame information,
// failed copies and what unloading gives back. The last test checks the helper that stores
// pointers in the parameter block.
TEST_F(DeviceTest, CommandsBeforeDeviceInitAreRefused) {
  for (unsigned cmd = 17; cmd <= 26; ++cmd) {
    Block b;
    EXPECT_EQ(ioctl(cmd, b), -11) << "command " << cmd;
  }
  EXPECT_TRUE(log.contains("NO DATA PTR"));
  // Numbers outside 16 to 26 get -515 (ENOIOCTLCMD) instead of -11, so an unknown command is told
  // apart from one that came too early.
  for (unsigned cmd : {0u, 15u, 27u, 0x40044C10u}) {
    Block b;
    EXPECT_EQ(ioctl(cmd, b), -515) << "command " << cmd;
  }
  EXPECT_FALSE(board.regionClaimed());
}

TEST_F(DeviceTest, SecondFileInitialisesWithoutRemapping) {
  zm_user_file second{};
  ASSERT_EQ(initDevice(), 0);
  // Cleared so that the missing message below is about the second file; the first initialisation
  // did log it.
  log.clear();
  EXPECT_EQ(initDevice(&second), 0);
  EXPECT_FALSE(log.contains("QSLI DEVICE INITIALIZATION"));
  EXPECT_TRUE(board.regionClaimed());
  Block b;
  EXPECT_EQ(ioctl(QLSI_CMD_GET_FRAME_INFO, b, nullptr, 0, &second), 0);
  // A third file that never issued 16 is still refused.
  zm_user_file third{};
  EXPECT_EQ(ioctl(QLSI_CMD_GET_FRAME_INFO, b, nullptr, 0, &third), -11);
}

TEST_F(DeviceTest, ConcurrentFirstInitsClaimTheRegionOnce) {
  // One file per thread, so the threads race for the module's shared state and not for a file. The
  // results start at 1, so a call that stored nothing fails the check.
  std::vector<zm_user_file> files(8);
  std::vector<long> results(files.size(), 1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] {
      Block b;
      results[i] = module->ioctl(files[i], QLSI_CMD_DEVICE_INIT, b.data());
    });
  for (auto& t : threads) t.join();
  for (long r : results) EXPECT_EQ(r, 0);
  EXPECT_TRUE(board.regionClaimed());
  // A thread that comes second must not claim and then give back the region, as that would take it
  // away from the winner.
  EXPECT_EQ(board.regionReleases(), 0);
  size_t inits = 0;
  for (const auto& line : log.lines()) inits += line.find("QSLI DEVICE INITIALIZATION") != std::string::npos;
  EXPECT_EQ(inits, 1u);
  expectLocksFree();
}

TEST_F(DeviceTest, OnlyTheTwoRegionSizesAreAccepted) {
  // The fixture's module is unloaded first, then loaded again with the size to be refused.
  module.reset();
  load(0x50000);
  EXPECT_EQ(initDevice(), -22);
  EXPECT_TRUE(log.contains("QSLI DEVICE MEMORY REGION PARAM ERR: FATAL qsli_mem_sz=50000"));
  EXPECT_FALSE(board.regionClaimed());
  Block b;
  // The failed initialisation leaves the file unmarked, so it is still refused with -11.
  EXPECT_EQ(ioctl(QLSI_CMD_GET_FRAME_INFO, b), -11);
}

TEST_F(DeviceTest, BusyRegionIsRetriedOnceAndNeverReleasedUnheld) {
  // One refusal is absorbed by the retry; the two set further down use up both attempts and give
  // -12 (ENOMEM).
  board.refuseRegionRequests(1);
  EXPECT_EQ(initDevice(), 0);
  EXPECT_TRUE(board.regionClaimed());
  EXPECT_EQ(board.regionReleases(), 0);

  module.reset();
  ASSERT_EQ(board.regionReleases(), 1);  // unloading gives back what it held
  load();
  zm_user_file fresh{};
  board.refuseRegionRequests(2);
  EXPECT_EQ(initDevice(&fresh), -12);
  // Still the one release from the unload above: a region that was never obtained must not be
  // released, since another owner may hold it.
  EXPECT_EQ(board.regionReleases(), 1);
  Block b;
  EXPECT_EQ(ioctl(QLSI_CMD_GET_FRAME_INFO, b, nullptr, 0, &fresh), -11);
}

// The frame code sits in the upper half of master word 0 and the revision in the lower: code 10
// makes 0x000A0104, read as id 6, revision 0x0104, 22 lanes in all and 16 IOB lanes. Codes 3 and
// 10 report 0 present lanes whatever the register holds. The unknown code 5 still succeeds, with
// id and lane counts 0.
TEST_F(DeviceTest, FrameInformationFollowsTheFrameCode) {
  struct Case {
    uint32_t code, id, total, iob;
    bool presentFromRegister;
  };
  const Case cases[] = {
      {1, 1, 3, 2, true},   {2, 2, 5, 4, true},    {3, 3, 16, 9, false}, {8, 4, 3, 2, true},
      {9, 5, 5, 4, true},   {10, 6, 22, 16, false}, {5, 0, 0, 0, true},
  };
  ASSERT_EQ(initDevice(), 0);
  board.setMasterWord(14, 0x0000800F);
  board.setMasterWord(15, 0x00001234);
  for (const Case& c : cases) {
    board.setMasterWord(0, c.code << 16 | 0x0104);
    Block b;
    // Preset so that the id 0 of an unknown code is seen to be written and not just left in the
    // block.
    b.set(QLSI_OFF_FRAME_ID, 0xDEAD);
    ASSERT_EQ(ioctl(QLSI_CMD_GET_FRAME_INFO, b), 0) << "code " << c.code;
    EXPECT_EQ(b.get(QLSI_OFF_FRAME_ID), c.id) << "code " << c.code;
    EXPECT_EQ(b.get(QLSI_OFF_PL_REVISION), 0x0104u);
    EXPECT_EQ(b.get(QLSI_OFF_TOTAL_LANES), c.total) << "code " << c.code;
    EXPECT_EQ(b.get(QLSI_OFF_IOB_LANES), c.iob) << "code " << c.code;
    EXPECT_EQ(b.get(QLSI_OFF_PRESENT_LANES), c.presentFromRegister ? 0x1234u : 0u) << "code " << c.code;
    EXPECT_EQ(b.get(QLSI_OFF_ACTIVE_LANES), 0x800Fu);
  }
  EXPECT_TRUE(log.contains("get_total_lanes KERNEL Invalid Frame Type = 0"));
}

TEST_F(DeviceTest, UnreadableBlocksGiveEfault) {
  ASSERT_EQ(initDevice(), 0);
  for (unsigned cmd = 17; cmd <= 22; ++cmd)
    EXPECT_EQ(module->ioctl(file, cmd, nullptr), -14) << "command " << cmd;
  // The copy back of the frame information fails.
  Block b;
  // The first copy brings the block in and the second takes the result back, so this fails the way
  // out.
  zm_user_fail_copy(2);
  EXPECT_EQ(ioctl(QLSI_CMD_GET_FRAME_INFO, b), -14);
  zm_user_fail_copy(0);
  EXPECT_TRUE(log.contains("get_frame_info:"));
  EXPECT_EQ(zm_user_ioctl(nullptr, QLSI_CMD_DEVICE_INIT, b.data(), nullptr, 0), -14);
  expectLocksFree();
}

TEST_F(DeviceTest, UnloadFreesEveryLanesBuffers) {
  ASSERT_EQ(initDevice(), 0);
  for (uint32_t lane : {0u, 3u, 21u}) ASSERT_EQ(initLane(lane), 0);
  // Two buffers for each of the three lanes; unloading must free them without a close for each
  // lane.
  EXPECT_EQ(zm_user_allocations(), 6);
  module.reset();
  EXPECT_EQ(zm_user_allocations(), 0);
  EXPECT_FALSE(board.regionClaimed());
  EXPECT_TRUE(log.contains("QSLI_MODULE UN-LOAD"));
}

class SmallRegionTest : public ModuleTest {
 protected:
  SmallRegionTest() : ModuleTest(smallFrame()) {}
  // Static because it runs while the base class is still being constructed, before the test object
  // exists.
  static sim::FrameDescription smallFrame() {
    sim::FrameDescription f = frame22Lanes();
    f.regionSize = 0x40000;
    return f;
  }
};

// The frame still describes 22 lanes, but the 0x40000 region ends after lane 15. Lanes 16 to 21
// must be refused before a register is touched, as their registers lie outside the mapping.
TEST_F(SmallRegionTest, LanesBeyondTheRegionAreBadLinks) {
  ASSERT_EQ(initDevice(), 0);
  EXPECT_EQ(initLane(15), 0);
  for (uint32_t lane = 16; lane <= 21; ++lane) {
    EXPECT_EQ(initLane(lane), -22) << "lane " << lane;
    std::vector<uint32_t> words(1);
    EXPECT_EQ(transfer(lane, false, 0, 0, 0, words), -22) << "lane " << lane;
    EXPECT_EQ(board.laneWrites(lane), 0u);
  }
  EXPECT_TRUE(log.contains("qlsi_link_initialize BAD LINK 16"));
}

}  // namespace
}  // namespace zorvix::link::testing

namespace zorvix::link::testing {
namespace {

// The pointer field is 32 bits wide. 0xFFFFFFFF is the largest address that fits; 0x100000000
// needs a 33rd bit, so it is refused and the field keeps its 0.
TEST(ParamBlockTest, PointerFieldsNeverTruncateAnAddress) {
  Block b;
  b.set(QLSI_OFF_DATA_PTR, 0xABCD);
  EXPECT_EQ(qlsi_param_put_ptr(b.data(), QLSI_OFF_DATA_PTR, reinterpret_cast<void*>(uintptr_t(0xFFFFFFFFu))), 0);
  EXPECT_EQ(b.get(QLSI_OFF_DATA_PTR), 0xFFFFFFFFu);
  EXPECT_EQ(qlsi_param_put_ptr(b.data(), QLSI_OFF_TABLE_PTR, reinterpret_cast<void*>(uintptr_t(0x100000000ull))),
            -EINVAL);
  EXPECT_EQ(b.get(QLSI_OFF_TABLE_PTR), 0u);
  static_assert(sizeof(Block::words) == QLSI_PARAM_BYTES, "a block is 164 bytes");
}

}  // namespace
}  // namespace zorvix::link::testing
