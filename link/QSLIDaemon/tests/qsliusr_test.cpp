/*
 * Exercises the link library against fake boards and real System V semaphores. A test opens a
 * context, calls the library through it, then checks the return codes, the semaphore values and
 * what the fake boards counted or stored. The semaphores are the state shared between callers:
 * value 1 is a free link, 0 a held one. Failures come back as negative Linux errno numbers, so -22
 * is EINVAL, -19 is ENODEV and -110 is ETIMEDOUT.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "link/QSLIDaemon/tests/FakeLinkBackend.h"
#include "link/zorvix_module/qlsi_param.h"

namespace qsliq::testing {
namespace {

using std::chrono::milliseconds;

TEST(LinkLibrary, OpensWithOneLockPerLinkCreatedFreeAndGroupOnly) {
  FakeContext f;
  ASSERT_EQ(f.open, 0);
  EXPECT_EQ(f.boards->count(QLSI_CMD_DEVICE_INIT), 1);
  for (int n = 0; n < kQsliLinks; ++n) {
    ASSERT_GE(f.ctx.semid[n], 0);
    EXPECT_EQ(semctl(f.ctx.semid[n], 0, GETVAL), 1) << n;
    semid_ds ds{};
    ASSERT_EQ(semctl(f.ctx.semid[n], 0, IPC_STAT, &ds), 0);
    // The mask keeps only the permission bits; 0660 lets owner and group read and alter the
    // semaphore and gives others nothing.
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0660u) << n;
  }
}

TEST(LinkLibrary, RefusesWhatItCannotServe) {
  FakeContext f;
  uint32_t word = 1;
  // Links outside 0..21 never index the tables.
  for (int link : {-1, 22, 255}) {
    EXPECT_EQ(qlsiusr_link_read(&f.ctx, link, 0, 0, 0, &word, 1), -22) << link;
    EXPECT_EQ(qlsiusr_link_initialize(&f.ctx, link), -22) << link;
    EXPECT_EQ(qlsiusr_link_client_reset(&f.ctx, link), -22) << link;
  }
  // Logdump needs this process's own initialisation of the link.
  EXPECT_EQ(qlsiusr_link_logdump(&f.ctx, 3), -19);
  ASSERT_EQ(qlsiusr_link_initialize(&f.ctx, 3), 0);
  EXPECT_EQ(qlsiusr_link_logdump(&f.ctx, 3), 0);
  // A closed device: -22, nothing issued.
  const int before = f.boards->count(QLSI_CMD_DEVICE_TRANSFER);
  qsliusr_close_interface(&f.ctx);
  EXPECT_EQ(qlsiusr_link_read(&f.ctx, 3, 0, 0, 0, &word, 1), -22);
  EXPECT_EQ(qsliusr_get_frame_info(&f.ctx, nullptr), -22);
  EXPECT_EQ(f.boards->count(QLSI_CMD_DEVICE_TRANSFER), before);
}

TEST(LinkLibrary, WritesAndReadsBackThroughTheBackend) {
  FakeContext f;
  uint32_t out[3] = {7, 8, 9}, in[3] = {};
  ASSERT_EQ(qlsiusr_link_write(&f.ctx, 4, 1, 20, 100, out, 3), 0);
  ASSERT_EQ(qlsiusr_link_read(&f.ctx, 4, 1, 20, 100, in, 3), 0);
  EXPECT_EQ(in[2], 9u);
  // Words land at consecutive addresses from 100 on, so 101 holds the second one, 8.
  EXPECT_EQ(f.boards->get(4, 1, 20, 101), 8u);
}

TEST(LinkLibrary, ZeroWordTransferTakesTheLockThenRefusesWithoutAnIoctl) {
  FakeContext f(uniqueKeyBase(), milliseconds(200));
  ::testing::internal::CaptureStdout();
  uint32_t word = 0;
  EXPECT_EQ(qlsiusr_link_transfer(&f.ctx, 2, 0, 0, 0, &word, 0, 1), -22);
  EXPECT_EQ(qlsiusr_link_transfer(&f.ctx, 2, 0, 0, 0, nullptr, 4, 1), -22);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("qlsiusr_link_transfer link[2] NULL SIZE error"), std::string::npos);
  EXPECT_EQ(f.boards->count(QLSI_CMD_DEVICE_TRANSFER), 0);
  EXPECT_EQ(semctl(f.ctx.semid[2], 0, GETVAL), 1);  // freed again
  // With the lock held elsewhere the refusal waits for it: the lock comes first.
  ASSERT_EQ(qsliusr_sem_lock(f.ctx.semid[2]), 0);
  // The lock is not recursive: this same process took it above, and its own call still times out
  // instead of reaching the size check that gave -22.
  EXPECT_EQ(qlsiusr_link_transfer(&f.ctx, 2, 0, 0, 0, &word, 0, 1), -110);
  qsliusr_sem_unlock(f.ctx.semid[2]);
}

TEST(LinkLibrary, AHeldLinkTakesTransfersWithoutItsLockAndKeepsOthersOut) {
  FakeContext f(uniqueKeyBase(), milliseconds(200));
  ASSERT_EQ(qlsiusr_link_hold(&f.ctx, 6), 0);
  EXPECT_EQ(semctl(f.ctx.semid[6], 0, GETVAL), 0);
  uint32_t out[2] = {0x11, 0x22}, in[2] = {};
  EXPECT_EQ(qlsiusr_link_transfer_held(&f.ctx, 6, 0, 9, 4, out, 2, 1), 0);
  EXPECT_EQ(qlsiusr_link_transfer_held(&f.ctx, 6, 0, 9, 4, in, 2, 0), 0);
  EXPECT_EQ(in[1], 0x22u);
  // Anyone else's transfer on that link, this context's plain calls included, waits for the release.
  EXPECT_EQ(qlsiusr_link_read(&f.ctx, 6, 0, 9, 4, in, 1), -110);
  // A hold does not nest, so a second one on the same link times out as well.
  EXPECT_EQ(qlsiusr_link_hold(&f.ctx, 6), -110);
  qlsiusr_link_release(&f.ctx, 6);
  EXPECT_EQ(semctl(f.ctx.semid[6], 0, GETVAL), 1);
  // The held write started at address 4, so its second word, 0x22, is found at address 5 after the
  // release.
  EXPECT_EQ(qlsiusr_link_read(&f.ctx, 6, 0, 9, 5, in, 1), 0);
  EXPECT_EQ(in[0], 0x22u);
  // Links out of range are refused before any lock.
  EXPECT_EQ(qlsiusr_link_hold(&f.ctx, 22), -22);
  EXPECT_EQ(qlsiusr_link_transfer_held(&f.ctx, -1, 0, 0, 0, in, 1, 0), -22);
}

TEST(LinkLibrary, FiveRuFrameTakesPresentLanesFromThePresenceRegister) {
  struct Case {
    uint32_t presence;
    uint32_t mask;
  };
  // In these cases bit 0 of the mask is set whatever the register says, presence bits 0-9 move to
  // 1-10, bits 10-11 move to 14-15, and higher bits are dropped. So 0x401 gives 0x1 | 0x2 | 0x4000
  // = 0x4003, and 0xFFFFF000 leaves just 0x1.
  for (const Case c : {Case{0, 0x1}, Case{0xFFF, 0xC7FF}, Case{0x401, 0x4003}, Case{0xFFFFF000, 0x1}}) {
    FakeContext f;
    f.boards->frameInfo[0] = 3;
    // A mask from the module that must not survive: the expected value comes from the presence
    // word alone.
    f.boards->frameInfo[3] = 0xDEAD;
    f.boards->set(14, 0, 0, 3, c.presence);
    uint32_t info[5] = {};
    ASSERT_EQ(qsliusr_get_frame_info(&f.ctx, info), 0);
    EXPECT_EQ(info[3], c.mask) << std::hex << c.presence;
    EXPECT_EQ(f.ctx.linkInitialized[0], 1);
    EXPECT_EQ(f.ctx.linkInitialized[14], 1);
  }
  // Other frames keep the module's mask and never touch link 14.
  FakeContext other;
  other.boards->frameInfo[3] = 0x1234;
  uint32_t info[5] = {};
  ASSERT_EQ(qsliusr_get_frame_info(&other.ctx, info), 0);
  EXPECT_EQ(info[3], 0x1234u);
  EXPECT_EQ(other.boards->count(QLSI_CMD_DEVICE_TRANSFER), 0);
}

TEST(LinkLibrary, AHolderKilledWithTheLockBlocksNobody) {
  FakeContext f(uniqueKeyBase(), milliseconds(4000));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    qsliusr_context ctx;
    // The same key base makes the child open the parent's semaphores, while its fake boards are
    // its own, so the lock is all they contend for.
    ctx.semKeyBase = f.ctx.semKeyBase;
    ctx.backend = std::make_unique<FakeLinkBackend>(std::make_shared<FakeBoards>());
    if (qsliusr_open_interface(&ctx, "/dev/zorvix_module") != 0) _exit(2);
    if (qsliusr_sem_lock(ctx.semid[5]) != 0) _exit(3);
    const char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(4);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(semctl(f.ctx.semid[5], 0, GETVAL), 0);  // held by the child
  // SIGKILL cannot be caught, so no unlock code in the child gets to run, and the read below
  // succeeds only if the lock is recovered without it.
  kill(child, SIGKILL);
  int status = 0;
  // Reaping the child first makes sure it is gone before the read asks for the lock.
  waitpid(child, &status, 0);
  uint32_t word = 0;
  EXPECT_EQ(qlsiusr_link_read(&f.ctx, 5, 0, 0, 0, &word, 1), 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace qsliq::testing
