/*
 * Checks crosspoint routing against a simulated frame: the default table, restore, takes and
 * trigger words of one crosspoint, the packing of mailbox command words, and how SdiXptPath
 * divides a table between the processor's mailbox and the link. The mailbox tests start the frame
 * with the processor asleep or awake, send a table, and drain the FIFO model before reading what
 * arrived. A word's route shows in two places: the model's command record and the board words in
 * the simulated store.
 */
#include <gtest/gtest.h>

#include "platform/UioWindow.h"
#include "sim/frame/MailboxFifoModel.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "common/mailbox/MicroBlazeMailbox.h"
#include "zorvixrouter/hardware/SdiXptPath.h"
#include "zorvixrouter/hardware/SdiXptTable.h"
#include "zorvixrouter/hardware/Xpt2Crosspoint.h"
#include "zorvixrouter/hardware/tests/HardwareFixture.h"

using namespace zorvix;
using namespace zorvix::router;
using zorvix::mailbox::MailboxSettings;
using zorvix::mailbox::MicroBlazeMailbox;
using zorvix::router::testing::SimulatedFrame;

TEST_F(SimulatedFrame, Xpt2DefaultRestoreAndTakes) {
  startFrame(sim::FrameKind::kFR5);
  ZorvixSRAMInterface sram;
  ASSERT_EQ(sram.open(), 0);
  sram.applyHeaderRule();
  Xpt2Crosspoint xpt2(sram, link.get());
  ASSERT_TRUE(xpt2.addXpt2SRAMBlock());

  // The default routing as a 49-word table at block 151.
  ASSERT_EQ(xpt2.initXpt2Hardware(), 1);
  EXPECT_EQ(boardWord(0, 0, 151, 23), 24u);  // output 0 ← input 16 (code 24)
  EXPECT_EQ(boardWord(0, 0, 151, 11), 12u);  // output 16 ← input 0 (code 12)
  EXPECT_EQ(boardWord(0, 0, 151, 4), 46u);   // output 31 ← input 15 (code 46)
  EXPECT_EQ(boardWord(0, 0, 151, 48), 0u);   // output 32 is left 0

  // Restore: out-of-range entries become the unused input, links 0-15 are fixed.
  uint32_t saved[33] = {};
  // Input 3 is valid everywhere, so each value that reads back differently shows a rule of the
  // restore: 40 in entry 20 becomes 32, entry 21 keeps its 3, and entry 0 reads 16 whatever was
  // saved.
  for (uint32_t s = 0; s < 33; ++s) saved[s] = 3;
  saved[20] = 40;
  sram.writeBlock("xpt2", 0, 33, saved);
  ::testing::internal::CaptureStdout();
  xpt2.loadXpt2FromSRAM();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Warning: detected out-of-range data in xpt2 SRAM (20) (40)"), std::string::npos);
  EXPECT_EQ(xpt2.input(20), 32u);
  EXPECT_EQ(xpt2.input(21), 3u);
  EXPECT_EQ(xpt2.input(0), 16u);

  // Takes: a flex input unless flexInput is 254 or out of range.
  xpt2.setXpt2(true, 2, 5);
  // Link 2 is output 16 + 2 = 18 and flex input 5 is input 16 + 5 = 21. The take must reach the
  // SRAM block too, or a later restore would bring back the old input.
  EXPECT_EQ(xpt2.input(18), 21u);
  EXPECT_EQ(sram.getWord("xpt2", 18), 21u);
  xpt2.setXpt2(true, 3, 254);
  // Without a usable flex input the output takes the input with the link's own number: 3 for link
  // 3, and 4 for link 4 below.
  EXPECT_EQ(xpt2.input(19), 3u);
  xpt2.setXpt2(true, 4, 200);
  EXPECT_EQ(xpt2.input(20), 4u);
  xpt2.setXpt2(false, 16, 0);  // no such link: nothing changes
  // Link 16 would land on output 32, which still holds the 3 from the restore.
  EXPECT_EQ(xpt2.input(32), 3u);

  std::vector<uint8_t> triggers(194, 0);
  // This crosspoint's triggers start at entry 144, so output 18 is governed by entry 162.
  triggers[144 + 18] = 1;
  triggers[144 + 0] = 6;
  EXPECT_EQ(xpt2.updateXpt2(triggers.data()), 0x7u);  // triggers 0, 1 and 6 & 3
  // The trigger sits above the input code, from bit 12: 1 gives 0x1000 here, and 6 masked to 2
  // gives 0x2000 for output 0.
  EXPECT_EQ(boardWord(0, 0, 151, Xpt2Crosspoint::kWordOfOutput[18]), 0x1000u | Xpt2Crosspoint::kCodeOfInput[21]);
  EXPECT_EQ(boardWord(0, 0, 151, Xpt2Crosspoint::kWordOfOutput[0]), 0x2000u | Xpt2Crosspoint::kCodeOfInput[16]);

  std::string dump;
  xpt2.dumpXpt2Status(dump, triggers.data());
  EXPECT_EQ(dump.rfind("SDI XPT2 STATUS (out:in):\n000:016 001:017 ", 0), 0u) << dump;
  // The dump shows the trigger as it was passed in, 6, not the masked 2 that went into the board
  // word.
  EXPECT_NE(dump.find("SDI HW XPT2 TRIGGER (out:trig):\n000:006 "), std::string::npos);

  EXPECT_EQ(xpt2.isXpt2BoardPresent(), 0);
  store.write({10, 0, 0, 0}, 0xA1740003);
  EXPECT_EQ(xpt2.isXpt2BoardPresent(), 1);
}

