// Crosspoint tables and triggers through lane 0, and the overlay: its
// registration, the top-of-frame sequence handshake and the video mode.
#include "link/zorvix_module/tests/ModuleFixture.h"

namespace zorvix::link::testing {
namespace {

using sim::LockHolder;
using sim::WordAddress;

// Runs crosspoint tables, triggers and the overlay against the simulated board, through ioctl
// calls and raised interrupts. Tables and triggers go out on lane 0, while the overlay reads a
// sequence word on its registered lane and acknowledges it there. The two sides meet in the
// trigger word: with the overlay on, the video trigger is held back from the caller and written by
// the top-of-frame interrupt. A test must register the overlay before raising a frame, and each
// one that registers it turns it off again at the end.
constexpr unsigned kTofA = 66;
// The interrupt used when the overlay is registered with select 1; select 0 uses kTofA.
constexpr unsigned kTofB = 67;

class CrosspointTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_EQ(initDevice(), 0);
  }

  // The count is given apart from the words, so a test can announce more than the caller's memory
  // holds. The length handed to ioctl is in bytes, four per word.
  long writeTable(uint32_t id, int32_t count, std::vector<uint32_t>& words) {
    Block b;
    b.set(QLSI_OFF_TABLE_ID, id).set(QLSI_OFF_TABLE_COUNT, uint32_t(count)).set(QLSI_OFF_TABLE_PTR, ZM_USER_DATA_ADDR);
    return ioctl(QLSI_CMD_XPT_WRITE_TABLE, b, words.data(), words.size() * 4);
  }
  long trigger(uint32_t mode) {
    Block b;
    b.set(QLSI_OFF_TRIGGER_MODE, mode);
    return ioctl(QLSI_CMD_XPT_DO_TRIGGER, b);
  }
  long overlay(uint32_t enable, uint32_t lane = 10, uint32_t select = 0, uint32_t holdoff = 250) {
    Block b;
    b.set(QLSI_OFF_OVL_ENABLE, enable)
        .set(QLSI_OFF_OVL_LANE, lane)
        .set(QLSI_OFF_OVL_SELECT, select)
        .set(QLSI_OFF_OVL_HOLDOFF, holdoff);
    return ioctl(QLSI_CMD_PELORN_REGISTER, b);
  }
  uint32_t word(uint32_t lane, uint32_t block, uint32_t address) {
    return board.store().read(WordAddress{lane, 0, block, address});
  }
  void setWord(uint32_t lane, uint32_t block, uint32_t address, uint32_t v) {
    board.store().write(WordAddress{lane, 0, block, address}, v);
  }
  uint32_t master(uint32_t n) { return board.read32(n * 4); }
  // One top of frame with the switcher's sequence word on `lane`.
  void tof(uint32_t seq, uint32_t lane = 10, unsigned irq = kTofA) {
    // The sequence word has to be in block 0, word 10 before the interrupt, because the handler
    // reads it while the interrupt is raised. The module's answer appears in word 9 of the same
    // block.
    setWord(lane, 0, 10, seq);
    ASSERT_TRUE(module->raiseInterrupt(irq));
    expectLocksFree();
  }
};

TEST_F(CrosspointTest, TablesAreCheckedAndWrittenWhole) {
  // 300 words are more than any case asks for, so each refusal comes from the id or the count and
  // not from missing data.
  std::vector<uint32_t> words(300);
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x5200 + i;
  struct Case {
    const char* what;
    uint32_t id;
    int32_t count;
    long result;
  } cases[] = {
      {"table 153", 153, 10, -22},
      {"table 151 with 50 words", 151, 50, -22},
      {"no words", 150, 0, -22},
      {"negative count", 150, -1, -22},
      {"table 150 with 290 words", 150, 290, -22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeTable(c.id, c.count, words), c.result) << c.what;
    EXPECT_EQ(board.commandsStarted(0), 0u) << c.what;
  }

  ASSERT_EQ(writeTable(152, 37, words), 0);
  for (uint32_t i = 0; i < 37; ++i) EXPECT_EQ(word(0, 152, i), 0x5200 + i);
  // Exactly 37 words are written: 0 to 36 exist in the store and word 37 was never touched.
  EXPECT_FALSE(board.store().contains(WordAddress{0, 0, 152, 37}));
  ASSERT_EQ(writeTable(150, 289, words), 0);
  EXPECT_EQ(word(0, 150, 288), 0x5200u + 288);
  expectLocksFree();
}

