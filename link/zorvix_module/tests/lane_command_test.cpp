// Lane commands besides transfers: initialise, close, reset and log dump.
#include "link/zorvix_module/tests/ModuleFixture.h"

namespace zorvix::link::testing {
namespace {

using sim::LockHolder;

// Tests the commands that manage a lane instead of moving data: initialise, close, reset and log
// dump. Initialising gives a lane its two buffers and resets its client side, closing takes the
// buffers away, and a transfer is used as the probe for which state the lane is in. Link numbers
// are checked before anything is written to the lane. The reset test loads a module and a board of
// its own for each case, so that one fault cannot reach the next.
class LaneCommandTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_EQ(initDevice(), 0);
  }
  // The lane is signed so that -1 can be sent; it arrives in the block as 0xFFFFFFFF.
  long laneCommand(unsigned cmd, int32_t lane) {
    Block b;
    b.set(QLSI_OFF_LINK, uint32_t(lane));
    return ioctl(cmd, b);
  }
};

TEST_F(LaneCommandTest, InitialiseSetsUpTheLaneOnce) {
  ASSERT_EQ(initLane(7), 0);
  EXPECT_EQ(board.rstWrites(7), (std::vector<uint32_t>{4, 0}));  // client reset
  // The control register holds the lane's own number, as in the log dump of lane 5 further down.
  EXPECT_EQ(board.laneRegister(7, 0), 7u);                        // CTRL
  EXPECT_EQ(zm_user_allocations(), 2);
  expectLocksFree();

  const uint32_t writes = board.laneWrites(7);
  // A second initialise succeeds but does nothing: no new buffers, and no RST write that would
  // disturb a lane in use.
  EXPECT_EQ(initLane(7), 0);
  EXPECT_EQ(zm_user_allocations(), 2);
  EXPECT_EQ(board.laneWrites(7), writes);
}

TEST_F(LaneCommandTest, InitialiseDoesNotDependOnTheLink) {
  board.setLinkDown(8, true);
  EXPECT_EQ(initLane(8), 0);
  expectLocksFree();
  std::vector<uint32_t> words(1);
  // The link state is checked by the transfer: the lane is initialised, so the answer is -19
  // (ENODEV) and not the -22 of an uninitialised lane.
  EXPECT_EQ(transfer(8, false, 0, 0, 0, words), -19);
}

TEST_F(LaneCommandTest, InitialiseWithoutMemoryLeavesTheLaneUninitialised) {
  // The write buffer is allocated first and the read buffer second. When the second fails the
  // first must be freed again, hence 0 allocations in both rounds.
  for (unsigned nth : {1u, 2u}) {
    zm_user_fail_alloc(nth);
    EXPECT_EQ(initLane(9), -12) << nth;
    EXPECT_EQ(zm_user_allocations(), 0) << nth;
    expectLocksFree();
  }
  EXPECT_TRUE(log.contains("qlsi_link_initialize NO WR BUF L[9]"));
  EXPECT_TRUE(log.contains("qlsi_link_initialize NO RD BUF L[9]"));
  std::vector<uint32_t> words(1);
  EXPECT_EQ(transfer(9, false, 0, 0, 0, words), -22);
  // The failure leaves nothing behind, so a later attempt can succeed.
  EXPECT_EQ(initLane(9), 0);
}

TEST_F(LaneCommandTest, CloseFreesTheBuffersAndTheLaneCanBeInitialisedAgain) {
  ASSERT_EQ(initLane(2), 0);
  EXPECT_EQ(laneCommand(QLSI_CMD_LINK_CLOSE, 2), 0);
  EXPECT_EQ(zm_user_allocations(), 0);
  std::vector<uint32_t> words(1);
  // A closed lane answers like one that was never initialised, instead of using buffers that are
  // gone.
  EXPECT_EQ(transfer(2, false, 0, 0, 0, words), -22);
  ASSERT_EQ(initLane(2), 0);
  EXPECT_EQ(transfer(2, false, 0, 0, 0, words), 0);
}

TEST_F(LaneCommandTest, LaneCommandsCheckTheLinkFirst) {
  for (unsigned cmd : {17u, 18u, 19u, 20u, 21u})
    for (int32_t lane : {-1, 22, 1000}) EXPECT_EQ(laneCommand(cmd, lane), -22) << cmd << " lane " << lane;
  // Lane 6 has a valid number but was not initialised, which these three commands refuse before
  // writing to it.
  for (unsigned cmd : {17u, 19u, 20u}) EXPECT_EQ(laneCommand(cmd, 6), -22) << cmd;
  EXPECT_TRUE(log.contains("qlsi_device_reset BAD LINK ID 22"));
  EXPECT_TRUE(log.contains("qlsi_device_logdump LINK NOT INITIALIZED 6"));
  EXPECT_EQ(board.laneWrites(6), 0u);
  expectLocksFree();
}

