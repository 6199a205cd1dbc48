/*
 * Pins the per-frame constants in FrameVariant and the crosspoint tables built from them. A
 * variant maps slots to lanes and logical inputs and outputs to hardware codes and word positions;
 * buildSdiXptTable uses those maps to turn a routing and its triggers into words, and
 * buildMicroBlazeTable reorders the input codes by what each slot's board reports. Frames that
 * share a class name still differ in their disconnect code, fan count or fixed words, so the
 * tables have to follow the variant and not the class.
 */
#include <gtest/gtest.h>

#include <set>

#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/SdiXptTable.h"

using namespace zorvix::router;

TEST(FrameVariant, SlotAndLaneTables) {
  struct Case {
    int id;
    const char* className;
    int maxSlot;
    std::vector<int> lanes;  // lane of slot numbers 1..max
    const char* lastName;
    uint32_t sdi, words, disconnect, audioOut;
    size_t fans;
  } cases[] = {
      {kFR1, "ZorvixFR1", 2, {2, 1}, "slot2", 36, 48, 11, 896, 2},
      {kNS1, "ZorvixFR1", 2, {2, 1}, "slot2", 36, 48, 48, 896, 3},
      {kFR2, "ZorvixFR2", 4, {4, 3, 2, 1}, "slot4", 72, 80, 21, 1664, 4},
      {kNS2, "ZorvixFR2", 4, {4, 3, 2, 1}, "slot4", 72, 160, 160, 1664, 6},
      {kFR5, "ZorvixFR5", 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "flex", 161, 161, 160, 3584, 15},
      {kFR12, "ZorvixFR12", 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "slot16", 288, 288, 0xFFFF,
       6272, 0},
  };
  for (const Case& c : cases) {
    const FrameVariant* v = frameVariant(c.id);
    ASSERT_NE(v, nullptr) << c.id;
    EXPECT_STREQ(v->className, c.className);
    EXPECT_EQ(v->maxSlotNumber, c.maxSlot);
    // Slot numbers start at 1 and slot indexes at 0. Number 0 maps to lane 0, a number past the
    // last slot to -1, and an unknown name to number 0, so 0 never names a real slot.
    EXPECT_EQ(v->laneOfSlot(0), 0);
    for (int n = 1; n <= c.maxSlot; ++n) {
      EXPECT_EQ(v->laneOfSlot(n), c.lanes[size_t(n - 1)]) << c.id << " slot " << n;
      // Both directions must agree: on an FR2, slot 1 is lane 4, and lane 4 leads back to index 0.
      EXPECT_EQ(v->slotIndexOfLane(c.lanes[size_t(n - 1)]), n - 1) << c.id;
      EXPECT_EQ(v->laneOfSlotIndex(n - 1), c.lanes[size_t(n - 1)]);
    }
    EXPECT_EQ(v->laneOfSlot(c.maxSlot + 1), -1);
    EXPECT_EQ(v->slotNameOfNumber(c.maxSlot), c.lastName);
    EXPECT_EQ(v->slotNumberOfName(c.lastName), c.maxSlot);
    EXPECT_EQ(v->slotNumberOfName("slot99"), 0);
    EXPECT_EQ(v->sdiInputCount, c.sdi);
    EXPECT_EQ(v->sdiXptWordCount, c.words);
    EXPECT_EQ(v->disconnectInput, c.disconnect);
    EXPECT_EQ(v->audioXptWordCount, c.audioOut);
    EXPECT_EQ(v->fanNames.size(), c.fans);

    // The maps are one-to-one, inside the table, and marked until the wiring is in.
    ASSERT_EQ(v->hwInput.size(), c.sdi);
    ASSERT_EQ(v->hwOutput.size(), c.sdi);
    // A set drops duplicates, so a full count proves that no two entries share a code. Two outputs
    // with the same word position would overwrite each other's routing.
    EXPECT_EQ(std::set<uint16_t>(v->hwInput.begin(), v->hwInput.end()).size(), c.sdi);
    EXPECT_EQ(std::set<uint16_t>(v->hwOutput.begin(), v->hwOutput.end()).size(), c.sdi);
    // The disconnect code must not be the code of a wired input, or an unrouted output would show
    // that input.
    EXPECT_EQ(std::set<uint16_t>(v->hwInput.begin(), v->hwInput.end()).count(uint16_t(c.disconnect)), 0u);
    for (uint16_t w : v->hwOutput) EXPECT_LT(w, c.words);
    EXPECT_TRUE(v->portMapsArePlaceholders);
  }
  // An id without a variant gives null, so the pointer has to be checked before use.
  EXPECT_EQ(frameVariant(kFrameUnknown), nullptr);
  EXPECT_EQ(frameVariant(4), nullptr);
  EXPECT_EQ(frameVariant(kFR5)->fanNames[14], "Slot 5 Back");
  EXPECT_EQ(frameVariant(kNS1)->fanNames[2], "FAN 3");
  EXPECT_EQ(frameVariant(kFR5)->triggerEntries, 194u);
  const std::vector<uint16_t> fr1Out(frameVariant(kFR1)->hwOutput.begin(), frameVariant(kFR1)->hwOutput.begin() + 6);
  EXPECT_EQ(fr1Out, (std::vector<uint16_t>{35, 16, 41, 18, 43, 42}));
  EXPECT_EQ(frameVariant(kFR12)->hwInput[3], 243);
}

