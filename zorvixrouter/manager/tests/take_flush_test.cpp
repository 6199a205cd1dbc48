// A take's flush through the router frame adapter on a simulated frame: the
// changed embedded-audio mux registers ride behind the trigger's go word, and
// stay pending when the trigger did not get through.
#include <gtest/gtest.h>

#include "zorvixrouter/frame/tests/FrameFixture.h"
#include "zorvixrouter/manager/RouterFrameAdapter.h"

namespace zorvix::router {
namespace {

using frame::testing::fr5Boards;
using frame::testing::FrameFixture;

constexpr uint16_t kMaskBlock = 150;
constexpr uint32_t kMaskAddress = 513;
constexpr uint16_t kGoBlock = 9;

// slot1 is on lane 1; out[1] is mux position 15 (device 0, register 3: block
// (3 + 110) x 2).
constexpr uint32_t kLane = 1;
constexpr uint32_t kOut1MuxBlock = 226;

class TakeFlush : public FrameFixture {};

TEST_F(TakeFlush, TheMuxRidesWithTheTriggerAndStaysPendingBehindOneThatFailed) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  RouterFrameAdapter adapter(*frame, link.get(), fci.get());
  boards::ZorvixIOB* board = frame->getBoard(1);
  ASSERT_NE(board, nullptr);
  ASSERT_EQ(frame->getLaneForSlot(1), int(kLane));
  ASSERT_FALSE(adapter.microBlazePresent());

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot1.in[1].sdi.ch1"));
  ASSERT_NE(board->muxChangedMask(), 0u) << "an SDI take turns its output's embedded audio on";
  store.write({kLane, 0, kOut1MuxBlock, 0}, 0);
  uint32_t mask = 0;
  ASSERT_TRUE(adapter.updateSDIXpts(mask));
  bool goTaken = false;
  EXPECT_TRUE(adapter.writeTriggerGoAndMux(kMaskBlock, kMaskAddress, mask, kGoBlock, 0, 3, goTaken));
  EXPECT_TRUE(goTaken);
  EXPECT_EQ(boardWord(0, 0, kGoBlock, 0), 3u);
  EXPECT_EQ(boardWord(kLane, 0, kOut1MuxBlock, 0), 16u) << "the mux went with the trigger";
  EXPECT_EQ(sram->getWord("audio_mux", 0), board->muxBits());
  EXPECT_EQ(board->muxChangedMask(), 0u);
  // Nothing is left for the rest of the flush to write.
  store.write({kLane, 0, kOut1MuxBlock, 0}, 0x77);
  adapter.finishFlush();
  EXPECT_EQ(boardWord(kLane, 0, kOut1MuxBlock, 0), 0x77u);

  // The link gone: the trigger fails and the next take's mux stays pending,
  // for the flush that is tried again.
  ASSERT_TRUE(sdiTake("slot1.out[2].sdi.ch1", "slot1.in[1].sdi.ch1"));
  const uint32_t pending = board->muxChangedMask();
  ASSERT_NE(pending, 0u);
  daemon.reset();
  EXPECT_FALSE(adapter.writeTriggerGoAndMux(kMaskBlock, kMaskAddress, mask, kGoBlock, 0, 3, goTaken));
  EXPECT_FALSE(goTaken);
  EXPECT_EQ(board->muxChangedMask(), pending);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace zorvix::router
