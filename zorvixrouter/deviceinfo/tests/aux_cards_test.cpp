/*
 * Checks the AUX card tables and the queries that AuxCards builds on them, with no frame or saved
 * file involved. The AuxCards tests start from frameCards(), which builds a fresh set on each
 * call, so a size changed in one test never reaches the next. A card is named by its slot id and a
 * number, 0 for AUXA and 1 for AUXB. A slot or card that does not exist answers with false, 0 or
 * an empty type.
 */
#include <gtest/gtest.h>

#include <string>

#include "zorvixrouter/deviceinfo/AuxCardTypes.h"
#include "zorvixrouter/deviceinfo/AuxCards.h"

namespace zorvix::deviceinfo {
namespace {

// slot1: AUXA "HDMI-TX", AUXB "MADI-CU"; slot2: AUXA "AUDIO-AX", AUXB none;
// slot3 from a damaged file with a single card.
AuxCards frameCards() {
  AuxCards cards;
  cards.slots.emplace_back("slot1");
  cards.slots.back().ports[0].setConfiguredType("HDMI-TX");
  cards.slots.back().ports[1].setConfiguredType("MADI-CU");
  cards.slots.emplace_back("slot2");
  cards.slots.back().ports[0].setConfiguredType("AUDIO-AX");
  cards.slots.emplace_back();
  cards.slots.back().id = "slot3";
  cards.slots.back().ports.emplace_back("AUXA");
  cards.slots.back().ports[0].setConfiguredType("MADI-OPTO");
  // The order matters: the entries run slot by slot with AUXA first, so audioSizes[1] is
  // slot1.AUXB below. slot3.AUXB gets an entry although that slot has no such card.
  for (const char* slot : {"slot1", "slot2", "slot3"}) {
    cards.addAudioInfo(std::string(slot) + ".AUXA", 0);
    cards.addAudioInfo(std::string(slot) + ".AUXB", 0);
  }
  return cards;
}

TEST(AuxCardTypes, TablesAndNormalisedTypes) {
  EXPECT_EQ(AuxCardTypes::kind("AUDIO-AX"), 1);
  EXPECT_EQ(AuxCardTypes::kind("MADI"), 2);
  EXPECT_EQ(AuxCardTypes::direction("JPX-RX"), 2);
  EXPECT_EQ(AuxCardTypes::audioChannels("MADI-OPTO"), 56);
  EXPECT_EQ(AuxCardTypes::kind("None"), 0);
  // The lookup is case-sensitive, so a lower-case name counts as unknown.
  EXPECT_EQ(AuxCardTypes::direction("hdmi-tx"), 0);
  EXPECT_EQ(AuxCardTypes::normalizeAuxType("CX-TR-SD3"), "SDI Video");
  EXPECT_EQ(AuxCardTypes::normalizeAuxType("MADI-OPTO"), "MADI");
  EXPECT_EQ(AuxCardTypes::normalizeAuxType("MADI"), "MADI");
  EXPECT_EQ(AuxCardTypes::normalizeAuxType("None"), "SDI Video");
  EXPECT_EQ(AuxCardTypes::normalizeAuxType(""), "SDI Video");
}

TEST(AuxCards, CardFacts) {
  const AuxCards cards = frameCards();
  EXPECT_TRUE(cards.isAuxCardMadi("slot1", 1));
  EXPECT_FALSE(cards.isAuxCardMadi("slot1", 0));
  EXPECT_FALSE(cards.isAuxCardMadi("slot9", 1));
  // The card is read from the port name, with or without the slot prefix. A name without a card,
  // such as "in[1]", is never MADI.
  EXPECT_TRUE(cards.isAuxPortMadi("slot1", "slot1.AUXB-in[1]"));
  EXPECT_FALSE(cards.isAuxPortMadi("slot1", "AUXA-out[1]"));
  EXPECT_FALSE(cards.isAuxPortMadi("slot1", "in[1]"));
  EXPECT_TRUE(cards.isAuxCardConfigured("slot2", 0));
  EXPECT_FALSE(cards.isAuxCardConfigured("slot2", 1));
  EXPECT_TRUE(cards.getAuxCardFlag("slot1", 0));
  EXPECT_FALSE(cards.getAuxCardFlag("slot2", 1));
  EXPECT_FALSE(cards.getAuxCardFlag("slot9", 0));

  // A slot from a file with one card: the missing card is no card at all.
  EXPECT_TRUE(cards.isAuxCardMadi("slot3", 0));
  EXPECT_FALSE(cards.isAuxCardMadi("slot3", 1));
  EXPECT_FALSE(cards.getAuxCardFlag("slot3", 1));
  EXPECT_EQ(cards.getAuxCardKind("slot3", 1), 0);
  EXPECT_EQ(cards.getAuxCardChannels("slot3", 1), 0);
  EXPECT_FALSE(cards.isAuxCardConfigured("slot1", 2));
  EXPECT_EQ(AuxCards::getAuxCardType(cards.slots[0], 5), "");
}

TEST(AuxCards, KindDirectionAndChannels) {
  AuxCards cards = frameCards();
  EXPECT_EQ(cards.getAuxCardKind("slot1", 0), 3);
  EXPECT_TRUE(cards.auxCardHasOutput("slot1", 0));
  EXPECT_FALSE(cards.auxCardHasInput("slot1", 0));
  EXPECT_TRUE(cards.auxCardHasInput("slot1", 1));
  EXPECT_EQ(cards.getAuxCardChannels("slot1", 0), 16);
  EXPECT_EQ(cards.getAuxCardChannels("slot2", 0), 0);
  EXPECT_EQ(cards.getAuxCardChannels("slot1", 1), 56);
  // True means the size changed: the repeated call and the unknown slot both give false. The new
  // size takes the MADI card from 56 to 64 channels.
  EXPECT_TRUE(cards.setAudioInfoSize("slot1.AUXB", 1));
  EXPECT_FALSE(cards.setAudioInfoSize("slot1.AUXB", 1));
  EXPECT_FALSE(cards.setAudioInfoSize("slot7.AUXB", 1));
  EXPECT_EQ(cards.getAuxCardChannels("slot1", 1), 64);
  EXPECT_EQ(cards.getAuxCardKind("slot2", 1), 0);
  EXPECT_FALSE(cards.auxCardHasOutput("slot2", 1));
  EXPECT_EQ(cards.getAuxCardKind("nowhere", 0), 0);
}

TEST(AuxCards, AudioSizes) {
  AuxCards cards = frameCards();
  cards.setAudioInfoSize("slot2.AUXA", 1);
  // AUXA contributes 0x2000 and AUXB 0x1000, so both together give 0x3000, even though slot2 has
  // no AUXB card.
  EXPECT_EQ(cards.getAudioSizeForSlot("slot2"), 0x2000u);
  cards.setAudioInfoSize("slot2.AUXB", 1);
  EXPECT_EQ(cards.getAudioSizeForSlot("slot2"), 0x3000u);
  EXPECT_EQ(cards.getAudioSizeForSlot("slot1"), 0u);
  EXPECT_EQ(cards.getAudioSizeForSlot("slot9"), 0u);
  EXPECT_EQ(cards.getAuxAudioChannelCount("slot2", "AUXA"), 64);
  // This count follows the size entry and not the card: the HDMI-TX here has 16 channels by
  // getAuxCardChannels, yet size 0 answers 56.
  EXPECT_EQ(cards.getAuxAudioChannelCount("slot1", "AUXA"), 56);
  EXPECT_EQ(cards.getAuxAudioChannelCount("slot9", "AUXA"), 0);

  // Configuring an unknown port must not add an entry.
  const auto before = cards.audioSizes.size();
  cards.setAudioInfoConfig("slot1.AUXB", "MADI");
  cards.setAudioInfoConfig("slot9.AUXB", "MADI");
  EXPECT_EQ(cards.audioSizes.size(), before);
  EXPECT_EQ(cards.audioSizes[1].configsfp, "MADI");
  EXPECT_EQ(cards.audioSizes[0].configsfp, "None");
}

}  // namespace
}  // namespace zorvix::deviceinfo
