// Takes on a simulated FR5: the tables, the SRAM, the flush to the board
// model, the restart from the SRAM and the refusals of bad takes.
#include <gtest/gtest.h>

#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardModel.h"
#include "zorvixrouter/frame/tests/FrameFixture.h"

using namespace zorvix;
using namespace zorvix::frame;
using namespace zorvix::frame::testing;

namespace {

constexpr uint32_t kOut1AudioCh1 = 1 * 384 + 240 + 1 - 385;  // slot1.out[1] channel 1 on lane 1

}  // namespace

TEST_F(FrameFixture, DiscoveryReportsBoardsAndLeavesUnknownSlotsEmpty) {
  std::vector<std::pair<uint32_t, uint32_t>> words = fr5Boards();
  words.push_back({3, 0x60A70001});  // an IP board
  words.push_back({4, 0x12340001});  // not a board id
  testkit::LogCapture log;
  std::vector<int> notified;
  notify = [&notified](int value) { notified.push_back(value); };
  bringUp(sim::FrameKind::kFR5, words);
  EXPECT_NE(startOutput.find("Found and created ZorvixHDIO board on slot 1\n"), std::string::npos) << startOutput;
  EXPECT_NE(startOutput.find("Found and created ZorvixSFP board on slot 2\n"), std::string::npos);
  EXPECT_NE(startOutput.find("Found and created ZorvixKelpa board on slot 5\n"), std::string::npos);
  EXPECT_NE(startOutput.find("Found and created ZorvixIP board on slot 3\n"), std::string::npos);
  EXPECT_EQ(startOutput.find("slot 4\n"), std::string::npos);
  EXPECT_NE(manager->report.find("1: 00000001 (r3)\n"), std::string::npos) << manager->report;
  EXPECT_NE(manager->report.find("5: 00000001 (r1011)\n"), std::string::npos);
  EXPECT_NE(manager->report.find("4: 00000000 (r65535)\n"), std::string::npos);
  EXPECT_EQ(frame->getHeadCount(3), 2);
  EXPECT_EQ(frame->getHeadCount(4), 3);
  EXPECT_EQ(frame->getBoardTypeByName("slot5"), boards::ZorvixIOB::kKelpa);
  // Only the IP board relays to the frame's notification function.
  frame->getBoard(3)->relayNotification(3);
  frame->getBoard(1)->relayNotification(1);
  EXPECT_EQ(notified, std::vector<int>{3});

  // Found boards are kept; a second scan creates nothing.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(frame->discoverBoards(false), 0);
  ::testing::internal::GetCapturedStdout();

  std::vector<Slot> slots;
  ::testing::internal::CaptureStdout();
  frame->getFrameConfig(slots);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("getFrameConfig - scanning 9 slots"), std::string::npos);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0].id, "slot1");
  // in, out, 4 AUX sdi; per head 100 pip + 100 meters + 1 head; 16 + 16 audio and 4 AUX audio.
  EXPECT_EQ(slots[0].ports.size(), 16u + 16 + 4 + 3 * 201 + 32 + 4);
  EXPECT_EQ(slots[0].ports.back().id, "AUXB-out[1]");
  EXPECT_EQ(slots[0].ports.back().channels.size(), 64u);
  EXPECT_EQ(slots[3].id, "slot5");
  ASSERT_EQ(slots[3].ports.size(), 16u + 16 + 4 + 2);
  EXPECT_EQ(slots[3].ports.back().id, "AUXA-out[1]");
  EXPECT_EQ(slots[3].ports.back().channels.size(), 6u);

  frame->publishBoardRevisions();
  EXPECT_EQ(info->find("slot5")->software, "1011");
  EXPECT_EQ(info->find("slot4")->software, "NA");
  EXPECT_EQ(info->find("slot4")->assembly, "0");
  EXPECT_EQ(info->frameType, 3);

  store.write({1, 0, 22, 2}, 0x2000);  // slot 1: AUXA card present
  store.write({4, 0, 22, 2}, 0x3000);  // no board on lane 4: not asked
  frame->updateAuxCardPresence();
  ASSERT_EQ(info->audioInfo.size(), 18u);
  EXPECT_EQ(info->audioInfo[0], std::make_pair(std::string("slot1.AUXA"), 1));
  EXPECT_EQ(info->audioInfo[1], std::make_pair(std::string("slot1.AUXB"), 0));
  EXPECT_EQ(info->audioInfo[6], std::make_pair(std::string("slot4.AUXA"), 0));
}

