/*
 * Checks the tables that name a frame's ports and hold their parameters, together with the lookups
 * for video formats and gearbox port groups. The fixture fills a two-slot FR1 table; tests then
 * configure AUX cards, build or update the port lists and read the result. An update acts on
 * change flags kept with the cards and on whether the slot has a board, so the order of
 * configuring, clearing flags and updating matters. Other tests pin down what is returned for
 * unknown slots, ports and codes. A nine-slot FR5 table covers the flex slot.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "zorvixrouter/boards/FrameSlotNames.h"
#include "zorvixrouter/deviceinfo/GearboxGroups.h"
#include "zorvixrouter/deviceinfo/PortTables.h"
#include "zorvixrouter/deviceinfo/VideoFormatTables.h"

namespace zorvix::deviceinfo {
namespace {

using boards::ZorvixSlot;

std::vector<std::string> ids(const std::vector<boards::ZorvixPort>& ports) {
  std::vector<std::string> out;
  for (const auto& port : ports) out.push_back(port.id);
  return out;
}

// An FR1 frame (slot1, slot2) with boards in the slots of `boards`, one slot
// record and one AUX card entry per slot.
struct Fr1Tables : ::testing::Test {
  // Slot numbers, counted from 1, that have a board. The callback given to `tables` looks here on
  // each call, so a test can remove or insert a board at run time. Declared before `tables` so
  // that it exists when the table is constructed.
  std::set<int> boards{1, 2};
  PortTables tables{boards::slotNameTableOf(*router::frameVariant(router::kFR1)),
                    [this](int n) { return boards.count(n) > 0; }};

  void SetUp() override {
    // The order matters to the tests, which use index 0 for slot1 and index 1 for slot2.
    for (const char* name : {"slot1", "slot2"}) {
      tables.aux.slots.emplace_back(name);
      tables.slots.emplace_back(name);
    }
    tables.resetAudioInfo();
    tables.resetSfpInfo();
    tables.resetSlotReferences();
  }

  void configure(const char* slot, int card, const char* type) {
    // The slot must already have an AUX entry, as the result of findSlot() is used unchecked. Card
    // 0 is AUXA and card 1 is AUXB.
    tables.aux.findSlot(slot)->card(card)->setConfiguredType(type);
  }
};

TEST_F(Fr1Tables, BuildSlotPortsNamesEveryPortAndChannel) {
  configure("slot1", 0, "AUDIO-AX");
  configure("slot1", 1, "MADI-CU");
  ZorvixSlot& slot = tables.slots[0];
  tables.buildSlotPorts(slot);
  ASSERT_EQ(slot.ports.size(), 32u);
  EXPECT_EQ(slot.ports[0].id, "out[1]");
  EXPECT_EQ(slot.ports[16].id, "in[1]");
  // The 16 outputs come first and then the inputs, so in[12] is at 16 + 11 = 27.
  const auto& in12 = slot.ports[27];
  EXPECT_EQ(in12.id, "in[12]");
  ASSERT_EQ(in12.sdiChannels.size(), 1u);
  EXPECT_EQ(in12.sdiChannels[0].label, "slot1.in[12].sdi.ch1");
  ASSERT_EQ(in12.audioChannels.size(), 16u);
  EXPECT_EQ(in12.audioChannels[15].label, "slot1.in[12].audio.ch16");

  EXPECT_EQ(ids(slot.auxPorts), (std::vector<std::string>{"AUXA-out[1]", "AUXA-in[1]", "AUXB-out[1]", "AUXB-in[1]"}));
  const auto& analogue = slot.auxPorts[0];
  // The analogue card's port has one SDI channel and no audio channels; the MADI card's port is
  // the other way round.
  ASSERT_EQ(analogue.sdiChannels.size(), 1u);
  EXPECT_EQ(analogue.sdiChannels[0].id, "1");
  EXPECT_TRUE(analogue.audioChannels.empty());
  const auto& madi = slot.auxPorts[2];
  EXPECT_TRUE(madi.sdiChannels.empty());
  EXPECT_EQ(madi.audioChannels.size(), 56u);

  // Set before the ports are built, because the size decides the channel count: 64 channels here,
  // against 56 for slot1's MADI card, whose size was left alone.
  tables.aux.setAudioInfoSize("slot2.AUXA", 1);
  configure("slot2", 0, "MADI");
  ZorvixSlot& second = tables.slots[1];
  tables.buildSlotPorts(second);  // AUXB "None": no port
  EXPECT_EQ(ids(second.auxPorts), (std::vector<std::string>{"AUXA-out[1]", "AUXA-in[1]"}));
  EXPECT_EQ(second.auxPorts[0].audioChannels.size(), 64u);
}

TEST_F(Fr1Tables, UpdatePortTablesFollowsTheCardsThatChanged) {
  configure("slot1", 0, "CX-TR-SD3");
  configure("slot2", 1, "CX-TR-SD3");
  for (auto& slot : tables.slots) tables.buildSlotPorts(slot);
  // Configuring a card marks it as changed, and building the ports directly doesn't serve as an
  // update. The flags are cleared here so that the next update has nothing to do and returns
  // false.
  for (auto& cards : tables.aux.slots) cards.clearChanged();
  EXPECT_FALSE(tables.updatePortTables(false));

  configure("slot1", 0, "HDMI-TX");
  configure("slot2", 1, "HDMI-TX");
  boards.erase(2);  // slot2's board is gone: its flags stay for later
  // True because slot1 was updated. Its card now has an output only, while slot2 keeps the output
  // and input of its former card.
  EXPECT_TRUE(tables.updatePortTables(false));
  EXPECT_EQ(ids(tables.slots[0].auxPorts), (std::vector<std::string>{"AUXA-out[1]"}));
  EXPECT_EQ(ids(tables.slots[1].auxPorts), (std::vector<std::string>{"AUXB-out[1]", "AUXB-in[1]"}));
  EXPECT_FALSE(tables.aux.findSlot("slot1")->anyChanged());
  EXPECT_TRUE(tables.aux.findSlot("slot2")->anyChanged());

  boards.insert(2);
  // No card is configured again here: the flag left on slot2 while its board was missing is what
  // triggers the rebuild.
  EXPECT_TRUE(tables.updatePortTables(false));
  EXPECT_EQ(ids(tables.slots[1].auxPorts), (std::vector<std::string>{"AUXB-out[1]"}));

  configure("slot1", 0, "None");
  EXPECT_TRUE(tables.updatePortTables(false));
  // "None" counts as a change too and must remove the old ports, not leave them in place.
  EXPECT_TRUE(tables.slots[0].auxPorts.empty());
}

TEST_F(Fr1Tables, RecordsUnderForeignSlotNamesDriveNoSlot) {
  // slot9 is not an FR1 slot name. Having a record and a card entry under that name must not be
  // enough to give it ports, and its change flag stays set.
  tables.slots.emplace_back("slot9");
  tables.aux.slots.emplace_back("slot9");
  configure("slot9", 0, "HDMI-TX");
  EXPECT_FALSE(tables.updatePortTables(true) && !tables.slots[2].auxPorts.empty());
  EXPECT_TRUE(tables.slots[2].auxPorts.empty());
  EXPECT_TRUE(tables.aux.findSlot("slot9")->anyChanged());
  tables.slotReferences = {5, 0};
  // An unknown name reads as reference 0 and an index past the end as mask 0, so callers get "no
  // reference" and not an error.
  EXPECT_EQ(tables.getSlotReference("slot9"), 0);
  EXPECT_EQ(tables.getSlotReference("slot1"), 5);
  // The mask doesn't encode the reference number: 5 gives the same bits as 1 does in the FR5 test,
  // and 0 gives none.
  EXPECT_EQ(tables.getSlotReferenceMask(0), 0x1FF01FFu);
  EXPECT_EQ(tables.getSlotReferenceMask(1), 0u);
  EXPECT_EQ(tables.getSlotReferenceMask(2), 0u);
}

TEST_F(Fr1Tables, DefaultListsCoverEverySlot) {
  // Two slots with 16 SFPs each make 32 entries, so index 31 is the last SFP of slot2. The audio
  // sizes have two entries per slot, which puts slot1.AUXB at index 1.
  ASSERT_EQ(tables.sfpInfo.size(), 32u);
  EXPECT_EQ(tables.sfpInfo[31].id, "slot2.SFP16");
  EXPECT_EQ(tables.sfpInfo[31].configsfp, "SDI Video");
  ASSERT_EQ(tables.aux.audioSizes.size(), 4u);
  EXPECT_EQ(tables.aux.audioSizes[1].id, "slot1.AUXB");
  EXPECT_EQ(tables.aux.audioSizes[1].configsfp, "None");
  EXPECT_EQ(tables.slotReferences, (std::vector<int32_t>{0, 0}));
}

TEST_F(Fr1Tables, ForwardersAndPortFormats) {
  tables.buildSlotPorts(tables.slots[0]);
  // The numeric code is stored as its name, and getPortVideoFormat() later derives the geometry
  // from that name.
  EXPECT_TRUE(tables.setPortVideoFormat("slot1", "in[3]", "video_signal", 0x0401));
  EXPECT_EQ(tables.getPortStringParam("slot1", "in[3]", "video_signal"), "1080i 60");
  const VideoFormatInfo format = tables.getPortVideoFormat("slot1", "in[3]");
  EXPECT_EQ(format.pixels, 2200);
  EXPECT_TRUE(format.interlace);
  tables.setPortStringParam("slot1", "in[3]", "video_signal", "720p 25");
  // "720p 25" can be stored, but it has no geometry entry, so the lookup returns an empty format
  // and not the previous one.
  EXPECT_EQ(tables.getPortVideoFormat("slot1", "in[3]").name, "");
  EXPECT_TRUE(tables.setPortVideoFormat("slot1", "in[3]", "audio_signal", 1));
  EXPECT_EQ(tables.getPortStringParam("slot1", "in[3]", "audio_signal"), "Dolby");
  EXPECT_FALSE(tables.setPortVideoFormat("slot7", "in[3]", "video_signal", 0x0401));

  EXPECT_TRUE(tables.applyPortParam("slot1", "in[3]", "ch2", "signal", 0));
  EXPECT_EQ(tables.getPortChannelParam("slot1", "in[3]", "ch2", "audio", "signal"), "PCM");
  // Returns false because the signal is already PCM; the result tells whether something changed,
  // not whether the request was valid.
  EXPECT_FALSE(tables.applyPortParam("slot1", "in[3]", "ch2", "signal", 0));
  EXPECT_TRUE(tables.applyPortParam("slot1", "in[3]", "ch2", "signal", 0xFFFF));
  EXPECT_EQ(tables.getPortChannelParam("slot1", "in[3]", "ch2", "audio", "signal"), "No Signal");
  EXPECT_TRUE(tables.applyPortParam("slot1", "in[3]", "ch1", "gain", 5));
  // Channels 1 and 2 form a pair that shares one word, so a gain of 5 set on ch1 is read back
  // through ch2.
  EXPECT_EQ(tables.getChannelPairWord("slot1", "in[3]", "ch2"), 5u);
  EXPECT_FALSE(tables.applyPortParam("slot8", "in[3]", "ch1", "gain", 5));

  EXPECT_TRUE(tables.setPortIntParam("slot1", "out[2]", "gearbox", 1));
  EXPECT_EQ(tables.getPortIntParam("slot1", "out[2]", "gearbox"), 1);
  // Each getter has its own answer for an unknown slot: -1 here, 3 for setting a timing, and 0 for
  // words, TPG values and counts.
  EXPECT_EQ(tables.getPortIntParam("slot5", "out[2]", "gearbox"), -1);
  EXPECT_EQ(tables.setPortTiming("slot1", "in[1]", "timing_line", 10), 2);
  EXPECT_EQ(tables.setPortTiming("slot5", "in[1]", "timing_line", 10), 3);
  EXPECT_EQ(tables.getChannelGroupWord("slot5", "in[1]", "ch1"), 0u);
  EXPECT_EQ(tables.getPortTpgParam("slot5", "in[1]", "tpg_option"), 0u);
  std::vector<int> delays;
  std::string type;
  EXPECT_EQ(tables.getChannelList("slot1", "in[1]", delays, type), 16);
  EXPECT_EQ(tables.getChannelList("slot5", "in[1]", delays, type), 0);

  // Filled beforehand to prove that the list is cleared first, both when ports are found and when
  // the slot is unknown.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(tables.getAudioDelayPorts("slot1", names), 16);
  EXPECT_EQ(names.front(), "in[1]");
  EXPECT_EQ(tables.getAudioDelayPorts("slot5", names), 0);
  EXPECT_TRUE(names.empty());

  tables.setSlotSoftware("slot1", "42");
  EXPECT_EQ(tables.slots[0].software, "42");
  EXPECT_EQ(tables.slots[0].revision, "0");
  // Nothing is checked afterwards; the call just has to return without harm for a slot that isn't
  // in the table.
  tables.setSlotSoftware("slot5", "42");
}

// The flex slot comes after the eight numbered ones, at index 8. With 16 SFPs per slot the table
// has 9 × 16 = 144 entries.
TEST(PortTablesFr5, FlexIsTheNinthSlot) {
  PortTables tables(boards::slotNameTableOf(*router::frameVariant(router::kFR5)), [](int) { return true; });
  EXPECT_EQ(tables.slotCount(), 9);
  tables.resetAudioInfo();
  tables.resetSfpInfo();
  tables.resetSlotReferences();
  EXPECT_EQ(tables.aux.audioSizes.back().id, "flex.AUXB");
  EXPECT_EQ(tables.sfpInfo.size(), 144u);
  tables.slotReferences[8] = 1;
  EXPECT_EQ(tables.getSlotReference("flex"), 1);
  EXPECT_EQ(tables.getSlotReferenceMask(8), 0x1FF01FFu);
}

TEST(VideoFormatTables, Lookups) {
  EXPECT_EQ(getSignalFormatName(0x0401), "1080i 60");
  // An unknown code and a missing signal are kept apart: 0x1234 is "Indeterminate", 0xFFFF "No
  // Signal". In the video format lookup below, 0 stands for no signal instead.
  EXPECT_EQ(getSignalFormatName(0x1234), "Indeterminate");
  EXPECT_EQ(getSignalFormatName(0xFFFF), "No Signal");
  EXPECT_EQ(getVideoFormatName(163), "1080p 59.94");
  EXPECT_EQ(getVideoFormatName(0), "No Signal");
  EXPECT_EQ(getVideoFormatName(99), "Indeterminate");
  EXPECT_EQ(getReferenceFormatName(89), "1080i 59.94");
  // The reference and audio lookups return an empty string for unknown codes, not "Indeterminate".
  EXPECT_EQ(getReferenceFormatName(1), "");
  EXPECT_EQ(getAudioSignalName(2), "Dolby/PCM");
  EXPECT_EQ(getAudioSignalName(4), "");

  const VideoFormatInfo uhd = getFormatGeometry("2160p 50");
  EXPECT_EQ(uhd.name, "2160p 50");
  EXPECT_EQ(uhd.pixels, 2640);
  EXPECT_EQ(uhd.lines, 1125);
  EXPECT_FALSE(uhd.interlace);
  EXPECT_TRUE(getFormatGeometry("576i").interlace);
  const VideoFormatInfo none = getFormatGeometry("720p 25");
  EXPECT_EQ(none.name, "");
  // Pixels and lines are 0 for an unknown format, so check them before dividing by either.
  EXPECT_EQ(none.pixels, 0);
  EXPECT_EQ(none.lines, 0);
}

// The groups are 1 to 4, 7 to 10 and 13 to 16. Ports 5, 6, 11 and 12 lie in the gaps and, like
// numbers outside 1 to 16, give an empty group.
TEST(GearboxGroups, GroupsOfFour) {
  for (int port : {1, 4}) EXPECT_EQ(getPortGroup(port), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(getPortGroup(9), (std::vector<int>{7, 8, 9, 10}));
  EXPECT_EQ(getPortGroup(16), (std::vector<int>{13, 14, 15, 16}));
  for (int port : {0, 5, 6, 11, 12, 17, -3}) EXPECT_TRUE(getPortGroup(port).empty()) << port;
  // Groups are numbered from 0, so port 13 is in group 2; -1 means that the port has no group.
  EXPECT_EQ(getPortGroupNumber(13), 2);
  EXPECT_EQ(getPortGroupNumber(11), -1);
}

}  // namespace
}  // namespace zorvix::deviceinfo
