/*
 * Drives dev_* transfers, resets and closes through the tool's own link bottom and checks the
 * results, the printed lines and what reached the boards. FakeLink installs the bottom with a
 * backend that makes devices over one shared FakeBoards, so a test can look at the traffic, or
 * make it fail, from the board side. The later tests swap the fake for the simulated boards, alone
 * and next to a running daemon. The installed bottom and its context are process-wide and the
 * semaphores are kernel objects, so the tests uninstall the bottom and use key bases of their own.
 */
#include <gtest/gtest.h>
#include <sys/sem.h>

#include <atomic>
#include <future>
#include <string>

#include "link/QSLIDaemon/tests/DaemonFixture.h"
#include "link/QSLIDaemon/tests/FakeLinkBackend.h"
#include "multiviewer/cardlib/qslidrv/QslidrvLink.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace {

using qsliq::testing::FakeBoards;
using qsliq::testing::FakeLinkBackend;

// The bottom installed over fake boards with semaphore keys of the test's
// own; `opened` counts the devices the bottom made.
struct FakeLink {
  // Shared with the devices the backend makes, so register contents and command counts outlive a
  // device that is closed and opened again.
  std::shared_ptr<FakeBoards> boards = std::make_shared<FakeBoards>();
  // System V semaphores are visible to the whole machine, so a fixed base could meet those of
  // another test process.
  int keyBase = qsliq::testing::uniqueKeyBase();
  std::atomic<int> opened{0};

  explicit FakeLink(std::chrono::milliseconds lockTimeout = std::chrono::milliseconds(5000)) {
    QslidrvSettings s;
    // Captures `this`: the object must outlive the installed settings, which the destructor
    // ensures by uninstalling.
    s.backend = [this] {
      ++opened;
      return std::make_unique<FakeLinkBackend>(boards);
    };
    s.semKeyBase = keyBase;
    s.lockTimeout = lockTimeout;
    qslidrv_install(std::move(s));
  }
  // The link is closed before its semaphores go, so nothing still uses them. They would otherwise
  // stay in the kernel after the process ends.
  ~FakeLink() {
    qslidrv_uninstall();
    qsliusr_remove_semaphores(keyBase);
  }
};

TEST(QslidrvTest, TransfersReachTheBoardsThroughTheDevAccessLayer) {
  FakeLink link;
  const qsli_dev d{3, 1, 20};
  const uint32_t out[3] = {7, 8, 9};
  EXPECT_EQ(dev_write_block(&d, 0x40, out, 3), 3);
  // Words go to consecutive registers: 7, 8, 9 from 0x40 on leave 8 in 0x41 and 9 in 0x42.
  EXPECT_EQ(link.boards->get(3, 1, 20, 0x42), 9u);
  EXPECT_EQ(dev_read_reg(&d, 0x41), 8u);
  EXPECT_EQ(link.opened.load(), 1);
  EXPECT_EQ(link.boards->count(QLSI_CMD_LINK_INITIALIZE), 1) << "a link is initialised once";
}

TEST(QslidrvTest, LinkAboveTwentyOneIsRefusedWithoutOpeningTheDevice) {
  FakeLink link;
  uint32_t w = 0;
  EXPECT_EQ(qslidrv_link_transfer(22, 0, 0, 0, &w, 1, false), -19);
  EXPECT_EQ(qslidrv_reset(22), -19);
  EXPECT_EQ(link.opened.load(), 0);
  // 16 is the first lane out of range but would still pass the link limit of 21, so the -1 shows
  // that the lane check is a separate one.
  const qsli_dev lane16{16, 0, 0};
  EXPECT_EQ(lane_reset(&lane16), -1);
  EXPECT_EQ(lane_reset_remote(&lane16), -1);
  EXPECT_EQ(link.opened.load(), 0);
}

TEST(QslidrvTest, MissingDeviceFailsOnceAndIsNotOpenedAgain) {
  zorvix::testkit::ScratchRoot root;  // no /dev/zorvix_module under it
  // With no backend given, the bottom opens the rooted device path, which the scratch root leaves
  // empty.
  qslidrv_install({});
  const qsli_dev d{2, 0, 0};
  uint32_t w = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dev_read_block(&d, 0, &w, 1), -19);
  std::string out = testing::internal::GetCapturedStdout();
  // Two codes are in play: the initialisation line names -13, while the transfer gets, prints and
  // returns -19.
  const size_t init = out.find("qslidrv_init_new INIT FAILED link[2]  ERR=-13\n");
  const size_t cannot = out.find("qslidrv_transfer cannot init r=-19\n");
  ASSERT_NE(init, std::string::npos) << out;
  ASSERT_NE(cannot, std::string::npos) << out;
  EXPECT_LT(init, cannot);

  // The second read gets the same -19, but from the kept context: the link is reported as failed
  // without another attempt to open the device.
  testing::internal::CaptureStdout();
  EXPECT_EQ(dev_read_block(&d, 0, &w, 1), -19);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Cant open()"), std::string::npos) << "the device is not tried again: " << out;
  EXPECT_NE(out.find("link INIT FAILED link[2]"), std::string::npos) << out;
  // Also discards the failed context, which would otherwise be kept for the next test.
  qslidrv_uninstall();
}