// A command word holds the command in its top byte, the index in the next and 16 bits of data
// below. Index 300 is 0x12C and keeps 0x2C; data 0x12345 keeps 0x2345. Index 300 would thus
// address entry 44, which is why a longer table cannot go by the mailbox alone.
TEST(MicroBlazeMailbox, CommandWordsKeepEightBitsOfIndex) {
  EXPECT_EQ(MicroBlazeMailbox::commandWord(MicroBlazeMailbox::kSetXpt, 144, 0x200F), 0x0290200Fu);
  EXPECT_EQ(MicroBlazeMailbox::commandWord(MicroBlazeMailbox::kSetXpt, 300, 0x12345), 0x022C2345u);
  EXPECT_EQ(MicroBlazeMailbox::commandWord(MicroBlazeMailbox::kLoadTableEntry, 3, 15), 0x2003000Fu);
  MicroBlazeMailbox unmapped(nullptr);
  EXPECT_EQ(unmapped.mbxReadWord(4), 0u);
  // Starts at 9 so that the 0 checked below proves the receive overwrote it.
  uint32_t reply = 9;
  EXPECT_EQ(unmapped.mbxReceive(&reply), 1);  // status 0 reads as "not empty"
  EXPECT_EQ(reply, 0u);
}

// Adds to the simulated frame a processor that is awake or asleep and tables to send. A test calls
// start first, since SdiXptPath needs both the link and frameControl.
class MailboxPath : public SimulatedFrame {
 protected:
  void start(sim::FrameKind kind, bool awake) {
    startFrame(kind);
    UioWindow registers;
    ASSERT_TRUE(registers.open(0));
    // Bit 16 of this register marks the processor as awake. It is set before frameControl is made,
    // so that object finds it however early it looks.
    registers.words()[13] = awake ? 0x00010000 : 0;
    frameControl = std::make_unique<ZorvixFrameControlInterface>(link.get());
  }
  std::vector<uint32_t> table(const FrameVariant& v, uint8_t trigger) {
    std::vector<uint16_t> inputs(v.sdiOutputCount);
    // Routes each output to the input of the same number, with one trigger throughout, so a word
    // differs from its neighbours by its route alone.
    for (uint32_t i = 0; i < inputs.size(); ++i) inputs[i] = uint16_t(i);
    std::vector<uint8_t> triggers(v.triggerEntries, trigger);
    return buildSdiXptTable(v, inputs.data(), triggers.data()).words;
  }
  std::unique_ptr<ZorvixFrameControlInterface> frameControl;
};

