// The crosspoint edge cases on a simulated frame: multiviewer head outputs,
// disconnects, triggers, transitions and their flag resets, the SRAM restore
// of damaged words, FR12's disconnect code, and takes that must change nothing.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "zorvixrouter/frame/tests/FrameFixture.h"

using namespace zorvix;
using namespace zorvix::frame;
using namespace zorvix::frame::testing;

namespace {

// Audio index of channel c of port n ("out"/"in") of slot s on FR5 (lane = slot).
uint32_t audioIndex(int s, int n, int c) { return uint32_t(s * 384 + 256 - 16 * n + c - 385); }
// AUXA begins at 320 in its slot's 384 words. The 385 takes off one slot and one channel, as both
// count from 1: slot 1 has 320 to 383.
uint32_t auxAIndex(int s, int c) { return uint32_t(s * 384 + 320 + c - 385); }

}  // namespace

TEST_F(FrameFixture, HeadOutputsDisconnectsAndTriggers) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  const HeadOutputs heads{"slot1.out[3]"};
  // Output 2 is slot1.out[3]. Its trigger is set here because the hardware words and the trigger
  // mask checked below depend on it.
  frame->setSDITrigger(2, 1);

  // A head's output is the head's: a take without flag bit 0 succeeds and changes nothing.
  ASSERT_TRUE(sdiTake("slot1.out[3].sdi.ch1", "slot2.in[1].sdi.ch1", heads, 0));
  EXPECT_EQ(frame->getSDIXpt(2), ZorvixFrame::kDisconnect);
  // The take reported success, so only the crosspoint and the source map can show that it was not
  // applied.
  EXPECT_FALSE(frame->hasPortSource("slot1.out[3].sdi.ch1"));
  // With bit 0 it is applied; its disconnect queues an unmute, never a mute.
  ASSERT_TRUE(sdiTake("slot1.out[3].sdi.ch1", "slot2.in[1].sdi.ch1", heads, 1));
  // Input 16 is slot 2's in[1]: 16 x (2 - 1) + 1 - 1.
  EXPECT_EQ(frame->getSDIXpt(2), 16);
  ASSERT_TRUE(sdiTake("slot1.out[3].sdi.ch1", "slot0.disconnect[1].sdi.ch1", heads, 1));
  manager->flushTake();
  // The mask keeps the mute bits of the device's six drivers; a mute of driver 13 would read as 2.
  EXPECT_EQ(boardWord(1, 0, 22, 1) >> 24 & 0x3Fu, 0u);  // cable driver 13 (device 0, bit 25) untouched

  // A disconnect goes to the SRAM without trigger bits and to the hardware with them.
  const uint32_t hwIndex = router::frameVariant(router::kFR5)->hwOutput[2];
  ASSERT_TRUE(frame->setSDIXpt(2, ZorvixFrame::kDisconnect));
  // 160 is the code FR5 uses for a disconnected output.
  EXPECT_EQ(sram->getWord("sdi_xpt", hwIndex), 160u);
  manager->flushTake();
  // The trigger number sits from bit 12 up, so trigger 1 adds 0x1000.
  EXPECT_EQ(boardWord(0, 0, 150, hwIndex), 0x1000u | 160);
  // Trigger 1 is in use (by a disconnected output) and triggers 0; 3 is not.
  EXPECT_EQ(boardWord(0, 0, 150, 513), 0x3u);
  frame->setSDITrigger(7, 3);
  frame->setSDITrigger(7, 4);  // above 3: ignored
  EXPECT_EQ(frame->getSDITrigger(7), 3);
  // Bit n stands for trigger n: 0, 1 and 3 in use make 1 + 2 + 8 = 0xB. flushTake() hands this
  // mask on to the go command.
  EXPECT_EQ(frame->updateSDIXpts(), 0xBu);

  // Reads of the shared maps add nothing.
  EXPECT_EQ(frame->getPortSource("slot4.out[1].sdi.ch1"), "");
  // Asked after getPortSource() on purpose: a lookup that inserted an empty entry would make this
  // true.
  EXPECT_FALSE(frame->hasPortSource("slot4.out[1].sdi.ch1"));
  // The two directions differ for an unknown number: 0 for a lane, -1 for a slot.
  EXPECT_EQ(frame->getSlotForLane(30), 0);
  EXPECT_EQ(frame->getLaneForSlot(30), -1);

  // Multiviewer source codes: device 0 index 3 on lane 1; no board, no code.
  bool valid = false;
  EXPECT_EQ(frame->getFclSourceCode(1, port("slot1.in[1].sdi.ch1"), valid), 3 | 1 << 6);
  EXPECT_TRUE(valid);
  EXPECT_EQ(frame->getFclSourceCode(4, port("slot4.in[1].sdi.ch1"), valid), -1);
  EXPECT_FALSE(valid);
  // Slot 1 has a board, but an output port is no source, so there is no code for it.
  EXPECT_EQ(frame->getFclSourceCode(1, port("slot1.out[1].sdi.ch1"), valid), -1);

  std::string dump;
  frame->dumpSDIXptStatus(dump);
  // rfind() with position 0 matches only at the very start of the dump; the later sections may
  // stand anywhere.
  EXPECT_EQ(dump.rfind("SDI XPT STATUS (out:in):\n000:255 001:255 002:255 ", 0), 0u) << dump.substr(0, 80);
  EXPECT_NE(dump.find("SDI HW XPT STATUS (out:in):\n144:160 "), std::string::npos);
  EXPECT_NE(dump.find("SDI XPT2 STATUS (out:in):\n"), std::string::npos);
}