// No memory for the link context: every operation says so and fails, and the
// next one tries the allocation again.
TEST(QslidrvTest, AContextThatCannotBeAllocatedIsReportedAsOutOfMemory) {
  FakeLink link;
  // Static because allocateContext is a plain function pointer, so its lambda cannot capture. It
  // is set back to 0 below in case the test runs more than once in a process.
  static int refusals = 0;
  refusals = 0;
  QslidrvSettings s;
  s.backend = [&link] { return std::make_unique<FakeLinkBackend>(link.boards); };
  s.semKeyBase = link.keyBase;
  s.allocateContext = []() -> qsliusr_context* {
    ++refusals;
    return nullptr;
  };
  // Replaces the settings FakeLink installed. Its destructor still cleans up, since the key base
  // is the same.
  qslidrv_install(std::move(s));
  testing::internal::CaptureStdout();
  EXPECT_EQ(qslidrv_init_new(nullptr, 4), -12);
  const qsli_dev d{4, 0, 0};
  uint32_t w = 0;
  // A transfer hides the -12 from its caller behind -19 and only prints it, whereas the reset
  // below returns the -12 itself.
  EXPECT_EQ(dev_read_block(&d, 0, &w, 1), -19);
  EXPECT_EQ(qslidrv_reset(4), -12) << "a reset without a context goes no further";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "qslidrv_init_new OOM link[4]\n"
            "qslidrv_init_new OOM link[4]\nqslidrv_transfer cannot init r=-12\n"
            "qslidrv_init_new OOM link[4]\nqslidrv_reset cannot init r=-12\n");
  // One refusal per operation: unlike a device that failed to open, a failed allocation is not
  // remembered.
  EXPECT_EQ(refusals, 3);
  EXPECT_EQ(link.boards->count(QLSI_CMD_LINK_INITIALIZE), 0);
}

TEST(QslidrvTest, TimeOutsAreRetriedOnceAndBusyMovesNothing) {
  FakeLink link;
  const qsli_dev d{5, 0, 1};
  uint32_t w[2] = {};
  // -110 is ETIMEDOUT on Linux, the one result here that leads to a second try: two lines, two
  // transfers at the boards, then the error goes to the caller.
  link.boards->failTransfers = -110;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dev_read_block(&d, 12, w, 2), -110);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "TIMEOUT, retries remaining: 1, link_id:5 dev:0 blk:1 addr:12 size:2 read:1\n"
            "TIMEOUT, retries remaining: 0, link_id:5 dev:0 blk:1 addr:12 size:2 read:1\n");
  EXPECT_EQ(link.boards->count(QLSI_CMD_DEVICE_TRANSFER), 2);

  // Busy (-16) comes back as 0 words moved rather than as an error. Another failure such as -5
  // passes through unchanged, and success answers the word count, 2.
  link.boards->failTransfers = -16;
  EXPECT_EQ(dev_write_block(&d, 12, w, 2), 0);
  link.boards->failTransfers = -5;
  EXPECT_EQ(dev_write_block(&d, 12, w, 2), -5);
  link.boards->failTransfers = 0;
  EXPECT_EQ(dev_write_block(&d, 12, w, 2), 2);
}

TEST(QslidrvTest, ResetsGoToTheLinkAndFailuresAreNamed) {
  FakeLink link;
  const qsli_dev d{4, 0, 0};
  EXPECT_EQ(lane_reset(&d), 0);
  EXPECT_EQ(lane_reset_remote(&d), 0);
  // The host and the client reset both reach the boards as this one command.
  EXPECT_EQ(link.boards->count(QLSI_CMD_DEVICE_RESET), 2);

  // A closed link opens again on the next operation.
  EXPECT_EQ(qslidrv_close_all(), 0);
  EXPECT_EQ(dev_read_reg(&d, 0), 0u);
  // The first device was opened by lane_reset, the second by the read after the close.
  EXPECT_EQ(link.opened.load(), 2);

  testing::internal::CaptureStdout();
  // A client reset has no link limit of its own: the failed initialisation is printed with -19,
  // yet the call goes on to the library, whose -22 is the result.
  EXPECT_EQ(qslidrv_reset_remote(25), -22);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("qslidrv_reset_remote cannot init r=-19"), std::string::npos) << out;
  EXPECT_NE(out.find("qslidrv_reset_remote Link[25] failed r=-22 (Invalid argument)"), std::string::npos) << out;
}

