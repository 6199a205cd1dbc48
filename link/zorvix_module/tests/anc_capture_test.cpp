// Ancillary-data capture: subscribe checks, the timer's passes into the
// buffer, the eventfd, errors, the subscriber's end and the mapping.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

#include "link/zorvix_module/tests/ModuleFixture.h"

namespace zorvix::link::testing {
namespace {

using sim::LockHolder;
using sim::WordAddress;

// Drives ancillary-data capture against a simulated board: a test subscribes a link with an
// eventfd, moves the module's time on, then reads what the timer's passes left in the mapped
// buffer, the eventfd and the log. The buffer starts with a counter, a result and a word count,
// followed by two 24-word areas at bytes 12 and 108 and, from byte 204, a place of 4,096 bytes per
// channel. The first cycle is expected once runFor has covered the 500 ms start delay. A leak
// check needs the link unsubscribed or its subscriber gone, and the buffer unmapped, before
// allocations are compared with the baseline.
constexpr uint64_t kStartNs = 500'000'000;
// The pause inside a cycle, 60 us. Running for kStartNs + kRetryNs therefore covers both passes of
// the first cycle.
constexpr uint64_t kRetryNs = 60'000;
constexpr uint64_t kPeriodNs = 13'000'000;
// 204 bytes ahead of the channels plus 18 places of 4,096 bytes: 204 + 73,728 = 73,932. This is
// just over 18 pages, which is why the mapping test may map 19 pages but not 20.
constexpr unsigned long kBufBytes = 73932;

class AncCaptureTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_EQ(initDevice(), 0);
    efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(efd, 0);
    // Taken after device initialisation, so later comparisons count what subscriptions and
    // mappings allocate and not what the device itself holds.
    baseline = zm_user_allocations();
  }
  void TearDown() override { close(efd); }

  // Passes its arguments on unchecked, so that the module does the refusing; link is signed to let
  // a test send -1. Operation 4 subscribes and 8, below, unsubscribes, both through the same
  // command.
  long subscribe(int32_t link, uint32_t channels, uint32_t divisor, int fd) {
    Block b;
    b.set(QLSI_OFF_LINK, uint32_t(link))
        .set(QLSI_OFF_OPERATION, 4)
        .set(QLSI_OFF_SDI_CHANNELS, channels)
        .set(QLSI_OFF_ANC_DIVISOR, divisor)
        .set(QLSI_OFF_EVENTFD, uint32_t(fd));
    return ioctl(QLSI_CMD_ANC_SUBSCRIBE, b);
  }
  long unsubscribe(uint32_t link) {
    Block b;
    b.set(QLSI_OFF_LINK, link).set(QLSI_OFF_OPERATION, 8);
    return ioctl(QLSI_CMD_ANC_SUBSCRIBE, b);
  }
  // What the eventfd was raised by since the last read (0: not raised).
  uint64_t signalled() {
    uint64_t v = 0;
    // A read returns the sum of all raises and sets the eventfd back to 0. It is non-blocking, so
    // with nothing raised the read fails at once and the result is 0 instead of a hang.
    return read(efd, &v, sizeof(v)) == sizeof(v) ? v : 0;
  }
  // The link travels as the page offset of the mapping. The result is indexed in 32-bit words,
  // hence the byte offsets divided by 4 in the tests.
  uint32_t* map(uint32_t link) {
    int err = 0;
    void* p = zm_user_mmap(&file, kBufBytes, link, &err);
    EXPECT_EQ(err, 0);
    return static_cast<uint32_t*>(p);
  }
  void fillBlock(uint32_t lane, uint32_t device, uint32_t block, uint32_t words, uint32_t tag) {
    // The word's index is or-ed into the tag, so the tag's low bits must be clear: 256 words need
    // the low eight, as in 0xC1000.
    for (uint32_t i = 0; i < words; ++i) board.store().write(WordAddress{lane, device, block, i}, tag | i);
  }

  int efd = -1;
  long baseline = 0;
};