TEST_F(FrameFixture, AudioTransitionsAndFlagResets) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  // Index 224, so the port's channels fill words 224 to 239.
  const uint32_t out2 = audioIndex(1, 2, 1);

  // Transition type 2, duration 5 on slot1.out[2]: 16 words; on AUXA-out 64 words.
  info->setPortIntParam("slot1", "out[2]", "transition_duration", 5);
  // Only the type is passed, yet the words also carry duration 5, which comes from the description
  // and so has to be set before this call.
  ASSERT_EQ(frame->applyOutputTransition({"slot1", "out[2]", "transition_type", 2}, false), 0);
  // Type from bit 13 and duration from bit 2: 0x4000 | 0x14 = 0x4014. The upper half of a word is
  // the source, with 0xFFFF for none.
  const uint32_t bits = 2u << 13 | 5u << 2;
  for (int c = 0; c < 16; ++c) ASSERT_EQ(frame->getAudioXptWord(int(out2) + c), 0xFFFF0000u | bits) << c;
  // Ports run downward, so word 240 is the first channel of out[1], which the transition of out[2]
  // must not reach.
  EXPECT_EQ(frame->getAudioXptWord(int(out2) + 16), 0xFFFF0000u);
  ASSERT_EQ(frame->applyOutputTransition({"slot1", "AUXA-out[1]", "transition_duration", 7}, false), 0);
  for (int c = 1; c <= 64; ++c) ASSERT_EQ(frame->getAudioXptWord(int(auxAIndex(1, c))), 0xFFFF0000u | 7u << 2) << c;
  // A transition belongs to an output, so an input port is refused.
  EXPECT_EQ(frame->applyOutputTransition({"slot1", "in[2]", "transition_duration", 7}, false), -1);

  // An audio disconnect keeps the transition bits.
  ASSERT_TRUE(audioTake("slot1.out[2].audio.ch1", "slot2.in[1].audio.ch1"));
  // The source index is 624, so the word becomes 0x02704014: the take replaces the upper half
  // only.
  EXPECT_EQ(frame->getAudioXptWord(int(out2)), audioIndex(2, 1, 1) << 16 | bits);
  ASSERT_TRUE(audioTake("slot1.out[2].audio.ch1", "slot0.disconnect[1].audio.ch1"));
  EXPECT_EQ(frame->getAudioXptWord(int(out2)), 0xFFFF0000u | bits);
  // The SRAM copy has to keep the bits too, since a restart restores from it.
  EXPECT_EQ(sram->getWord("audio_xpt", out2), 0xFFFF0000u | bits);

  // "lsync_enable" 0: the flush after the SDI take clears bits 2-15 of the output's
  // 16 words; the shadow keeps them, and the next flush sends them again.
  info->setPortIntParam("slot1", "out[2]", "lsync_enable", 0);
  ASSERT_TRUE(sdiTake("slot1.out[2].sdi.ch1", "slot2.in[1].sdi.ch1"));
  // One reset is queued per channel, and the resets wait for the next flush of the audio table.
  EXPECT_EQ(frame->pendingAudioFlagResets(), 16u);
  manager->flushTake();
  for (int c = 0; c < 16; ++c) ASSERT_EQ(boardWord(0, 0, 309, out2 + c), 0xFFFF0000u) << c;
  EXPECT_EQ(frame->getAudioXptWord(int(out2)), 0xFFFF0000u | bits);
  // flushTake() drops the queue at its end; if it stayed, the next flush would clear the bits
  // again instead of restoring them.
  EXPECT_EQ(frame->pendingAudioFlagResets(), 0u);
  manager->flushTake();
  EXPECT_EQ(boardWord(0, 0, 309, out2), 0xFFFF0000u | bits);
  // On the AUX port the 64 words; with "lsync_enable" 1 nothing is cleared.
  info->setPortIntParam("slot1", "AUXA-out[1]", "lsync_enable", 0);
  ASSERT_TRUE(sdiTake("slot1.AUXA-out[1].sdi.ch1", "slot2.in[1].sdi.ch1"));
  info->setPortIntParam("slot1", "out[2]", "lsync_enable", 1);
  ASSERT_TRUE(sdiTake("slot1.out[2].sdi.ch1", "slot2.in[2].sdi.ch1"));
  // The 64 are those of AUXA-out alone; 80 would mean that out[2] had queued its 16 as well.
  EXPECT_EQ(frame->pendingAudioFlagResets(), 64u);
  manager->flushTake();
  // Word 383 is the port's last channel, so this also shows that the reset covers the whole port.
  EXPECT_EQ(boardWord(0, 0, 309, auxAIndex(1, 64)), 0xFFFF0000u);
  EXPECT_EQ(boardWord(0, 0, 309, out2), 0xFFFF0000u | bits);

  // Read back into the description: type 1 with duration 0 is type 5; zero
  // durations of types other than 1 and 5 become 1.
  info->setPortIntParam("slot1", "out[4]", "transition_type", 1);
  ASSERT_EQ(frame->applyOutputTransition({"slot1", "out[4]", "transition_type", 1}, false), 0);
  info->setPortIntParam("slot1", "AUXA-out[1]", "transition_duration", 7);
  info->setPortIntParam("slot2", "out[1]", "transition_type", 3);
  frame->fixOutputTransitionDurations();
  EXPECT_EQ(info->getPortIntParam("slot2", "out[1]", "transition_duration"), 1);
  frame->loadTransitionsFromAudioXpt();
  EXPECT_EQ(info->getPortIntParam("slot1", "out[4]", "transition_type"), 5);
  EXPECT_EQ(info->getPortIntParam("slot1", "out[2]", "transition_type"), 2);
  // Taken out of the word 0x4014: bit 13 up gives type 2, and the 0x14 below it shifted down by 2
  // gives duration 5.
  EXPECT_EQ(info->getPortIntParam("slot1", "out[2]", "transition_duration"), 5);
  EXPECT_EQ(info->getPortIntParam("slot1", "AUXA-out[1]", "transition_duration"), 7);

  // Mixer ports and pass-through.
  ASSERT_TRUE(audioTake("slot0.mixer-in[3].audio.ch1", "slot2.in[1].audio.ch4"));
  // The mixer inputs are the last 128 of the 3584 audio outputs, so mixer-in[3] is word 3456 + 2.
  EXPECT_EQ(frame->getAudioXptWord(3584 - 128 + 2) >> 16, audioIndex(2, 1, 4));
  ASSERT_TRUE(audioTake("slot1.out[5].audio.ch1", "slot0.mixerd-out[2].audio.ch1"));
  // The direct outputs start 192 before the end of the 3648 sources, at 3456, so mixerd-out[2] is
  // 3457.
  EXPECT_EQ(frame->getAudioXptWord(int(audioIndex(1, 5, 1))) >> 16, 3648u - 192 + 1);
  // Pass-through follows the output's SDI source, so this take has to come before the audio take.
  ASSERT_TRUE(sdiTake("slot1.out[6].sdi.ch1", "slot2.in[7].sdi.ch1"));
  ASSERT_TRUE(audioTake("slot1.out[6].audio.ch3", "slot0.passthrough[1].audio.ch1"));
  // The channel is that of the output, not the ch1 named in the pass-through path: out[6] ch3 gets
  // in[7] ch3, index 530.
  EXPECT_EQ(frame->getAudioXptWord(int(audioIndex(1, 6, 3))) >> 16, audioIndex(2, 7, 3));
  EXPECT_FALSE(audioTake("slot1.out[7].audio.ch1", "slot0.passthrough[1].audio.ch1"));  // no source
  // With no SDI source known to the frame for this output, the source given by the manager is
  // used.
  ASSERT_TRUE(audioTake("slot1.out[7].audio.ch2", "slot0.passthrough[1].audio.ch1", "slot2.in[3].sdi.ch1"));
  EXPECT_EQ(frame->getAudioXptWord(int(audioIndex(1, 7, 2))) >> 16, audioIndex(2, 3, 2));

  // The embedded-audio mux follows the input's async flag.
  boardDescription.slot.id = "slot2";
  // The boards read boardDescription and the frame reads info, so the flag is set in both; the
  // single slot record is renamed to slot2 for this.
  boardDescription.slot.setPortParam("in[8]", "async_audio", 1);
  info->setPortIntParam("slot2", "in[8]", "async_audio", 1);
  ASSERT_TRUE(sdiTake("slot1.out[9].sdi.ch1", "slot2.in[8].sdi.ch1"));
  EXPECT_FALSE(frame->isMuxEnabled("slot1.out[9].sdi.ch1"));
  ASSERT_TRUE(sdiTake("slot1.out[9].sdi.ch1", "slot2.in[9].sdi.ch1"));
  // The second take shows that the mux comes back on once the input is no longer async.
  EXPECT_TRUE(frame->isMuxEnabled("slot1.out[9].sdi.ch1"));
  testkit::LogCapture log;
  frame->setMuxStatus(port("slot1.in[9].sdi.ch1"), true);
  // A mux request for an input port has to pass without a log line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FrameFixture, TakesThatMustChangeNothing) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  // Routes are made first, so that a refused take which wrongly disconnected its output would show
  // in the comparison.
  ASSERT_TRUE(sdiTake("slot1.out[1].sdi.ch1", "slot1.in[2].sdi.ch1"));
  ASSERT_TRUE(audioTake("slot1.out[1].audio.ch1", "slot2.in[1].audio.ch1"));
  // Covers the frame's own tables, both SRAM blocks and the queued flag resets, as a refused take
  // must leave no trace in any of them.
  auto snapshot = [&] {
    std::vector<uint32_t> s;
    for (uint32_t o = 0; o < frame->getSDIOutputCount(); ++o) s.push_back(frame->getSDIXpt(int(o)));
    for (uint32_t o = 0; o < frame->getAudioOutputCount(); ++o) s.push_back(frame->getAudioXptWord(int(o)));
    for (uint32_t w = 0; w < frame->getSDIXptWordCount(); ++w) s.push_back(sram->getWord("sdi_xpt", w));
    for (uint32_t w = 0; w < frame->getAudioXptSize(); ++w) s.push_back(sram->getWord("audio_xpt", w));
    s.push_back(uint32_t(frame->pendingAudioFlagResets()));
    return s;
  };
  const auto before = snapshot();
  struct Case {
    const char* out;
    const char* in;
  };
  // Out-of-range ports would otherwise land on a neighbour: slot 1 out[17] works out as index 16,
  // which is slot 2's out[1].
  const Case sdi[] = {
      {"slot77.out[1].sdi.ch1", "slot1.in[1].sdi.ch1"},   // unknown slot (the virtual slot)
      {"slot1.out[1].sdi.ch1", "slot77.in[1].sdi.ch1"},
      {"slot1.foo[1].sdi.ch1", "slot1.in[1].sdi.ch1"},    // unknown type
      {"slot1.out[1].sdi.ch1", "slot1.bar[1].sdi.ch1"},
      {"slot1.out[17].sdi.ch1", "slot1.in[1].sdi.ch1"},   // out-of-range ports
      {"slot1.out[0].sdi.ch1", "slot1.in[1].sdi.ch1"},
      {"slot1.out[1].sdi.ch1", "slot1.in[-3].sdi.ch1"},
      {"slot1.out[1].sdi.ch1", "slot1.AUXA-in[2].sdi.ch1"},
      {"slot1.out[1].sdi.ch1", "flex.AUXB-in[1].sdi.ch1"},  // input 161 of 161
      {"flex.AUXB-out[1].sdi.ch1", "slot1.in[1].sdi.ch1"},
  };
  for (const Case& c : sdi) EXPECT_FALSE(sdiTake(c.out, c.in)) << c.out << " <- " << c.in;
  // Same danger for channels: out[1] ch17 would be word 256, the first of AUXB, and ch0 would be
  // word 239, the last channel of out[2].
  const Case audio[] = {
      {"slot77.out[1].audio.ch1", "slot1.in[1].audio.ch1"},
      {"slot1.out[1].audio.ch17", "slot1.in[1].audio.ch1"},  // channels beyond the port's
      {"slot1.out[1].audio.ch0", "slot1.in[1].audio.ch1"},
      {"slot1.out[1].audio.ch1", "slot2.in[1].audio.ch99"},
      {"slot1.AUXA-out[1].audio.ch65", "slot2.in[1].audio.ch1"},
      {"slot1.out[1].audio.ch1", "slot3.in[1].audio.ch1"},    // no board
      {"slot1.out[1].audio.ch1", "slot1.in[17].audio.ch1"},
      {"slot0.mixer-in[129].audio.ch1", "slot1.in[1].audio.ch1"},
      {"slot1.out[1].audio.ch1", "slot0.mixer-out[65].audio.ch1"},
      {"slot1.out[1].audio.ch1", "slot0.mixerd-out[0].audio.ch1"},
      {"slot1.out[1].audio.ch1", "slot1.weird[1].audio.ch1"},
      {"slot1.in[99].audio.ch1", "slot0.disconnect[1].audio.ch1"},
  };
  for (const Case& c : audio) EXPECT_FALSE(audioTake(c.out, c.in)) << c.out << " <- " << c.in;
  ::testing::internal::CaptureStdout();
  // The setters are called directly with the first index past each end: SDI outputs and inputs run
  // from 0 to 160, audio outputs from 0 to 3583.
  EXPECT_FALSE(frame->setSDIXpt(0, 161));
  EXPECT_FALSE(frame->setSDIXpt(161, 0));
  EXPECT_FALSE(frame->setAudioXpt(3584, 0));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("setSDIXpt error : input 161 out of range"), std::string::npos);
  EXPECT_NE(printed.find("setSDIXpt error : output 161 out of range"), std::string::npos);
  EXPECT_NE(printed.find("setAudioXpt error : output 3584 out of range"), std::string::npos);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FrameFixture, RestoreTakesOnlyWordsThatNameAnInput) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  const auto& hwOut = router::frameVariant(router::kFR5)->hwOutput;
  // Input 0's code is 0x00F. The extra bit must make the whole word invalid, not be masked away to
  // leave input 0.
  sram->setWord("sdi_xpt", hwOut[0], 0x40F);   // input 0's code with a stray bit 10
  // Bits 12 and 13 belong to the trigger and are ignored by the restore, which leaves 0x017.
  sram->setWord("sdi_xpt", hwOut[1], 0x3017);  // trigger bits and input 1's code
  sram->setWord("sdi_xpt", hwOut[2], 0x0FE);   // no input has this code
  testkit::LogCapture log;
  // Builds a new mapping, frame and manager over the same SRAM contents. The log capture has to
  // exist before it, because the restore logs during start-up.
  startModel();
  // Without this check a reset instead of a restore could leave outputs 0 and 2 without an input
  // for the wrong reason.
  ASSERT_TRUE(kept);
  EXPECT_EQ(frame->getSDIXpt(0), ZorvixFrame::kDisconnect);
  EXPECT_EQ(frame->getSDIXpt(1), 1);
  EXPECT_EQ(frame->getSDIXpt(2), ZorvixFrame::kDisconnect);
  EXPECT_TRUE(log.contains("output 0 names no input: output restored disconnected"));
  EXPECT_TRUE(log.contains("output 2 names no input: output restored disconnected"));
  // The start-up flush sends the disconnect code, not the damaged 0x0FE.
  EXPECT_EQ(boardWord(0, 0, 150, hwOut[2]), 160u);
}