// Another user holding the link's semaphore keeps the transfer waiting; it
// goes through once the semaphore is freed.
TEST(QslidrvTest, TransferWaitsForTheLinksSemaphore) {
  FakeLink link;
  link.boards->set(6, 0, 0, 3, 0x1234);
  const qsli_dev d{6, 0, 0};
  ASSERT_EQ(dev_read_reg(&d, 3), 0x1234u);  // the link is initialised, the semaphore made

  // A second user in the same process: the same key base gives it the same kernel semaphore for
  // link 6, and the same boards lie beneath.
  qsliusr_context other;
  other.semKeyBase = link.keyBase;
  other.backend = std::make_unique<FakeLinkBackend>(link.boards);
  ASSERT_EQ(qsliusr_open_interface(&other, "/dev/zorvix_module"), 0);
  ASSERT_EQ(qlsiusr_link_hold(&other, 6), 0);
  const int transfersBefore = link.boards->count(QLSI_CMD_DEVICE_TRANSFER);

  // Runs on its own thread because the read blocks until this one releases the semaphore.
  auto read = std::async(std::launch::async, [&] { return dev_read_reg(&d, 3); });
  // GETNCNT counts the waiters on the semaphore, so 1 proves the read is blocked there and has not
  // merely failed to start yet.
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return semctl(other.semid[6], 0, GETNCNT) == 1; },
                                         std::chrono::milliseconds(10000)))
      << "the transfer never waited for the semaphore";
  EXPECT_EQ(link.boards->count(QLSI_CMD_DEVICE_TRANSFER), transfersBefore);
  qlsiusr_link_release(&other, 6);
  EXPECT_EQ(read.get(), 0x1234u);
  qsliusr_close_interface(&other);
}

// The environment's settings put the link on the frame's simulated boards
// with the given semaphores; without them the rooted device is opened.
TEST(QslidrvTest, SimulationSettingsChooseTheLink) {
  zorvix::testkit::ScratchRoot root;
  root.write(zorvix::sim::kFrameFilePath, qsliq::testing::kDefaultFrame);
  zorvix::SimulationSettings env;
  env.simulated = true;
  env.semKeyBase = qsliq::testing::uniqueKeyBase();
  qslidrv_install(qslidrv_settings_of(env));
  const qsli_dev d{2, 0, 7};
  EXPECT_EQ(dev_write_reg(&d, 9, 0x5A), 1);
  // semget without IPC_CREAT only finds an existing semaphore, so success shows the write made the
  // one for link 2 at base + 2.
  EXPECT_GE(semget(*env.semKeyBase + 2, 1, 0), 0) << "the link's semaphore has the given key";
  qslidrv_uninstall();
  // Opened separately after the bottom is gone, so the value must have reached the store itself:
  // link 2, device 0, block 7, register 9.
  zorvix::sim::BoardStore store;
  std::string error;
  ASSERT_TRUE(store.open(root.path(zorvix::sim::kBoardStorePath), &error)) << error;
  EXPECT_EQ(store.read({2, 0, 7, 9}), 0x5Au);
  qsliusr_remove_semaphores(*env.semKeyBase);

  qslidrv_install(qslidrv_settings_of(zorvix::SimulationSettings{}));
  uint32_t w = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dev_read_block(&d, 0, &w, 1), -19);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("INIT FAILED"), std::string::npos);
  qslidrv_uninstall();
}

// The tool and the link daemon on the same simulated boards and semaphores.
class QslidrvBesideDaemonTest : public qsliq::testing::DaemonTest {};

TEST_F(QslidrvBesideDaemonTest, BothTransferOnOneStore) {
  startDaemon();
  QslidrvSettings s;
  s.backend = [] { return zorvix::link::makeSimulatedBackend(); };
  // The fixture's key base, so that the tool and the daemon take turns on the same semaphores.
  s.semKeyBase = keyBase;
  qslidrv_install(std::move(s));
  const qsli_dev d{3, 1, 20};
  const uint32_t out[2] = {0xAB, 0xCD};
  ASSERT_EQ(dev_write_block(&d, 0x10, out, 2), 2);
  EXPECT_EQ(word(3, 1, 20, 0x11), 0xCDu);
  uint32_t viaDaemon[2] = {};
  // The last argument is the direction, false to read and true to write. The client answers 0 for
  // success where dev_write_block answers the word count.
  ASSERT_EQ(client().transfer(3, 1, 20, 0x10, viaDaemon, 2, false), 0);
  EXPECT_EQ(viaDaemon[0], 0xABu);

  uint32_t back = 0x77;
  ASSERT_EQ(client().transfer(3, 1, 20, 0x30, &back, 1, true), 0);
  EXPECT_EQ(dev_read_reg(&d, 0x30), 0x77u);
  qslidrv_uninstall();
}

}  // namespace
