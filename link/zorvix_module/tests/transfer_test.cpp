// Lane transfers: command words, the board store, completion, STAT errors and the hardware lock.
#include <thread>

#include "link/zorvix_module/tests/ModuleFixture.h"

namespace zorvix::link::testing {
namespace {

using sim::LockHolder;
using sim::WordAddress;

// Tests reads and writes of words on one lane, from the parameter block through the two command
// words to the board's store and back. A transfer takes the hardware lock, checks the link, sends
// its commands and polls STAT until completion or an error; each test breaks one of these steps
// and checks the result code, the log and that no lock is left behind. Lane 3 is made ready in
// SetUp, and tests that need lane 4 initialise it themselves. Faults are set on the board model
// before the transfer that should meet them.
class TransferTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ready(3);
  }
};

TEST_F(TransferTest, WriteSendsCommandWordsAndReachesTheStore) {
  std::vector<uint32_t> words = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(transfer(3, true, 3, 0x1A5, 0x10, words), 0);
  const sim::LaneCommand cmd = board.lastCommand(3);
  // The low half is the address 0x10 and the nine bits above it are the block 0x1A5.
  EXPECT_EQ(cmd.a, 0x13A50010u);
  // The top bit marks a write, and the count goes in less one from bit 12 up: 4 words give 3 << 12
  // = 0x3000.
  EXPECT_EQ(cmd.b, 0x80003000u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(board.store().read(WordAddress{3, 3, 0x1A5, 0x10 + i}), words[i]);
  expectLocksFree();
}

TEST_F(TransferTest, WordCountsRoundTripThroughTheStore) {
  // 16 and 1,024 go in bursts of 8, the others word by word.
  for (uint32_t count : {1u, 7u, 8u, 9u, 16u, 1024u}) {
    std::vector<uint32_t> out(count), in(count, 0);
    // Every count uses the same address, so the count is part of each word; data left by an
    // earlier round would not compare equal.
    for (uint32_t i = 0; i < count; ++i) out[i] = count << 16 | i;
    ASSERT_EQ(transfer(3, true, 2, 0x40, 0x100, out), 0) << count;
    ASSERT_EQ(transfer(3, false, 2, 0x40, 0x100, in), 0) << count;
    EXPECT_EQ(in, out) << count;
    // The last command is the read, so the top bit is clear: 1,024 words give 1,023 << 12 =
    // 0x3FF000.
    EXPECT_EQ(board.lastCommand(3).b, (count - 1) << 12) << count;
  }
  // Other processes see the words a read brings in.
  board.store().write(WordAddress{3, 0, 0, 0}, 0x10B10002);
  std::vector<uint32_t> id(1);
  ASSERT_EQ(transfer(3, false, 0, 0, 0, id), 0);
  EXPECT_EQ(id[0], 0x10B10002u);
}

TEST_F(TransferTest, CompletionMustComeWithinAThousandPolls) {
  std::vector<uint32_t> words(2, 7);
  // The first read of STAT after command B is the error check, then the polls.
  board.setCompletion(3, 1001);
  EXPECT_EQ(transfer(3, true, 1, 1, 1, words), 0);

  board.setCompletion(3, 1002);
  EXPECT_EQ(transfer(3, true, 1, 1, 1, words), -5);
  EXPECT_TRUE(log.contains("QSLI:Lane:DEVICE TIMEOUT"));
  EXPECT_TRUE(log.contains("QSLI[3]:ERROR: WRITE DEV:1:BLK:1:ADDR:1:Sz2 ret=-5"));
  expectLocksFree();

  // 0 means that completion never comes, so the read has to end through the poll limit as well.
  board.setCompletion(3, 0);
  EXPECT_EQ(transfer(3, false, 1, 1, 1, words), -5);
  expectLocksFree();

  // The next transfer starts from a cleared STAT.
  board.setCompletion(3, 1);
  EXPECT_EQ(transfer(3, false, 1, 1, 1, words), 0);
}

TEST_F(TransferTest, LinkDownWritesNothing) {
  board.setLinkDown(3, true);
  const uint32_t writes = board.laneWrites(3);
  std::vector<uint32_t> words = {1, 2, 3, 4};
  // The link is checked before the first register write, so neither the lane nor the store
  // changes.
  EXPECT_EQ(transfer(3, true, 3, 0x1A5, 0x10, words), -19);
  EXPECT_EQ(board.laneWrites(3), writes);
  EXPECT_FALSE(board.store().contains(WordAddress{3, 3, 0x1A5, 0x10}));
  EXPECT_TRUE(log.contains("QSLI[3]:WRITE: LINK DOWN :stat=20"));
  expectLocksFree();
}

// Each case returns -19, whether or not the link is reset. Trouble in the command queue alone
// (0xC0) clears STAT and leaves the link up, while the other two cases also run the reset sequence
// 7, 3, 0.
TEST_F(TransferTest, StatusErrorsAreDecodedAndResetTheLinkWhenTheyMust) {
  struct Case {
    uint32_t status;
    const char* text;
    bool resets;
  };
  const Case cases[] = {
      {0x10200, "QSLI[3]:ERROR STAT_REG=[:10200:RTN_Q_MIS::RTN_SHRT::]", true},
      {0x000C0, "QSLI[3]:ERROR STAT_REG=[:c0:CMD_Q_OFLW::CMD_Q_UFLW::]", false},
      {0x4C001, "QSLI[3]:ERROR STAT_REG=[:4c001:RTN_Q_OFLW::RTN_Q_UFLW::AURORA_FAIL::MSG ERR:]", true},
  };
  for (const Case& c : cases) {
    log.clear();
    // RST writes add up over the cases and the lane's initialisation, so each case is measured
    // from its own start.
    const size_t resetsBefore = board.rstWrites(3).size();
    board.setCompletion(3, 2, c.status);
    std::vector<uint32_t> words(1);
    EXPECT_EQ(transfer(3, false, 0, 0, 0, words), -19) << c.text;
    EXPECT_TRUE(log.contains(c.text)) << c.text;
    EXPECT_TRUE(log.contains("QSLI[3]:ERROR: STAT BAD 2")) << c.text;
    const std::vector<uint32_t> rst = board.rstWrites(3);
    if (c.resets) {
      ASSERT_EQ(rst.size(), resetsBefore + 3) << c.text;
      EXPECT_EQ(rst[resetsBefore], 7u);  // mode 7, then the handshake's 3 and the final 0
    } else {
      EXPECT_EQ(rst.size(), resetsBefore) << c.text;
    }
    // STAT must be clear afterwards, or the next transfer would report this error again.
    EXPECT_EQ(board.stat(3), 0u) << c.text;
    expectLocksFree();
  }
  // A return count of 2 without an error bit is an ordinary completion.
  board.setCompletion(3, 1, 0x200);
  std::vector<uint32_t> words(1);
  EXPECT_EQ(transfer(3, false, 0, 0, 0, words), 0);
}

TEST_F(TransferTest, FailedLinkResetAfterAStatusErrorGivesEio) {
  board.setCompletion(3, 1, 0x10200);
  // The status asks for a reset and the reset then fails, so the caller gets -5 in place of the
  // usual -19.
  board.setHandshakeTimeout(3, true);
  std::vector<uint32_t> words(1);
  EXPECT_EQ(transfer(3, false, 0, 0, 0, words), -5);
  expectLocksFree();
}

TEST_F(TransferTest, HardwareLockHeldElsewhere) {
  // 5 s is longer than the 4.5 s that the module waits. The time is that of the board's clock,
  // which the test reads before and after.
  board.holdLock(3, 5'000'000'000ull);
  const uint32_t writes = board.laneWrites(3);
  const uint64_t start = board.clock().nowNs();
  std::vector<uint32_t> words(1, 5);
  EXPECT_EQ(transfer(3, true, 0, 0, 0, words), -16);
  EXPECT_GE(board.clock().nowNs() - start, 4'500'000'000ull);
  EXPECT_EQ(board.laneWrites(3), writes);
  // Giving up must not release the lock, which belongs to the other master.
  EXPECT_EQ(board.lockHolder(3), LockHolder::OtherMaster);
  EXPECT_TRUE(log.contains("QSLI[3]:BUS LOCK TIMEOUT:r=-16 WRITE"));
  EXPECT_EQ(zm_user_locks_held(), 0);

  // A lock given back within 4.5 s is waited for.
  board.holdLock(3, 4'000'000'000ull);
  EXPECT_EQ(transfer(3, true, 0, 0, 0, words), 0);
  expectLocksFree();
}

TEST_F(TransferTest, BadBlocksAreRefusedWithLocksFree) {
  // Lane 4 is made usable for the two cases on bad data addresses; lane 5 is left alone for the
  // uninitialised case.
  ASSERT_EQ(initLane(4), 0);
  struct Case {
    const char* name;
    int32_t link;
    uint32_t direction, count, pointer;
    long result;
  };
  const Case cases[] = {
      {"link 22", 22, 0, 1, ZM_USER_DATA_ADDR, -22},
      {"negative link", -1, 0, 1, ZM_USER_DATA_ADDR, -22},
      {"lane not initialised", 5, 0, 1, ZM_USER_DATA_ADDR, -22},
      {"count 0", 3, 0, 0, ZM_USER_DATA_ADDR, -12},
      {"count beyond a lane area", 3, 1, 1025, ZM_USER_DATA_ADDR, -12},
      {"count 4096", 3, 0, 4096, ZM_USER_DATA_ADDR, -12},
      {"direction 2", 3, 2, 1, ZM_USER_DATA_ADDR, -22},
      {"null data", 3, 1, 1, 0, -14},
      {"data past the caller's words", 4, 1, 9, ZM_USER_DATA_ADDR, -14},
      {"read into an unmapped address", 4, 0, 1, 0x1000, -14},
  };
  // Eight words for the caller, so a count of 9 runs past the end and gives -14 (EFAULT).
  std::vector<uint32_t> data(8, 1);
  for (const Case& c : cases) {
    const uint32_t commands = board.commandsStarted(3) + board.commandsStarted(4);
    Block b;
    b.set(QLSI_OFF_LINK, uint32_t(c.link))
        .set(QLSI_OFF_DIRECTION, c.direction)
        .set(QLSI_OFF_COUNT, c.count)
        .set(QLSI_OFF_DATA_PTR, c.pointer);
    EXPECT_EQ(ioctl(QLSI_CMD_DEVICE_TRANSFER, b, data.data(), data.size() * 4), c.result) << c.name;
    expectLocksFree();
    // A read fetches its words from the lane first and finds the bad address when it copies them
    // out, so its -14 comes after a command was started. All other cases must be refused before
    // that.
    if (c.direction == 1 || c.result != -14) {
      EXPECT_EQ(board.commandsStarted(3) + board.commandsStarted(4), commands) << c.name;
    }
  }
  EXPECT_TRUE(log.contains("ERROR: size 1025 Param err"));
  EXPECT_TRUE(log.contains("qlsi_device_transfer BAD LINK -1"));
  EXPECT_TRUE(log.contains("qlsi_device_transfer LINK NOT INITIALIZED 5"));

  // A failed copy of the words from or to the caller.
  std::vector<uint32_t> words(4, 9);
  zm_user_fail_copy(2);  // the block copies, the words do not
  EXPECT_EQ(transfer(3, true, 0, 0, 0, words), -14);
  EXPECT_TRUE(log.contains("qlsi_device_transfer COPY FROM USER FAIL:3"));
  zm_user_fail_copy(2);
  EXPECT_EQ(transfer(3, false, 0, 0, 0, words), -14);
  EXPECT_TRUE(log.contains("qlsi_device_transfer COPY TO USER FAIL"));
  expectLocksFree();
  // The injected copy failure strikes once, so this read needs no reset of it and shows that the
  // lane still works.
  EXPECT_EQ(transfer(3, false, 0, 0, 0, words), 0);
}

// Two threads on lane 3 and two on lane 4 write and read back 8 words at a time. Both threads of a
// lane use the same block, so they overwrite each other; that is allowed as long as each transfer
// is whole.
TEST_F(TransferTest, LanesRunInParallelAndEachLaneSerialises) {
  ASSERT_EQ(initLane(4), 0);
  auto worker = [this](uint32_t lane, uint32_t base, int* failures) {
    for (uint32_t i = 0; i < 200; ++i) {
      // Words 1 and 3 are tied to word 0, so a mixture of two writes would break the relation:
      // with i = 5 on lane 3 they are 0x10005, 0x10006 and 0x10008.
      std::vector<uint32_t> out = {base + i, base + i + 1, base + i + 2, base + i + 3, 0, 0, 0, 0};
      std::vector<uint32_t> in(8);
      zm_user_file f{};
      Block init;
      // Each round opens a new file, which has to issue the initialise command before its
      // transfers are accepted.
      if (module->ioctl(f, QLSI_CMD_DEVICE_INIT, init.data()) != 0) ++*failures;
      Block b;
      b.set(QLSI_OFF_LINK, lane).set(QLSI_OFF_DIRECTION, 1).set(QLSI_OFF_BLOCK, base >> 16)
          .set(QLSI_OFF_DATA_PTR, ZM_USER_DATA_ADDR).set(QLSI_OFF_COUNT, 8);
      if (module->ioctl(f, QLSI_CMD_DEVICE_TRANSFER, b.data(), out.data(), 32) != 0) ++*failures;
      b.set(QLSI_OFF_DIRECTION, 0);
      if (module->ioctl(f, QLSI_CMD_DEVICE_TRANSFER, b.data(), in.data(), 32) != 0) ++*failures;
      // Another thread may write the same lane between the two, never half of it.
      if (in[1] != in[0] + 1 || in[3] != in[0] + 3) ++*failures;
    }
  };
  // One counter per thread, read after the joins, so the threads need no lock to report.
  int failures[4] = {};
  std::vector<std::thread> threads;
  threads.emplace_back(worker, 3, 0x10000, &failures[0]);
  threads.emplace_back(worker, 3, 0x10000, &failures[1]);
  threads.emplace_back(worker, 4, 0x20000, &failures[2]);
  threads.emplace_back(worker, 4, 0x20000, &failures[3]);
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  expectLocksFree();
}

}  // namespace
}  // namespace zorvix::link::testing