TEST_F(FrameFixture, FR12KeepsInputCodesInTwelveBits) {
  bringUp(sim::FrameKind::kFR12, {});
  frame->setSDITrigger(0, 1);
  ASSERT_TRUE(frame->setSDIXpt(0, ZorvixFrame::kUnrouted));
  const uint32_t h0 = router::frameVariant(router::kFR12)->hwOutput[0];
  // All twelve code bits are set for an unrouted output, and the trigger bits above them stay out
  // of the SRAM.
  EXPECT_EQ(sram->getWord("sdi_xpt", h0), 0xFFFu);
  manager->flushTake();
  // The same code with trigger 1 added: 0x1000 | 0xFFF.
  EXPECT_EQ(boardWord(0, 0, 150, h0), 0x1FFFu);
  // On 288 inputs, 255 is an input like any other.
  ASSERT_TRUE(frame->setSDIXpt(0, 255));
  EXPECT_EQ(frame->getSDIXpt(0), 255);
  manager->flushTake();
  EXPECT_EQ(boardWord(0, 0, 150, h0), 0x1000u | router::frameVariant(router::kFR12)->hwInput[255]);
  startModel();
  // Checked again after a restart, because the restore must not take input 255 for an unrouted
  // output either.
  EXPECT_EQ(frame->getSDIXpt(0), 255);
  ASSERT_TRUE(frame->setSDIXpt(0, ZorvixFrame::kUnrouted));
  startModel();
  EXPECT_EQ(frame->getSDIXpt(0), ZorvixFrame::kUnrouted);
}