// A board still starting may miss the first identification reads: the scan
// at start asks each lane up to ten times, the periodic scans once (each
// time through the link's own read retries).
TEST_F(FrameFixture, TheStartScanWaitsForASlowBoardAndLaterScansAskOnce) {
  const uint32_t linkReads = uint32_t(router::QSLIDirectSettings{}.readAttempts);
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  ASSERT_TRUE(frame->hasBoard(1));
  ASSERT_FALSE(frame->hasBoard(3));

  // Restarted with a board on lane 3 that answers on its tenth read.
  store.write({3, 0, 0, 0}, 0x10B10003);
  sim::BoardModel::setFailingReads(store, {3, 0, 0, 0}, 9 * linkReads);
  startModel();
  EXPECT_NE(startOutput.find("Found and created ZorvixHDIO board on slot 3\n"), std::string::npos) << startOutput;
  EXPECT_TRUE(frame->hasBoard(3));

  // A board put in later that misses one read waits for the next scan.
  store.write({4, 0, 0, 0}, 0x10B10003);
  sim::BoardModel::setFailingReads(store, {4, 0, 0, 0}, linkReads);
  ::testing::internal::CaptureStdout();
  const int firstLater = frame->discoverBoards(false);
  const int secondLater = frame->discoverBoards(false);
  const std::string later = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(firstLater, 0) << "a later scan reads each lane once";
  EXPECT_EQ(secondLater, 1) << later;
  EXPECT_TRUE(frame->hasBoard(4));
}

TEST_F(FrameFixture, TakeReachesTheHardwareAndSurvivesARestart) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  ASSERT_FALSE(kept);  // a fresh SRAM
  info->setPortIntParam("slot1", "out[1]", "trigger", 2);
  frame->updateOutputTriggers();

  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot1.in[1].sdi.ch1"));
  EXPECT_EQ(sram->getWord("sdi_xpt", 144), 0x200Fu);
  EXPECT_EQ(frame->getPortSource("slot1.out[1].sdi.ch1"), "slot1.in[1].sdi.ch1");
  ASSERT_TRUE(audioTake("slot1.out[1].audio.ch1", "slot2.in[3].audio.ch2"));
  const uint32_t input = 2 * 384 + (256 - 48) + 2 - 385;
  EXPECT_EQ(frame->getAudioXptWord(kOut1AudioCh1), input << 16);

  manager->flushTake();
  EXPECT_EQ(boardWord(0, 0, 150, 144), 0x200Fu);
  EXPECT_EQ(boardWord(0, 0, 150, 513), 5u);  // triggers 0 and 2 in use
  EXPECT_EQ(boardWord(0, 0, 9, 0), 3u);
  EXPECT_EQ(boardWord(0, 0, 309, kOut1AudioCh1), input << 16);
  EXPECT_EQ(boardWord(0, 0, 309, kOut1AudioCh1 + 1), 0xFFFF0000u);
  EXPECT_EQ(frame->getSDIXpt(1), ZorvixFrame::kDisconnect);

  // A disconnect mutes the output's cable driver (13 + k: device 0, bit 24 + 3); the next take unmutes it.
  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot0.disconnect[1].sdi.ch1"));
  manager->flushTake();
  EXPECT_EQ(boardWord(1, 0, 22, 1) >> 27 & 1u, 1u);
  EXPECT_EQ(frame->getSDIXpt(0), ZorvixFrame::kDisconnect);
  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot2.in[5].sdi.ch1"));
  manager->flushTake();
  EXPECT_EQ(boardWord(1, 0, 22, 1) >> 27 & 1u, 0u);
  const uint16_t routed = frame->getSDIXpt(0);
  EXPECT_EQ(routed, 16 + 4);
  ASSERT_TRUE(audioTake("slot1.out[1].audio.ch1", "slot2.in[3].audio.ch2"));

  // A new model on the same SRAM file restores the routes.
  const std::string hwTable = [&] {
    std::string t;
    for (uint32_t w = 0; w < 161; ++w) t += std::to_string(boardWord(0, 0, 150, w)) + ",";
    return t;
  }();
  for (uint32_t w = 0; w < 161; ++w) store.write({0, 0, 150, w}, 0);
  startModel();
  EXPECT_TRUE(kept);
  EXPECT_NE(startOutput.find("retrieving status from SRAM"), std::string::npos);
  EXPECT_EQ(frame->getSDIXpt(0), routed);
  EXPECT_EQ(frame->getAudioXptWord(kOut1AudioCh1), input << 16);
  std::string restored;
  for (uint32_t w = 0; w < 161; ++w) restored += std::to_string(boardWord(0, 0, 150, w)) + ",";
  EXPECT_EQ(restored, hwTable);

  // After a header wipe every output starts disconnected.
  sram->setWord("sram_header", 0, 0);
  startModel();
  EXPECT_FALSE(kept);
  for (uint32_t o = 0; o < frame->getSDIOutputCount(); ++o) ASSERT_EQ(frame->getSDIXpt(int(o)), ZorvixFrame::kDisconnect);
  EXPECT_EQ(boardWord(0, 0, 150, 144), 0x2000u | 160);  // the disconnect code, with the trigger the description keeps
}

