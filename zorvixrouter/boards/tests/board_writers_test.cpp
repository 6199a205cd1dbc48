// The description's settings written into the board's registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "zorvixrouter/boards/TestPatternWord.h"
#include "zorvixrouter/boards/ZorvixKelpa.h"
#include "zorvixrouter/boards/tests/BoardFrameFixture.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace zorvix::boards {
namespace {

using testing::BoardFrame;
using testing::ScriptedBoard;
using Write = std::array<uint32_t, 4>;

// Each output owns one line-sync word in block 49 of its device, at the address equal to its
// position. Presetting distinct field values and comparing whole words catches both a misplaced
// field and one that leaks into its neighbour.
TEST_F(BoardFrame, LineSyncWordsHoldEachFieldInItsOwnBits) {
  // out[1] is position 3 of device 0; out[11] position 5 of device 2.
  description.slot.setPortParam("out[1]", "lsync_enable", 1);
  description.slot.setPortParam("out[1]", "loss_signal_type", 1);
  description.slot.setPortParam("out[1]", "lsync_delay", 5);
  description.slot.setPortParam("out[1]", "lsync_ref", 2);
  // Values wider than their fields are cut to them, not spilled into the next.
  description.slot.setPortParam("out[11]", "lsync_enable", 3);
  description.slot.setPortParam("out[11]", "lsync_delay", 9);
  description.slot.setPortParam("out[11]", "lsync_ref", 6);
  board->applyListedPortsLineSync("slot3", kLane);
  // Bit 0 is set regardless of the settings, the enable sits in bit 8, the loss type in bit 7, the
  // delay in bits 4-6 and the reference in bits 2-3. With delay 5 and reference 2 this gives
  // 0x1D9.
  EXPECT_EQ(word(0, 49, 3), 1u | 1u << 8 | 1u << 7 | 5u << 4 | 2u << 2);
  // The oversized values keep just their low bits: enable 3 becomes 1, delay 9 (binary 1001)
  // becomes 1 and reference 6 (binary 110) becomes 2, which gives 0x119. Bit 7 stays clear because
  // out[11] has no loss type set.
  EXPECT_EQ(word(2, 49, 5), 1u | 1u << 8 | 1u << 4 | 2u << 2);
  EXPECT_EQ(word(1, 49, 3), 1u);  // out[7]: no settings
  EXPECT_EQ(word(1, 49, 0), 0u);  // not listed: not written

  ::testing::internal::CaptureStdout();
  board->applyAllPortsLineSync("slot3", kLane);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ZorvixIOB::applyAllPortsLineSync()\n");
  for (uint32_t d = 0; d < 3; ++d) {
    // A nonzero word is enough to prove the write, because bit 0 is set even for an output without
    // settings. The loop covers all six positions on the three devices.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_NE(word(d, 49, i), 0u) << d << "," << i;
  }
  // A port the description does not know reads as no settings.
  description.slot.ports.erase(std::remove_if(description.slot.ports.begin(), description.slot.ports.end(),
                                              [](const ZorvixPort& p) { return p.id == "out[1]"; }),
                               description.slot.ports.end());
  board->applyLineSync("slot3", kLane, 0, 3);
  EXPECT_EQ(word(0, 49, 3), 1u);
  // An index beyond the device's outputs writes nothing.
  board->applyLineSync("slot3", kLane, 0, 9);
  board->applyLineSync("slot3", kLane, 5, 0);
  EXPECT_EQ(word(0, 49, 9), 0u);
  EXPECT_EQ(word(5, 49, 0), 0u);
}

TEST_F(BoardFrame, GearboxFramesyncAndTestPatterns) {
  description.slot.setPortParam("out[4]", "gearbox", 2);
  description.slot.setPortParam("out[4]", "gearbox_quadpkg", 1);
  description.slot.setPortParam("in[4]", "gearbox", 3);
  description.slot.setPortParam("out[10]", "gearbox", 5);
  description.devicePorts[2] = {99};  // no such port: nothing written for device 2
  set(2, 49, 12, 0xAAAA);
  board->applyGearbox("slot3", kLane);
  // Block 49 belongs to the outputs and block 9 to the inputs; register 12 takes the gearbox value
  // and, for outputs, register 13 the quadpkg flag. Device 2 keeps the preset 0xAAAA, which shows
  // that its register was left alone rather than cleared.
  EXPECT_EQ(word(0, 49, 12), 2u);
  EXPECT_EQ(word(0, 49, 13), 1u);
  EXPECT_EQ(word(0, 9, 12), 3u);
  EXPECT_EQ(word(1, 49, 12), 5u);
  EXPECT_EQ(word(2, 49, 12), 0xAAAAu);

  // in[5]: device 1, index 5. Missing from the description: delay 1, loss bit cleared.
  description.slot.ports.erase(std::remove_if(description.slot.ports.begin(), description.slot.ports.end(),
                                              [](const ZorvixPort& p) { return p.id == "in[5]"; }),
                               description.slot.ports.end());
  description.slot.setPortParam("in[4]", "framesync_los", 1);
  description.slot.setPortParam("in[4]", "framesync_delay", 4);
  set(1, 51, 32 * 5 + 19, 0x801);
  set(0, 51, 19, 0x3);
  board->applyFramesyncDelay("slot3", kLane);
  board->applyFramesyncLos("slot3", kLane);
  // Each input has a stride of 32 registers in block 51, with the delay at offset 18 and the loss
  // flag at offset 19. Position 5 therefore has its delay at 32 * 5 + 18 = 178. A missing record
  // gives 1, unlike a present record with no delay set, which gives 2 below.
  EXPECT_EQ(word(1, 51, 32 * 5 + 18), 1u);
  EXPECT_EQ(word(0, 51, 18), 4u);
  EXPECT_EQ(word(1, 51, 32 * 4 + 18), 2u);  // the record's default
  // The loss flag is bit 11 and shares its register with other bits, so it is changed by
  // read-modify-write: 0x801 loses 0x800 and keeps 1, while 0x3 gains it and becomes 0x803.
  EXPECT_EQ(word(1, 51, 32 * 5 + 19), 0x001u);
  EXPECT_EQ(word(0, 51, 19), 0x803u);

  // Test patterns of inputs whose option is on: colour word, then option word.
  description.slot.setPortParam("in[4]", "tpg_option", 1);
  description.slot.setPortStringParam("in[4]", "tpg_color", "#FFFFFF");
  description.slot.setPortStringParam("in[4]", "video_signal", "1080i 50");
  description.slot.setPortParam("in[16]", "tpg_option", 2);
  description.slot.setPortStringParam("in[16]", "tpg_color", "#FF0000");
  board->applyTestPatterns();
  // An input at position p has its option word at 24 + 2p and its colour word at 25 + 2p of block
  // 50. The 1080i signal on in[4] selects the HD conversion of the colour.
  EXPECT_EQ(word(0, 50, 25), 0x3AC80200u);
  EXPECT_EQ(word(0, 50, 24), 0x110000u);
  EXPECT_EQ(word(2, 50, 25), colourToYCbCrWord("#FF0000", true));  // in[16] has no signal: SD
  // The SD and HD words for this red must differ, otherwise the check above would pass even with
  // the wrong conversion chosen.
  EXPECT_NE(word(2, 50, 25), colourToYCbCrWord("#FF0000", false));
  // Option 2 adds bit 22 to the bits option 1 sets, so the OR of the two constants is simply
  // 0x510000.
  EXPECT_EQ(word(2, 50, 24), 0x510000u | 0x110000u);
  EXPECT_EQ(word(1, 50, 25), 0u);  // option off

  // A single change: the colour word, plus the changed key's word.
  set(0, 50, 24, 0);
  board->applyPortTpg(DescriptionChange{"slot3", "in[4]", "tpg_color", 0});
  // The option word was zeroed beforehand, so finding it still 0 proves that a colour change
  // rewrites the colour word alone.
  EXPECT_EQ(word(0, 50, 24), 0u);
  description.slot.setPortParam("in[4]", "tpg_video_format", 0x18);
  board->applyPortTpg(DescriptionChange{"slot3", "in[4]", "tpg_video_format", 0x18});
  // The format goes into the low bits, beside the 0x110000 of the option that is still 1 in the
  // description. The word is built from the description, so the new format has to be stored there
  // before the change is applied.
  EXPECT_EQ(word(0, 50, 24), 0x110018u);
  board->applyPortTpg(DescriptionChange{"slot3", "in[17]", "tpg_option", 1});  // unknown: nothing
  EXPECT_EQ(word(0, 50, 25 + 2 * 17), 0u);
}

TEST_F(BoardFrame, AuxCardsReferencesDevicesAndAuxOutputs) {
  description.configured[0] = false;
  set(0, 22, 1, 0x10000F0F);
  board->applyAuxCardEnables("slot3", kLane);
  // With the first card not configured, bit 28 is cleared and bit 29 set, while the unrelated low
  // bits 0xF0F survive the read-modify-write.
  EXPECT_EQ(word(0, 22, 1), 0x20000F0Fu);

  description.madi[0] = true;
  set(0, 22, 14, 0x20);
  set(0, 22, 15, 0x01);
  board->configureMadiAux("slot3", kLane, true);
  EXPECT_EQ(word(0, 22, 57), 16u);
  EXPECT_EQ(word(0, 22, 61), 16u);
  // Registers 14 and 15 gain bit 5 by OR: 0x20 already has it and stays the same, and 0x01 becomes
  // 0x21 with its other bit kept.
  EXPECT_EQ(word(0, 22, 14), 0x20u);
  EXPECT_EQ(word(0, 22, 15), 0x21u);
  set(0, 22, 49, 7);
  set(0, 22, 53, 7);
  board->configureMadiAux("slot3", kLane, true);  // AUXB is no MADI card: 0
  EXPECT_EQ(word(0, 22, 49), 0u);
  board->setMadiAux("slot3", kLane, false);
  EXPECT_EQ(word(0, 22, 57), 0u);
  EXPECT_EQ(word(0, 22, 61), 0u);

  board->enableAllAuxOutputs(kLane);
  board->enableAllDevices(kLane);
  board->setAllDevicesReference(kLane, 0x1FF01FF);
  for (uint32_t d = 0; d < 3; ++d) {
    // 63 is six one bits, one for each output position of a device.
    EXPECT_EQ(word(d, 22, 14), 63u);
    EXPECT_EQ(word(d, 22, 15), 63u);
    EXPECT_EQ(word(d, 0, 13), 1u);
    EXPECT_EQ(word(d, 0, 11), 0x1FF01FFu);
  }
  description.headFormats["slot3.head2"] = 7;
  board->applySlotReference(kLane, DescriptionChange{"slot3", "", "reference", 5}, 0x30);
  // The change's own value, 5, becomes the reference word of device 0. Block 80 register 1
  // combines the passed base 0x30 with a head format: device 1 gets 0x37 from the 7 stored for
  // head2, and device 0 keeps the plain base.
  EXPECT_EQ(word(0, 0, 11), 5u);
  EXPECT_EQ(word(0, 80, 1), 0x30u);
  EXPECT_EQ(word(1, 80, 1), 0x37u);
}

TEST_F(BoardFrame, AudioMuxGoesToRegistersAndSramOnlyWhenChanged) {
  router::ZorvixSRAMInterface sram;
  ASSERT_EQ(sram.open(), 0) << sram.error();
  ASSERT_TRUE(sram.addBlock("audio_mux", 9));
  board->applyAudioMux(kLane);
  for (uint32_t d = 0; d < 3; ++d) {
    // Position j has its mux register in block (j + 110) * 2, at address 0. Before any mux is set,
    // this call leaves 16 in all eighteen, so a later 0 can only come from the flush.
    for (uint32_t j = 0; j < 6; ++j) EXPECT_EQ(word(d, (j + 110) * 2, 0), 16u);
  }
  // The mux index counts down from the output number, 16 - n, so out[1] is 15 and out[11] is 5.
  board->setAudioMux(3, 15, true);  // out[1]: device 0 port 3
  board->setAudioMux(3, 5, true);   // out[11]: device 2 port 5
  board->flushAudioMux(kLane, sram);
  // Slot 3 uses word 2 of the block, and an output's bit is device * 8 + position: out[1] gives
  // bit 3, out[11] gives 2 * 8 + 5 = 21. In the registers 16 means enabled and 0 disabled.
  EXPECT_EQ(sram.getWord("audio_mux", 2), (1u << 3) | (1u << 21));
  EXPECT_EQ(word(0, 113 * 2, 0), 16u);
  EXPECT_EQ(word(0, 110 * 2, 0), 0u);
  EXPECT_EQ(word(2, 115 * 2, 0), 16u);
  EXPECT_EQ(board->muxChangedMask(), 0u);

  // Nothing changed: nothing written.
  set(0, 110 * 2, 0, 0x77);
  sram.setWord("audio_mux", 2, 0x77);
  board->flushAudioMux(kLane, sram);
  // The 0x77 markers match neither the registers' 0 or 16 nor the stored mask, so finding both
  // intact shows that a flush with an empty change mask writes to neither place.
  EXPECT_EQ(word(0, 110 * 2, 0), 0x77u);
  EXPECT_EQ(sram.getWord("audio_mux", 2), 0x77u);

  // Loaded from the SRAM: the next flush writes everything, changed or not.
  sram.setWord("audio_mux", 2, 1u << 8);
  testkit::LogCapture log;
  board->loadAudioMuxFromSRAM(sram);
  // The logged state is hexadecimal: 1 << 8 prints as 100. Bit 8 is device 1 position 0, which is
  // out[10], index 16 - 10 = 6.
  EXPECT_TRUE(log.contains("zmix : SRAM MUX STATE - HWSLOT(3) = 100"));
  EXPECT_TRUE(board->isAudioMuxEnabled(6));  // out[10]: device 1 port 0
  board->flushAudioMux(kLane, sram);
  EXPECT_EQ(word(0, 110 * 2, 0), 0u);
  EXPECT_EQ(word(1, 110 * 2, 0), 16u);
  EXPECT_EQ(sram.getWord("audio_mux", 2), 1u << 8);
  EXPECT_EQ(board->muxChangedMask(), 0u);
}

TEST_F(BoardFrame, RestoredAudioDelaysUseTheLineSyncDifferenceExceptOnMadiCards) {
  description.delayPorts = {"in[5]", "AUXA-in[1]", "junk"};
  description.madi[0] = true;
  description.slot.setPortChannelParam("AUXA-in[1]", "ch64", "delay", 9);
  set(1, 51, 180, 0);
  set(1, 51, 181, 12000);
  ::testing::internal::CaptureStdout();
  board->restoreAudioDelays();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ZorvixIOB::restoreAudioDelays - slot3\n");
  // The sixteen channels of in[5] and the sixty-four of the MADI card make 80 writes; "junk" names
  // no port and adds none.
  ASSERT_EQ(delays.writes.size(), 16u + 64u);
  EXPECT_EQ(delays.writes[0].port, 5);
  // The counters differ by 12000, which is passed on as 12 after division by 1000.
  EXPECT_EQ(delays.writes[0].timeDiff, 12);
  const testing::DelayWrite& last = delays.writes.back();
  EXPECT_EQ(last.port, 1);
  EXPECT_EQ(last.channel, 64);
  EXPECT_EQ(last.delay, 9);
  EXPECT_EQ(last.timeDiff, 0);
  EXPECT_EQ(last.portName, "AUXA-in[1]");
}

TEST_F(BoardFrame, CableDriversSetAndClearTheirBitInRegisterOne) {
  set(0, 22, 1, 0x00000001);
  set(2, 22, 1, 0x04000000);
  std::set<std::string> heads;
  ::testing::internal::CaptureStdout();
  board->setCableDriverMute(heads, CableDriverQueue::kDisconnect, 3, 13, false, "slot3.out[3]");  // device 0, bit 25
  board->setCableDriverMute(heads, CableDriverQueue::kDisconnect, 14, 2, false, "slot3.out[14]");
  // This replaces the request queued just before for the same driver, so three calls leave two
  // pending changes, as the printed count below confirms. The last request wins: bit 26 of device
  // 2 ends up cleared.
  board->setCableDriverMute(heads, 7, 14, 2, false, "slot3.out[14]");   // muted: unmute; device 2, bit 26
  board->updateSDICableDrivers(kLane);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(word(0, 22, 1), 0x02000001u);
  EXPECT_EQ(word(2, 22, 1), 0u);
  EXPECT_NE(printed.find("updateSDICableDrivers: 2 changes to apply\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("D: MUTE lane=3 cd=13 device=0 spi=1 spi_reg_data=10021 val=81\n"), std::string::npos);
  EXPECT_TRUE(board->cableDrivers().pending().empty());

  // The Kelpa board queues but has no drivers to write.
  ZorvixKelpa kelpa(kLane, 3, "slot3", 0, services, testing::quickBoard());
  ::testing::internal::CaptureStdout();
  kelpa.setCableDriverMute(heads, CableDriverQueue::kDisconnect, 3, 13, false, "slot3.out[3]");
  kelpa.updateSDICableDrivers(kLane);
  // The request stays queued after the update, and register 1 still holds the word written by the
  // other board.
  EXPECT_EQ(kelpa.cableDrivers().pending().size(), 1u);
  EXPECT_EQ(word(0, 22, 1), 0x02000001u);
  ::testing::internal::GetCapturedStdout();
}

// Register 1 of block 22 and registers 14/15 hold other bits: a read that
// fails must not be followed by a write of a made-up word.
TEST_F(ScriptedBoard, ReadModifyWritesSkipTheWriteWhenTheReadFails) {
  start([](const qsliq::Message& m) { return m.header.block == 22 && (m.header.addr == 1 || m.header.addr == 14); },
        [](const qsliq::Message&) { return 0u; });
  description.configured[0] = false;
  board->applyAuxCardEnables("slot3", 3);
  board->enableAuxOutputBit(3, 5);
  board->setCableDriverMute({}, CableDriverQueue::kDisconnect, 3, 13, false, "slot3.out[3]");
  ::testing::internal::CaptureStdout();
  board->updateSDICableDrivers(3);
  ::testing::internal::GetCapturedStdout();
  // Bit 5 goes to registers 14 and 15 independently: the failed read of 14 drops that write, but
  // 15 reads as 0 and gets 0x20. Neither the card enables nor the cable driver may write register
  // 1, whose read fails.
  EXPECT_EQ(writes(), (std::vector<Write>{{0, 22, 15, 0x20}}));
}

TEST_F(ScriptedBoard, FramesyncLossReadsOnceAndSkipsAFailedRead) {
  start([](const qsliq::Message& m) {
    return m.header.device == 0 && m.header.block == 51 && m.header.addr == 32 * 2 + 19;
  });
  description.slot.setPortParam("in[2]", "framesync_los", 1);
  board->applyFramesyncLos("slot3", 3);
  int readsOfFailing = 0;
  for (const qsliq::Message& m : peer->transfers()) {
    if (m.header.type == 0 && m.header.device == 0 && m.header.addr == 32 * 2 + 19) ++readsOfFailing;
  }
  EXPECT_EQ(readsOfFailing, 1);  // in[2], position 2 of device 0: no retries
  const auto w = writes();
  // Three devices with six inputs each give eighteen registers, and the one whose read failed is
  // left out. One failure must not stop the remaining inputs.
  EXPECT_EQ(w.size(), 17u);
  EXPECT_EQ(std::count_if(w.begin(), w.end(), [](const Write& x) { return x[2] == 32 * 2 + 19 && x[0] == 0; }), 0);
}

TEST_F(ScriptedBoard, NoMadiCardsNoWrites) {
  start([](const qsliq::Message&) { return false; });
  board->setMadiAux("slot3", 3, false);
  board->configureMadiAux("slot3", 3, false);  // no card flags set
  board->applyPortTpgOption("in[4]");           // option off
  board->applyPortTpg(DescriptionChange{"slot3", "out[4]", "tpg_option", 1});  // not an input
  // No transfer is made to fail here, so an empty list means that these calls return before
  // sending even a read.
  EXPECT_TRUE(peer->transfers().empty());
}

}  // namespace
}  // namespace zorvix::boards