TEST_F(FrameFixture, StartupThreadWaitsForBoardsThenPolls) {
  bringUp(sim::FrameKind::kFR2, {});
  // A frame without boards does not count as ready, while the version check below passes because
  // no board disagrees.
  EXPECT_FALSE(frame->allBoardsReady());
  EXPECT_TRUE(frame->allBoardVersionsMatch(0xAAAA));
  testkit::LogCapture log;
  // Runs on its own thread because with no ready board it keeps going until stopStartupThread() is
  // called.
  std::thread startup([&] { frame->startupThread(); });
  const std::string notReady = "Not all units are ready. the system has been initialized with the ones that are ready.";
  ASSERT_TRUE(testkit::waitUntil([&] { return log.contains(notReady); }));
  frame->stopStartupThread();
  // Joined before the log is counted, so no further line can arrive.
  startup.join();
  int waits = 0;
  // Each comparison adds 1 for a line with the message and 0 for any other.
  for (const std::string& line : log.lines()) waits += line.find("Frame is not ready to apply full NMOS config") != std::string::npos;
  EXPECT_EQ(waits, 24);
  // The mixer settings are written once even though the boards never became ready.
  EXPECT_EQ(mixer->settingsWrites, 1);
}

TEST_F(FrameFixture, StartupThreadEndsWhenTheBoardsAreReady) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  ASSERT_TRUE(frame->allBoardsReady());
  testkit::LogCapture log;
  frame->startupThread();  // returns by itself
  // With the boards ready from the start, not one wait for the NMOS configuration may be logged.
  EXPECT_FALSE(log.contains("NMOS"));
}