TEST_F(CrosspointTest, TableFailuresAreReturned) {
  std::vector<uint32_t> words(49, 7);
  // Words the caller cannot give: nothing reaches the lane.
  std::vector<uint32_t> few(10, 7);
  // 49 words are 196 bytes, but the caller has 40. The copy fails with -14 (EFAULT) before the
  // lane is used.
  EXPECT_EQ(writeTable(151, 49, few), -14);
  EXPECT_EQ(board.commandsStarted(0), 0u);

  board.setLinkDown(0, true);
  EXPECT_EQ(writeTable(151, 49, words), -19);
  board.setLinkDown(0, false);
  // Held for 5 s, longer than the module waits, so the write gives up with -16 (EBUSY) while the
  // other master still has the lock.
  board.holdLock(0, 5'000'000'000ull);
  EXPECT_EQ(writeTable(151, 49, words), -16);
  EXPECT_EQ(board.lockHolder(0), LockHolder::OtherMaster);
  // This must hold although the other master still owns lane 0, so it speaks of the module's own
  // locks.
  expectLocksFree();
}

TEST_F(CrosspointTest, TriggersWithAndWithoutTheOverlay) {
  ASSERT_EQ(trigger(3), 0);
  EXPECT_EQ(word(0, 9, 0), 3u);
  ASSERT_EQ(trigger(1), 0);
  EXPECT_EQ(word(0, 9, 0), 1u);

  // From here on bit 0 of the mode is held back: 3 is written as 2, 2 stays 2, and 1 leaves
  // nothing to write, which still returns 0.
  ASSERT_EQ(overlay(1), 0);
  struct Case {
    uint32_t mode, written;  // 0: nothing written
  } cases[] = {{2, 2}, {1, 0}, {3, 2}};
  for (const Case& c : cases) {
    // A marker that no trigger writes, so a 2 left over from an earlier case cannot pass for a new
    // write.
    setWord(0, 9, 0, 0xEE);
    const uint32_t commands = board.commandsStarted(0);
    EXPECT_EQ(trigger(c.mode), 0) << c.mode;
    if (c.written) {
      EXPECT_EQ(word(0, 9, 0), c.written) << c.mode;
    } else {
      EXPECT_EQ(board.commandsStarted(0), commands) << c.mode;
    }
  }
  EXPECT_TRUE(log.contains("xpt_do_trigger VIDEO TRIGGER ON TOF PELORN"));
  ASSERT_EQ(overlay(0), 0);
}

TEST_F(CrosspointTest, OverlayRegistration) {
  // All nine low bits are set and so are some high ones, so the check below shows which part of
  // the register the video mode replaces.
  board.setMasterWord(13, 0xABC00000 | 0x1FF);
  board.setMasterWord(2, 0x1000);
  // Lane 11 is refused before an interrupt is requested; lanes 10 and 18 are the ones registered
  // in these tests.
  EXPECT_EQ(overlay(1, 11), -22);
  EXPECT_FALSE(zm_user_irq_registered(kTofA));

  ASSERT_EQ(overlay(1, 10, 1, 250), 0);
  EXPECT_TRUE(zm_user_irq_registered(kTofB));
  EXPECT_FALSE(zm_user_irq_registered(kTofA));
  EXPECT_EQ(master(16), 250u);
  // The 0x1000 set beforehand is kept and 0x00200020 is added to it.
  EXPECT_EQ(master(2), 0x00201020u);
  // 1080i 59.94 on reference B, the register's other bits kept.
  EXPECT_EQ(master(13), 0xABC00059u);
  EXPECT_TRUE(log.contains("zynq_set_vidmode rd=abc001ff REFB 1080i_59_94"));
  EXPECT_TRUE(log.contains("qsli_pelorn_register ENABLED TOF_(B) holdoff=250(uS) Pelorn_qsli[10] r=0"));
  // A second registration gets -17 (EEXIST); the overlay has to be turned off first.
  EXPECT_EQ(overlay(1, 10, 1), -17);

  ASSERT_EQ(overlay(0), 0);
  EXPECT_FALSE(zm_user_irq_registered(kTofB));
  EXPECT_EQ(master(16), 0u);
  // Turning the overlay off clears the whole register, the earlier 0x1000 included. The failed
  // registration below takes back its own bits alone.
  EXPECT_EQ(master(2), 0u);

  // An interrupt that cannot be had leaves the overlay off and its bits cleared.
  board.setMasterWord(2, 0x1000);
  zm_user_fail_irq(1);
  EXPECT_LT(overlay(1), 0);
  EXPECT_EQ(master(2), 0x1000u);
  EXPECT_EQ(master(16), 0u);
  // Works at once instead of giving -17, so the failed attempt left no registration behind.
  ASSERT_EQ(overlay(1), 0);
  ASSERT_EQ(overlay(0), 0);
}

TEST_F(CrosspointTest, TopOfFrameHandshake) {
  for (uint32_t i = 0; i < 161; ++i) setWord(0, 150, i, 0x1500 + i);
  setWord(10, 2, 0, 0x1234);  // clamped to 255 in the module's copy
  ASSERT_EQ(overlay(1), 0);
  // The low 24 bits carry one walking bit that starts at 1 and doubles with each matched frame.
  // These two frames bring the expected value to 4, which the next one sends.
  tof(0x05000001);
  tof(0x05000002);

  // The earlier frames have already written the trigger word; cleared here, a 1 further down must
  // come from the frame under test.
  setWord(0, 9, 0, 0);
  const uint32_t lane0 = board.commandsStarted(0);
  const uint32_t lane10 = board.commandsStarted(10);
  tof(0x05000004);
  EXPECT_TRUE(log.contains("MATCH =4"));
  // The acknowledgement is the matched bit with 0x01000000 added: 4 gives 0x01000004.
  EXPECT_EQ(word(10, 0, 9), 0x01000004u);
  EXPECT_EQ(board.commandsStarted(10), lane10 + 3);  // sequence, data block 2, acknowledge
  EXPECT_EQ(board.commandsStarted(0), lane0 + 3);    // table 150 read, written back, trigger
  EXPECT_EQ(word(0, 150, 160), 0x1500u + 160);
  EXPECT_EQ(word(0, 9, 0), 1u);
  EXPECT_EQ(zm_user_overlay_expected_seq(), 8u);
  // The mode stays; reference A from the sequence word.
  EXPECT_EQ(master(13) & 0x1FF, 0x159u);

  // A word out of step is not acknowledged, and the frame's trigger still comes.
  setWord(10, 0, 9, 0);
  setWord(0, 9, 0, 0);
  tof(0x05000005);
  EXPECT_TRUE(log.contains("UNMATCH rd=5 exp=8 raw_seq=5000005"));
  EXPECT_EQ(word(10, 0, 9), 0u);
  EXPECT_EQ(word(0, 9, 0), 1u);
  // The expected value does not move on a mismatch, so the sender can still go on with 8, as the
  // loop below does.
  EXPECT_EQ(zm_user_overlay_expected_seq(), 8u);

  // The walking bit wraps from 0x800000 back to 1.
  for (uint32_t bit = 8; bit <= 0x800000; bit <<= 1) tof(bit);
  EXPECT_EQ(zm_user_overlay_expected_seq(), 1u);
  EXPECT_EQ(word(10, 0, 9), 0x01800000u);
  ASSERT_EQ(overlay(0), 0);
}

TEST_F(CrosspointTest, RegisteredLaneIsTheOneRead) {
  ASSERT_EQ(overlay(1, 18, 0), 0);
  tof(1, 18);
  EXPECT_EQ(word(18, 0, 9), 0x01000001u);
  // No acknowledgement on lane 10, the default of the helpers, so the handler uses the registered
  // lane and not a fixed one.
  EXPECT_FALSE(board.store().contains(WordAddress{10, 0, 0, 9}));
  ASSERT_EQ(overlay(0), 0);
}

TEST_F(CrosspointTest, FailedSequenceReadGivesTheLaneBack) {
  ASSERT_EQ(overlay(1), 0);
  board.setLinkDown(10, true);
  tof(1);
  EXPECT_TRUE(log.contains("PEL SEQUENCE BLOCK"));
  // The lock must be given back on the error path too, or every later frame would have to wait for
  // it.
  EXPECT_NE(board.lockHolder(10), LockHolder::Controller);

  // The next frame finds the lane free at once.
  board.setLinkDown(10, false);
  log.clear();
  // The same sequence value again: the failed read did not advance the expected one, so 1 still
  // matches and is acknowledged.
  tof(1);
  EXPECT_FALSE(log.contains("LOCK HELD"));
  EXPECT_EQ(word(10, 0, 9), 0x01000001u);
  ASSERT_EQ(overlay(0), 0);
}

TEST_F(CrosspointTest, LocksOfOtherMastersAreWaitedForAndNeverFreed) {
  ASSERT_EQ(overlay(1), 0);
  board.holdLock(10, sim::BoardModel::kForever);
  board.holdLock(0, sim::BoardModel::kForever);
  tof(1);
  // Each wait in the handler has a limit. With both locks held for good the interrupt still
  // returns, having started no command on either lane.
  EXPECT_TRUE(log.contains("QSLI LOCK latency =10000"));
  EXPECT_TRUE(log.contains("Cannot QSLI FCB LOCK  TOUT 1001"));
  EXPECT_EQ(board.commandsStarted(10), 0u);
  EXPECT_EQ(board.commandsStarted(0), 0u);

  ASSERT_EQ(overlay(0), 0);
  // Neither the frame nor turning the overlay off may release a lock that the module does not own.
  EXPECT_EQ(board.lockHolder(10), LockHolder::OtherMaster);
  EXPECT_EQ(board.lockHolder(0), LockHolder::OtherMaster);
}

}  // namespace
}  // namespace zorvix::link::testing