TEST(SdiXptTable, WordsCarryInputCodeAndTrigger) {
  const FrameVariant& fr5 = *frameVariant(kFR5);
  // The builder takes bare pointers without lengths, so each array must be as long as the variant
  // says. The trigger array has its own size, 194 entries on an FR5 against 161 table words.
  std::vector<uint16_t> inputs(fr5.sdiOutputCount, kUnroutedInput);
  std::vector<uint8_t> triggers(fr5.triggerEntries, 0);
  inputs[0] = 0;
  triggers[0] = 2;
  inputs[1] = 255;  // the old unrouted mark
  SdiXptTable table = buildSdiXptTable(fr5, inputs.data(), triggers.data());
  ASSERT_EQ(table.words.size(), 161u);
  // Output 0 lands at word 144. Its trigger 2 sits from bit 12 up (0x2000), and input 0 has the
  // code 15 (0x00F), which together make 0x200F.
  EXPECT_EQ(table.words[144], 0x200Fu);
  EXPECT_EQ(table.words[154], 160u);  // output 1 unrouted
  // One bit for each trigger number in use: 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(table.triggerMask, 0x5u);

  // Unrouted codes of the 1-RU frames.
  for (auto [id, code] : {std::pair<int, uint32_t>{kNS1, 48}, {kFR1, 11}}) {
    const FrameVariant& v = *frameVariant(id);
    std::vector<uint16_t> none(v.sdiOutputCount, kUnroutedInput);
    std::vector<uint8_t> t(v.triggerEntries, 0);
    const SdiXptTable words = buildSdiXptTable(v, none.data(), t.data());
    EXPECT_EQ(words.words[v.hwOutput[0]], code) << id;
  }

  // FR12 has 288 inputs: input 255 is a real input there.
  const FrameVariant& fr12 = *frameVariant(kFR12);
  std::vector<uint16_t> in12(fr12.sdiOutputCount, kUnroutedInput);
  std::vector<uint8_t> t12(fr12.triggerEntries, 0);
  in12[0] = 255;
  // Word 168 is where output 0 lands on an FR12. Trigger 0 adds no bits, so the word equals the
  // bare input code.
  EXPECT_EQ(buildSdiXptTable(fr12, in12.data(), t12.data()).words[168], fr12.hwInput[255]);
}

TEST(SdiXptTable, Ns2CarriesItsEightFixedWordsWhateverTheRouting) {
  const std::pair<uint32_t, uint32_t> fixed[] = {{144, 142}, {41, 126}, {39, 53}, {20, 61},
                                                 {44, 12},   {69, 9},   {11, 43}, {48, 155}};
  const FrameVariant& ns2 = *frameVariant(kNS2);
  // With trigger 1 everywhere, a routed word would carry 0x1000 as well. The fixed words must come
  // out without it: word 144 is 142 (0x8E), not 0x108E.
  std::vector<uint8_t> triggers(ns2.triggerEntries, 1);
  for (uint16_t input : {uint16_t(0), uint16_t(5), kUnroutedInput}) {
    std::vector<uint16_t> inputs(ns2.sdiOutputCount, input);
    const SdiXptTable table = buildSdiXptTable(ns2, inputs.data(), triggers.data());
    for (auto [index, code] : fixed) EXPECT_EQ(table.words[index], code) << index;
  }
  // FR2 shares the class but not the fixed words.
  const FrameVariant& fr2 = *frameVariant(kFR2);
  std::vector<uint16_t> inputs(fr2.sdiOutputCount, kUnroutedInput);
  std::vector<uint8_t> none(fr2.triggerEntries, 0);
  // Word 41 is checked because it lies inside the FR2's 80 words; index 144 would not.
  EXPECT_NE(buildSdiXptTable(fr2, inputs.data(), none.data()).words[41], 126u);
}

TEST(SdiXptTable, MicroBlazeTableReordersEachBoardsInputs) {
  const FrameVariant& fr5 = *frameVariant(kFR5);
  uint8_t reversed[18];
  for (int j = 0; j < 18; ++j) reversed[j] = uint8_t(17 - j);
  // The callback returns a slot's 18-entry order, or null when the slot has no board, which leaves
  // that slot's entries as wired.
  const std::vector<uint8_t> table = buildMicroBlazeTable(fr5, [&](int slot) -> const uint8_t* {
    return slot == 2 || slot == 9 ? reversed : nullptr;
  });
  ASSERT_EQ(table.size(), 161u);
  EXPECT_EQ(table[0], 15);                                 // slot 1: no board, as wired
  // A slot's 18 entries are not contiguous: slot 2 starts at 16, but its entries 16 and 17 are at
  // 146 and 147. Reversed, entry 0 takes 17 - 0 = 17, which is index 147.
  EXPECT_EQ(table[16], uint8_t(fr5.hwInput[147]));         // slot 2 entry 0 takes its entry 17
  EXPECT_EQ(table[147], uint8_t(fr5.hwInput[16]));         // and entry 17 its entry 0
  EXPECT_EQ(table[146], uint8_t(fr5.hwInput[17]));
  // Slot 9's second extra input would lie past the table: the entry that
  // would take it stays as wired.
  EXPECT_EQ(table[128], uint8_t(fr5.hwInput[128]));
  EXPECT_EQ(table[129], uint8_t(fr5.hwInput[142]));
}