// Bit 0 of the operation resets the host side and bit 1 the client side; the first RST value is 3
// for the host, 4 for the client and 7 for both. With the host included the handshake writes 3,
// and a final 0 ends the reset. A handshake time-out stops after the first value, so no 0 follows,
// while a link that stays down is noticed after the full sequence. A busy lock gives -19 here, not
// the -16 of a transfer, and writes nothing.
TEST_F(LaneCommandTest, ResetModesAndOutcomes) {
  ASSERT_EQ(initLane(3), 0);
  struct Case {
    const char* name;
    uint32_t operation;
    void (*fault)(sim::BoardModel&);
    long result;
    std::vector<uint32_t> rst;
    const char* line;
  };
  auto none = [](sim::BoardModel&) {};
  const Case cases[] = {
      {"host and client", 3, none, 0, {7, 3, 0}, "qlsi_device_reset [3] H C LINK_UP  "},
      {"host", 1, none, 0, {3, 3, 0}, "qlsi_device_reset [3] H   LINK_UP  "},
      {"client", 2, none, 0, {4, 0}, "qlsi_device_reset [3]   C LINK_UP  "},
      {"wait only", 0, none, 0, {0, 0}, "qlsi_device_reset [3]     LINK_UP  "},
      {"handshake time-out", 3, [](sim::BoardModel& b) { b.setHandshakeTimeout(3, true); }, -16, {7},
       "qlsi_device_reset [3] H C  TIMEOUT "},
      {"link stays down", 2, [](sim::BoardModel& b) { b.setLinkDown(3, true); }, -5, {4, 0},
       "qlsi_device_reset [3]   C HW_DOWN  "},
      {"lock busy", 3, [](sim::BoardModel& b) { b.holdLock(3, sim::BoardModel::kForever); }, -19, {},
       "qlsi_device_reset [3] H C   HW LOCK BUSY"},
  };
  for (const Case& c : cases) {
    sim::BoardModel fresh(frame22Lanes());
    // Unloads the fixture's module before the case loads its own; after the first round there is
    // nothing left to unload.
    module.reset();
    log.clear();
    // Each case on a board of its own.
    auto runCase = [&](sim::BoardModel& b) {
      SimulatedModule m(b);
      zm_user_file f{};
      Block init;
      ASSERT_EQ(m.ioctl(f, QLSI_CMD_DEVICE_INIT, init.data()), 0);
      init.set(QLSI_OFF_LINK, 3);
      ASSERT_EQ(m.ioctl(f, QLSI_CMD_LINK_INITIALIZE, init.data()), 0);
      // Initialising has already written 4 and 0 to RST. Their number is noted so that the
      // comparison below sees what the reset itself wrote.
      const size_t before = b.rstWrites(3).size();
      // Set after the initialise, which has to succeed for the reset to be accepted at all.
      c.fault(b);
      Block r;
      r.set(QLSI_OFF_LINK, 3).set(QLSI_OFF_OPERATION, c.operation);
      EXPECT_EQ(m.ioctl(f, QLSI_CMD_DEVICE_RESET, r.data()), c.result) << c.name;
      const std::vector<uint32_t> all = b.rstWrites(3);
      EXPECT_EQ(std::vector<uint32_t>(all.begin() + long(before), all.end()), c.rst) << c.name;
      EXPECT_TRUE(log.contains(c.line)) << c.name;
      EXPECT_EQ(zm_user_locks_held(), 0) << c.name;
      // Not Controller, instead of None, because in the busy case the other master rightly still
      // holds the lock.
      EXPECT_NE(b.lockHolder(3), LockHolder::Controller) << c.name;
    };
    runCase(fresh);
  }
  // The log is cleared at the start of each round, so this line has to come from the last case,
  // the busy lock.
  EXPECT_TRUE(log.contains("_aurora_rst TIMEOUT LOCK 3"));
}

TEST_F(LaneCommandTest, LogDumpShowsTheLaneRegisters) {
  ASSERT_EQ(initLane(5), 0);
  EXPECT_EQ(laneCommand(QLSI_CMD_DEVICE_LOGDUMP, 5), 0);
  // The expected text stops at the second 0x, so the number after it is left open.
  EXPECT_TRUE(log.contains("[5]:QSLI_CTRL_REG       0x00000005 0x"));
  EXPECT_TRUE(log.contains("[5]:QSLI_RST_REG        0x00000010 0x"));
  EXPECT_TRUE(log.contains("[5]:QSLI_STAT_REG       0x"));
}

}  // namespace
}  // namespace zorvix::link::testing