TEST_F(AncCaptureTest, SubscribeRefusesBadRequests) {
  // Takes lane 5 out of the 22-bit active mask for the inactive-lane case. Bit 16 stays set, so
  // link 16 is refused for its number and not for its state.
  board.setMasterWord(14, 0x3FFFFF & ~(1u << 5));
  // Link 3 is taken first, so that the second-subscriber case below meets an existing one and gets
  // -16 (EBUSY). Link 4 stays free, which leaves the bad argument as the one reason for its
  // refusals.
  ASSERT_EQ(subscribe(3, 2, 1, efd), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  struct Case {
    const char* what;
    int32_t link;
    uint32_t channels, divisor;
    int fd;
    long result;
  } cases[] = {
      {"link 16", 16, 1, 1, efd, -22},
      {"negative link", -1, 1, 1, efd, -22},
      {"inactive lane", 5, 1, 1, efd, -19},
      {"second subscriber", 3, 1, 1, efd, -16},
      {"19 channels", 4, 19, 1, efd, -22},
      {"no channel", 4, 0, 1, efd, -22},
      {"divisor 0", 4, 2, 0, efd, -22},
      {"divisor above the count", 4, 2, 3, efd, -22},
      {"descriptor 0", 4, 2, 1, 0, -22},
      {"not an eventfd", 4, 2, 1, pipeFds[0], -22},
      {"closed descriptor", 4, 2, 1, 999, -22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subscribe(c.link, c.channels, c.divisor, c.fd), c.result) << c.what;
    expectLocksFree();
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_TRUE(log.contains("qsli_anc_subscribe subscriber exists (zorvix_user _on[3]"));
  EXPECT_TRUE(log.contains("qsli_anc_subscribe BAD SDI CHAN #19 MAX=18"));
  EXPECT_TRUE(log.contains("qsli_anc_subscribe LINK HW DOWN5"));
  // Only the one good subscription holds a buffer.
  ASSERT_EQ(unsubscribe(3), 0);
  EXPECT_EQ(zm_user_allocations(), baseline);
}

TEST_F(AncCaptureTest, CyclePausesOnceThenFillsTheBufferAndRaisesTheEventfd) {
  fillBlock(3, 0, 170, 24, 0xA0000);
  fillBlock(3, 0, 171, 256, 0xC0000);
  fillBlock(3, 1, 172, 256, 0xC1000);
  ASSERT_EQ(subscribe(3, 2, 1, efd), 0);
  uint32_t* buf = map(3);
  ASSERT_NE(buf, nullptr);
  // Words announced for the channels: 2 channels of 1,024 words, a full 4,096-byte place each. One
  // channel gives 1,024 in the mapping test.
  EXPECT_EQ(buf[2], 2048u);

  // The first expiry reads channel 0 and pauses; nothing is announced yet.
  module->runFor(kStartNs);
  EXPECT_EQ(board.commandsStarted(3), 2u);
  EXPECT_EQ(signalled(), 0u);
  expectLocksFree();

  module->runFor(kRetryNs);
  // The eventfd goes up after the second pass and not after the first, so a woken subscriber finds
  // both channels in place.
  EXPECT_EQ(signalled(), 1u);
  EXPECT_EQ(buf[0], 1u);
  EXPECT_EQ(buf[1], 0u);
  for (uint32_t i = 0; i < 24; ++i) {
    EXPECT_EQ(buf[12 / 4 + i], 0xA0000 | i);
    EXPECT_EQ(buf[108 / 4 + i], 0xA0000 | i);
  }
  for (uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(buf[204 / 4 + i], 0xC0000 | i);
    EXPECT_EQ(buf[(204 + 4096) / 4 + i], 0xC1000 | i);
  }
  EXPECT_EQ(buf[(204 + 1024) / 4], 0u);  // a channel's words stay in its own place
  expectLocksFree();

  // The next cycle a period on; the eventfd is raised by the counter.
  module->runFor(kPeriodNs + kRetryNs);
  // The read after the first cycle emptied the eventfd, so this 2 comes from the second cycle
  // alone and equals the counter in buf[0].
  EXPECT_EQ(signalled(), 2u);
  EXPECT_EQ(buf[0], 2u);

  ASSERT_EQ(unsubscribe(3), 0);
  // The mapping keeps the (cleared) buffer until it is closed.
  EXPECT_EQ(buf[2], 0u);
  // Counted after the unsubscribe: ten more periods, 130 ms, without a new command show that the
  // timer no longer reads the lane.
  const uint32_t commands = board.commandsStarted(3);
  module->runFor(10 * kPeriodNs);
  EXPECT_EQ(board.commandsStarted(3), commands);
  EXPECT_EQ(zm_user_munmap(buf), 0);
  EXPECT_EQ(zm_user_allocations(), baseline);
}

// Block 172 carries a different tag on each device, so the word found tells which one was read.
// With divisor 2 channel 1 comes from device 0; with divisor 1, in the cycle test above, it comes
// from device 1.
TEST_F(AncCaptureTest, DivisorPicksTheDevices) {
  fillBlock(3, 0, 172, 256, 0xD0000);
  fillBlock(3, 1, 172, 256, 0xD1000);
  ASSERT_EQ(subscribe(3, 2, 2, efd), 0);
  uint32_t* buf = map(3);
  module->runFor(kStartNs + kRetryNs);
  EXPECT_EQ(buf[(204 + 4096) / 4 + 5], 0xD0005u);  // count / divisor = 1 device
  EXPECT_EQ(zm_user_munmap(buf), 0);
}

TEST_F(AncCaptureTest, LaneLeavingTheActiveMaskNotifiesOnceAndStops) {
  ASSERT_EQ(subscribe(3, 1, 1, efd), 0);
  uint32_t* buf = map(3);
  module->runFor(kStartNs + kRetryNs);
  ASSERT_EQ(signalled(), 1u);

  board.setMasterWord(14, 0x3FFFFF & ~(1u << 3));
  // Counted before the cycle that finds the lane gone, so the later comparison covers that cycle
  // too: the failure is reported without starting a command.
  const uint32_t commands = board.commandsStarted(3);
  module->runFor(kPeriodNs);
  EXPECT_EQ(signalled(), 2u);
  EXPECT_EQ(int32_t(buf[1]), -4);
  EXPECT_TRUE(log.contains("anc_user_notify_tasklet[3] QSLI HW DOWN r=-4"));
  EXPECT_TRUE(log.contains("ANC SIGNAL[3]"));

  board.setMasterWord(14, 0x3FFFFF);
  module->runFor(20 * kPeriodNs);
  // The lane is back in the mask, yet 20 periods bring no signal: capture does not resume by
  // itself.
  EXPECT_EQ(signalled(), 0u);
  EXPECT_EQ(board.commandsStarted(3), commands);
  // Stopped, not ended: the subscriber must unsubscribe first.
  EXPECT_EQ(subscribe(3, 1, 1, efd), -16);
  EXPECT_EQ(zm_user_munmap(buf), 0);
  ASSERT_EQ(unsubscribe(3), 0);
  EXPECT_EQ(subscribe(3, 1, 1, efd), 0);
}

// A failed read still ends in one signal, with -1 in buf[1]. No test here initialises lane 3,
// which would itself write RST, so the empty list of RST writes speaks for the timer's pass alone.
TEST_F(AncCaptureTest, ReadFailuresReachTheSubscriberWithoutResettingFromTheTimer) {
  struct Case {
    const char* what;
    uint32_t afterReads, status;
  } cases[] = {
      {"no completion", 0, 0x100},
      {"link failure with a message error, which asks for a link reset", 1, 0x40101},
  };
  for (const Case& c : cases) {
    board.setCompletion(3, c.afterReads, c.status);
    ASSERT_EQ(subscribe(3, 1, 1, efd), 0) << c.what;
    uint32_t* buf = map(3);
    module->runFor(kStartNs + kRetryNs);
    EXPECT_EQ(signalled(), 1u) << c.what;
    EXPECT_EQ(int32_t(buf[1]), -1) << c.what;
    EXPECT_TRUE(log.contains("STATUS_RD2 FAILED r=-1")) << c.what;
    EXPECT_TRUE(board.rstWrites(3).empty()) << c.what;
    expectLocksFree();
    EXPECT_EQ(zm_user_munmap(buf), 0);
    ASSERT_EQ(unsubscribe(3), 0);
    // Gives the lane a normal completion again after one read of STAT, so the next case starts
    // without the previous fault.
    board.setCompletion(3, 1);
  }
}

TEST_F(AncCaptureTest, BusyLaneSkipsTheCycleWithoutTouchingIt) {
  board.holdLock(3, sim::BoardModel::kForever);
  // Subscribing works while another master holds the lane's lock; the lock matters when the timer
  // wants to read.
  ASSERT_EQ(subscribe(3, 1, 1, efd), 0);
  module->runFor(kStartNs + 5 * kPeriodNs);
  EXPECT_EQ(board.commandsStarted(3), 0u);
  EXPECT_EQ(signalled(), 0u);
  EXPECT_EQ(board.lockHolder(3), LockHolder::OtherMaster);

  board.holdLock(3, 0);
  module->runFor(kPeriodNs + kRetryNs);
  // A skipped cycle leaves the counter alone: after several of them the first one to run raises
  // the eventfd by 1.
  EXPECT_EQ(signalled(), 1u);
  expectLocksFree();
  ASSERT_EQ(unsubscribe(3), 0);
}

TEST_F(AncCaptureTest, SubscriberExitEndsTheSubscription) {
  // The subscription is tied to the process current at the call. The pid is set back to 0 before
  // process 4242 ends, so later calls come from another process.
  zm_user_set_pid(4242);
  ASSERT_EQ(subscribe(3, 1, 1, efd), 0);
  zm_user_set_pid(0);
  zm_user_process_exit(4242);
  module->runFor(kStartNs + kRetryNs);
  EXPECT_TRUE(log.contains("LOOKUP USER TASK FAIL (usr pid EXIT() VPID=4242 link=3"));
  EXPECT_EQ(signalled(), 0u);
  const uint32_t commands = board.commandsStarted(3);
  module->runFor(10 * kPeriodNs);
  EXPECT_EQ(board.commandsStarted(3), commands);
  int err = 0;
  // The ended subscription gives no mapping: -22, as for a link that never had a subscriber.
  // Unlike a lane that went down, the link can then be taken again without an unsubscribe.
  EXPECT_EQ(zm_user_mmap(&file, kBufBytes, 3, &err), nullptr);
  EXPECT_EQ(err, -22);

  // The link is free for the next subscriber.
  ASSERT_EQ(subscribe(3, 1, 1, efd), 0);
  module->runFor(kStartNs + kRetryNs);
  EXPECT_EQ(signalled(), 1u);
  ASSERT_EQ(unsubscribe(3), 0);
  EXPECT_EQ(zm_user_allocations(), baseline);
}

TEST_F(AncCaptureTest, MappingNeedsASubscribedLinkAndALengthWithinItsBuffer) {
  ASSERT_EQ(subscribe(3, 1, 1, efd), 0);
  struct Case {
    const char* what;
    unsigned long length, pgoff;
    int result;
  } cases[] = {
      {"not subscribed", 4096, 4, -22},
      {"link 16", 4096, 16, -22},
      {"longer than the buffer", 20 * 4096, 3, -22},
      {"empty", 0, 3, -22},
      {"whole buffer", 19 * 4096, 3, 0},
      {"high offset bits ignored", 4096, 3 | 1ul << 20, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a call that leaves err unset shows up as a
    // failure.
    int err = 1;
    void* p = zm_user_mmap(&file, c.length, c.pgoff, &err);
    EXPECT_EQ(err, c.result) << c.what;
    if (p) {
      EXPECT_EQ(static_cast<uint32_t*>(p)[2], 1024u) << c.what;
      EXPECT_EQ(zm_user_munmap(p), 0);
    }
  }
  zm_user_file unopened{};
  int err = 0;
  // A file that never initialised the device gets -11 (EAGAIN), the same answer as the commands in
  // the device tests, even though link 3 is subscribed.
  EXPECT_EQ(zm_user_mmap(&unopened, 4096, 3, &err), nullptr);
  EXPECT_EQ(err, -11);
  ASSERT_EQ(unsubscribe(3), 0);
  EXPECT_EQ(zm_user_allocations(), baseline);
}

TEST_F(AncCaptureTest, TestPatternFillsTheAnnouncedArea) {
  zm_user_set_anc_params(1, 60'000);
  ASSERT_EQ(subscribe(3, 2, 1, efd), 0);
  uint32_t* buf = map(3);
  module->runFor(kStartNs + kRetryNs);
  zm_user_set_anc_params(0, 60'000);
  EXPECT_EQ(buf[12 / 4], 0u);
  // 108 / 4 + 23 is word 50, the last one before the channels start at word 51.
  EXPECT_EQ(buf[108 / 4 + 23], 0x01010101u);
  // The announced end for two channels is byte 204 + 8,192 = 8,396, so word 2,098 is the last one
  // filled and word 2,099 must stay 0.
  EXPECT_EQ(buf[(204 + 2 * 4096) / 4 - 1], 0xFFFFFFFFu);
  EXPECT_EQ(buf[(204 + 2 * 4096) / 4], 0u);
  EXPECT_EQ(zm_user_munmap(buf), 0);
}

}  // namespace
}  // namespace zorvix::link::testing