// A take on the bus holds its SRAM words (SDI, audio, mux, FR5's XPT2) until
// it is answered: the hardware may have it before the SRAM does, never the
// SRAM before the answer.
TEST_F(FrameFixture, TheSramWordsOfAHeldTakeWaitUntilItIsSaved) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  const uint32_t sdiBefore = sram->getWord("sdi_xpt", 144);
  const uint32_t audioBefore = sram->getWord("audio_xpt", kOut1AudioCh1);
  const uint32_t xpt2Before = sram->getWord("xpt2", 16);
  const uint32_t muxBefore = sram->getWord("audio_mux", 0);
  ASSERT_EQ(muxBefore, 0u) << "a fresh start leaves every mux off";
  frame->holdTableSaves();
  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot1.in[1].sdi.ch1"));
  ASSERT_TRUE(audioTake("slot1.out[1].audio.ch1", "slot2.in[3].audio.ch2"));
  ASSERT_TRUE(sdiTake("flex.out[1].sdi.ch1", "flex.in[3].sdi.ch1"));
  manager->flushTake();
  EXPECT_EQ(boardWord(0, 0, 150, 144) & 0xFFF, 0xFu) << "the hardware has the take";
  EXPECT_EQ(sram->getWord("sdi_xpt", 144), sdiBefore);
  EXPECT_EQ(sram->getWord("audio_xpt", kOut1AudioCh1), audioBefore);
  EXPECT_EQ(sram->getWord("xpt2", 16), xpt2Before);
  EXPECT_EQ(sram->getWord("audio_mux", 0), muxBefore);

  frame->saveHeldTables();
  EXPECT_NE(sram->getWord("audio_mux", 0), muxBefore);
  EXPECT_EQ(sram->getWord("sdi_xpt", 144) & 0xFFF, 0xFu);
  const uint32_t input = 2 * 384 + (256 - 48) + 2 - 385;
  EXPECT_EQ(sram->getWord("audio_xpt", kOut1AudioCh1), input << 16);
  EXPECT_EQ(sram->getWord("xpt2", 16), 16u + 2) << "XPT2 output 16 follows flex input 3";

  // Without a hold a change is written at once.
  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot0.disconnect[1].sdi.ch1"));
  EXPECT_EQ(sram->getWord("sdi_xpt", 144) & 0xFFF, 160u);
}

TEST_F(FrameFixture, FR1NumbersItsSlotsAgainstItsLanes) {
  bringUp(sim::FrameKind::kFR1, {{2, 0x5F910002}});  // lane 2 is slot 1
  EXPECT_NE(startOutput.find("Found and created ZorvixSFP board on slot 1\n"), std::string::npos) << startOutput;
  EXPECT_EQ(manager->report, "1: 00000001 (r2)\n2: 00000000 (r65535)\n");
  EXPECT_EQ(frame->getLaneForSlot(1), 2);
  EXPECT_EQ(frame->getSlotForLane(1), 2);
  // An unrouted output carries FR1's disconnect code 11.
  const auto& fr1 = *router::frameVariant(router::kFR1);
  EXPECT_EQ(boardWord(0, 0, 150, fr1.hwOutput[0]), 11u);
  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot2.in[2].sdi.ch1"));  // slot 2 has no board: default layout
  manager->flushTake();
  EXPECT_EQ(boardWord(0, 0, 150, fr1.hwOutput[0]), uint32_t(fr1.hwInput[17]));
  EXPECT_FALSE(sdiTake("slot1.out[1].sdi.ch1", "slot3.in[1].sdi.ch1"));  // no slot 3 on FR1

  // A frame class refuses a frame id it does not serve.
  FrameParts parts{nullptr, fci.get(), nullptr, nullptr, nullptr};
  ZorvixFR2 wrong(parts);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(wrong.init());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ZorvixFR2::init() - Invalid frame id: 1\n");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(makeFrame(3, parts));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ZorvixManager(): Invalid frame size: 3\n");
}