TEST_F(MailboxPath, AnAsleepProcessorLeavesEverythingToTheLink) {
  start(sim::FrameKind::kFR5, false);
  sim::MailboxFifoModel model(&store);
  MicroBlazeMailbox mailbox([&] { return model.openPage(); });
  SdiXptPath path(*link, *frameControl, mailbox);
  const std::vector<uint32_t> words = table(*frameVariant(kFR5), 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(path.send(words), 1);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("uB:mbx_init MICROBLAZE ASLEEP VID MODE = 0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("uB:updateSDIXpts MICROBLAZE PRESENT= 0"), std::string::npos);
  EXPECT_FALSE(frameControl->microBlazePresent());
  EXPECT_TRUE(model.commands().empty());
  EXPECT_EQ(boardWord(0, 0, 150, 144), words[144]);
  EXPECT_EQ(boardWord(0, 0, 150, 160), words[160]);
}

TEST_F(MailboxPath, AnAwakeProcessorGetsTheTableOnceAndEveryCrosspoint) {
  start(sim::FrameKind::kFR5, true);
  // A small FIFO that the processor empties slower than it is filled.
  sim::MailboxFifoModel model(&store, {8, 3});
  MicroBlazeMailbox mailbox([&] { return model.openPage(); });
  const FrameVariant& fr5 = *frameVariant(kFR5);
  int tableBuilds = 0;
  SdiXptPath path(*link, *frameControl, mailbox, [&] {
    // Counts the builds: the table must be loaded on the first send and not again on the second.
    ++tableBuilds;
    return buildMicroBlazeTable(fr5, nullptr);
  });
  const std::vector<uint32_t> words = table(fr5, 2);
  ASSERT_EQ(path.send(words), 1);
  ASSERT_EQ(path.send(words), 1);
  model.drain();
  EXPECT_TRUE(frameControl->microBlazePresent());
  EXPECT_EQ(tableBuilds, 1);
  EXPECT_EQ(model.dropped(), 0u);
  EXPECT_EQ(path.linkFallbacks(), 0u);
  const std::vector<uint32_t> commands = model.commands();
  // One start word, 161 table entries, one closing word, then 161 crosspoints for each of the two
  // sends: 485 in all. The crosspoints therefore begin at command 163.
  ASSERT_EQ(commands.size(), 1 + 161 + 1 + 161 * 2u);
  EXPECT_EQ(commands[0], 0x04000000u);
  EXPECT_EQ(commands[1], 0x2000000Fu);  // entry 0: input 0's code
  EXPECT_EQ(commands[162], 0x08000000u);
  EXPECT_EQ(commands[163 + 144], 0x0290200Fu);
  // A command carries 16 bits of data, so only the low half of a word can reach the board this
  // way.
  for (uint32_t i : {0u, 144u, 160u}) EXPECT_EQ(boardWord(0, 0, 150, i), words[i] & 0xFFFF) << i;
}

TEST_F(MailboxPath, AFullFifoSendsTheTableByTheLinkAndFr12IndexesFrom256NeverUseTheMailbox) {
  start(sim::FrameKind::kFR12, true);
  sim::MailboxFifoModel model(nullptr, {4, 1});  // records only: what lands in block 150 came by the link
  MailboxSettings quick;
  // Keeps the stalled part of the test short: this bounds the wait for a full FIFO to 2 ms.
  quick.fullWait = std::chrono::microseconds(2000);
  MicroBlazeMailbox mailbox([&] { return model.openPage(); }, quick);
  SdiXptPath path(*link, *frameControl, mailbox);
  const FrameVariant& fr12 = *frameVariant(kFR12);
  const std::vector<uint32_t> words = table(fr12, 1);

  ASSERT_EQ(path.send(words), 1);
  model.drain();
  std::vector<uint32_t> commands = model.commands();
  // No table builder was given, so the record holds crosspoints only: indexes 0 to 255, the last
  // one as 0xFF.
  ASSERT_EQ(commands.size(), 256u);
  EXPECT_EQ(commands[255] >> 16, 0x02FFu);
  EXPECT_EQ(boardWord(0, 0, 150, 0), 0u);  // only by the mailbox
  EXPECT_EQ(boardWord(0, 0, 150, 256), words[256]);
  EXPECT_EQ(boardWord(0, 0, 150, 287), words[287]);
  // Sending words 256 to 287 by the link is the normal split and does not count as a fallback.
  EXPECT_EQ(path.linkFallbacks(), 0u);

  // The processor stops taking words: after the bounded wait the whole table goes by the link.
  model.setStalled(true);
  ASSERT_EQ(path.send(words), 1);
  EXPECT_EQ(path.linkFallbacks(), 1u);
  // The path gives up rather than write to a full FIFO, so nothing is lost in the model even while
  // it is stalled.
  EXPECT_EQ(model.dropped(), 0u);
  EXPECT_EQ(boardWord(0, 0, 150, 0), words[0]);
  EXPECT_EQ(boardWord(0, 0, 150, 255), words[255]);
}