TEST_F(FrameFixture, FrameTablesAndBoardSettings) {
  bringUp(sim::FrameKind::kFR5, fr5Boards());
  std::map<int, std::string> indexToName, numberToName, fans;
  std::map<std::string, int> nameToIndex, nameToNumber;
  frame->buildSlotTables(indexToName, nameToIndex, numberToName, nameToNumber, fans);
  // Slot numbers count from 1 and table indices from 0, so flex is number 9 but index 8.
  EXPECT_EQ(numberToName[9], "flex");
  EXPECT_EQ(nameToIndex["flex"], 8);
  EXPECT_EQ(fans.size(), 15u);
  EXPECT_EQ(fans[0], "Slot 1 Front");
  EXPECT_EQ(frame->slotNames().getSlotName(0), "slot0");

  // Meters: channel 3 of out[1] on lane 2, one per pair, is 192 + 1 + 120.
  EXPECT_EQ(frame->getAudioMeterIndex(port("slot2.out[1].audio.ch3"), true), 313);
  EXPECT_EQ(frame->getAudioMeterIndex(port("slot2.AUXA-in[1].audio.ch2"), false), 192 + 2 + 160);
  // A channel beyond the port's 16 and a mixer port have no meter, and both give -1.
  EXPECT_EQ(frame->getAudioMeterIndex(port("slot2.out[1].audio.ch17"), true), -1);
  EXPECT_EQ(frame->getAudioMeterIndex(port("slot0.mixer-in[1].audio.ch1"), true), -1);

  // References go to register 11 of every device of a board; devices are enabled by register 13.
  info->referencedSlots = {0};  // slot index 0: slot 1
  frame->applyBoardReferences();
  frame->enableBoardDevices();
  for (uint32_t device = 0; device < 3; ++device) {
    EXPECT_EQ(boardWord(1, device, 0, 11), 0x1FF01FFu);
    // The board in slot 2 is not in the set, so its register must read 0.
    EXPECT_EQ(boardWord(2, device, 0, 11), 0u);
    EXPECT_EQ(boardWord(1, device, 0, 13), 1u);
  }

  cJSON* ember = cJSON_Parse(R"({"emberport": 9100})");
  EXPECT_EQ(frame->loadEmberSettings(ember), 0);
  cJSON_Delete(ember);
  // Read after the JSON tree is deleted, so the frame must hold the number itself.
  EXPECT_EQ(frame->getEmberPort(), 9100u);
  // Setting the port it already has reports false.
  EXPECT_FALSE(frame->setEmberPort(9100));

  // Chosen for its round indices: slot 1 out[16] ch1 is word 0 and slot 2 in[16] ch1 is source
  // 384, so the route opens the dump.
  ASSERT_TRUE(audioTake("slot1.out[16].audio.ch1", "slot2.in[16].audio.ch1"));
  std::string dump;
  frame->dumpAudioXptStatus(dump);
  EXPECT_EQ(dump.rfind("AUDIO XPT STATUS (out:in):\n0000:0384 0001:---- ", 0), 0u) << dump.substr(0, 80);
  // The line break after 0007 shows eight entries to a line.
  EXPECT_NE(dump.find("0007:---- \n0008:---- "), std::string::npos);

  frame->linkVpauxOutput("slot2.in[1]", "slot1.out[1]");
  frame->linkVpauxOutput("slot2.in[2]", "slot1.out[1]");
  // An output has one source at a time: the second link replaced the first, which leaves in[1]
  // with no outputs.
  EXPECT_FALSE(frame->hasVpauxOutputs("slot2.in[1]"));
  EXPECT_EQ(frame->getVpauxOutputSource("slot1.out[1]"), "slot2.in[2]");
  frame->unlinkVpauxOutput("slot2.in[2]", "slot1.out[1]");
  EXPECT_FALSE(frame->hasVpauxOutputSource("slot1.out[1]"));
}
