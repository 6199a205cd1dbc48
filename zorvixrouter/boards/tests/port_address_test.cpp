/*
 * Checks how textual port paths such as "slot3.out[5].sdi.ch1" are taken apart into a PortAddress
 * and built again from numbers. A slot table turns slot names into numbers for the parsers and
 * numbers back into names for the formatters, so most tests start by filling one. Parsers report 0
 * or -1 and leave their findings in the address passed to them, which several tests reuse from
 * call to call to show that old values do not linger. The last test repeats the slot lookups with
 * tables made from the frame variants.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "zorvixrouter/boards/PortAddress.h"

namespace zorvix::boards {
namespace {

// Slots 1 to 8 are "slot1" to "slot8" and 9 is "flex". Slot 0 is not set here: the table brings
// "slot0" itself, which is why it holds ten names.
SlotNameTable frameOfNine() {
  SlotNameTable slots;
  for (int n = 1; n <= 8; ++n) slots.setSlot(n, "slot" + std::to_string(n));
  slots.setSlot(9, "flex");
  return slots;
}

TEST(SlotNameTable, LookupsOfUnknownNamesAnswerWithoutAddingThem) {
  const SlotNameTable slots = frameOfNine();
  EXPECT_EQ(slots.getSlotName(0), "slot0");
  EXPECT_EQ(slots.getSlotIndex("flex"), 9);
  // getSlotIndex answers 0 for an unknown name, the same number as the real "slot0". Only
  // findSlotIndex, with -1, tells the two apart.
  EXPECT_EQ(slots.getSlotIndex("slot12"), 0);
  EXPECT_EQ(slots.findSlotIndex("slot12"), -1);
  EXPECT_EQ(slots.findSlotIndex("slot12"), -1);  // not entered by the lookups above
  EXPECT_EQ(slots.namesByNumber().size(), 10u);
  EXPECT_EQ(slots.getSlotNameOrUnknown(12), "UNKNOWN_SLOT");
  EXPECT_THROW(slots.getSlotName(12), std::out_of_range);
}

// One path with the return value and the address fields expected from it. For a refused path the
// fields still matter: they show how far parsing got.
struct ParseCase {
  const char* text;
  int result;
  int slot;
  const char* type;
  int index;
  const char* signal;
  int channel;
};

TEST(PortAddress, ParsesPortPaths) {
  const SlotNameTable slots = frameOfNine();
  const ParseCase cases[] = {
      {"slot3.out[5].sdi.ch1", 0, 3, "out", 5, "sdi", 1},
      {"slot3.out[5]", -1, 3, "out", 5, "", 0},
      {"slot0.mixer-in[12].audio.ch1", 0, 0, "mixer-in", 12, "audio", 1},
      {"flex.AUXA-in[1].audio.ch64", 0, 9, "AUXA-in", 1, "audio", 64},
      {"slot2.in[x].sdi.ch1", -1, 2, "in", 0, "", 0},
      {"slot12.in[1].sdi.ch1", 0, 0, "in", 1, "sdi", 1},  // unknown slot reads as the virtual slot
      {".in[1].sdi.ch1", -1, 0, "", 0, "", 0},
      {"", -1, 0, "", 0, "", 0},
      {"slot1.in[99999999999].sdi.ch1", -1, 1, "in", 0, "", 0},
  };
  // A failed parse keeps the parts read before the fault. "slot3.out[5]" gives -1 but leaves slot
  // 3, type "out" and index 5, while an index that is no number or too large stays 0. The whole
  // text is kept in either case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PortAddress addr;
    EXPECT_EQ(parsePortPath(slots, c.text, addr), c.result);
    EXPECT_EQ(addr.slot, c.slot);
    EXPECT_STREQ(addr.type, c.type);
    EXPECT_EQ(addr.index, c.index);
    EXPECT_STREQ(addr.signal, c.signal);
    EXPECT_EQ(addr.channel, c.channel);
    EXPECT_STREQ(addr.text, c.text);
  }
}

TEST(PortAddress, RefusesPathsAndFieldsThatDoNotFit) {
  const SlotNameTable slots = frameOfNine();
  PortAddress addr;
  // 191 characters fit the text field; 192 are refused rather than cut
  // into a path that names another port.
  const std::string head = "slot3.out[5].sdi.ch";
  // The head has 19 characters, so 172 digits bring the path to exactly 191.
  const std::string fits = head + std::string(191 - head.size(), '1');
  EXPECT_EQ(parsePortPath(slots, fits, addr), -1);  // the channel number overflows
  EXPECT_STREQ(addr.text, fits.c_str());
  const std::string tooLong = "slot3.out[5].sdi.ch1" + std::string(172, ' ');
  ASSERT_EQ(tooLong.size(), 192u);
  EXPECT_EQ(parsePortPath(slots, tooLong, addr), -1);
  EXPECT_STREQ(addr.text, "");
  // The address held the 191-character path just before, so the empty text and slot 0 show that a
  // refused path clears it.
  EXPECT_EQ(addr.slot, 0);

  EXPECT_EQ(parsePortPath(slots, "slot3.out[5]." + std::string(16, 's') + ".ch1", addr), -1);
  EXPECT_STREQ(addr.signal, "");
  // A signal name of 15 characters is the longest accepted here; the one of 16 above fails and
  // leaves the field empty instead of shortened.
  EXPECT_EQ(parsePortPath(slots, "slot3.out[5]." + std::string(15, 's') + ".ch1", addr), 0);
  EXPECT_EQ(parsePortPath(slots, "slot3." + std::string(64, 't') + "[1].sdi.ch1", addr), -1);
  EXPECT_STREQ(addr.type, "");
}

TEST(PortAddress, ParsesDevicePathsAndSignalChannels) {
  const SlotNameTable slots = frameOfNine();
  PortAddress addr;
  EXPECT_EQ(parseDevicePortPath(slots, "zorvixDevice_0011223344ff.slot4.in[2].audio.ch7", addr), 0);
  EXPECT_STREQ(addr.device, "zorvixDevice_0011223344ff");
  EXPECT_EQ(addr.slot, 4);
  EXPECT_STREQ(addr.type, "in");
  EXPECT_EQ(addr.index, 2);
  EXPECT_EQ(addr.channel, 7);
  // The device part is required: without it the path is refused, not read as a path on the local
  // frame.
  EXPECT_EQ(parseDevicePortPath(slots, "slot4.in[2].audio.ch7", addr), -1);

  // Reads only the tail of a path. The "ch" before the number is required, so "audio.12" fails.
  EXPECT_EQ(parseSignalChannel("audio.ch12", addr), 0);
  EXPECT_STREQ(addr.signal, "audio");
  EXPECT_EQ(addr.channel, 12);
  EXPECT_EQ(parseSignalChannel("audio.12", addr), -1);
}

TEST(PortAddress, FormatsPathsThatParseBack) {
  const SlotNameTable slots = frameOfNine();
  // The arguments after the table are slot, head and pip. Pip 0 names the head itself, pip 3 of
  // head 1 gives "head1-pip[3]", and slot 9 with head 0 gives the slot name alone.
  EXPECT_EQ(formatHeadPortName(slots, 0, 2, 0), "slot0.head[2]");
  EXPECT_EQ(formatHeadPortName(slots, 4, 1, 3), "slot4.head1-pip[3]");
  EXPECT_EQ(formatHeadPortName(slots, 9, 0, 5), "flex");
  // The ".lay" ending goes, and blanks and inner dots become underscores. A dot left in the name
  // would split the path in the wrong place.
  EXPECT_EQ(formatLayoutName("Main Wall.day.lay"), "layout:Main_Wall_day");

  std::string path;
  ASSERT_TRUE(makeDevicePortPath(slots, "0011223344ff", path, 9, "out", 16, "sdi", 1));
  EXPECT_EQ(path, "zorvixDevice_0011223344ff.flex.out[16].sdi.ch1");
  PortAddress addr;
  EXPECT_EQ(parseDevicePortPath(slots, path, addr), 0);
  EXPECT_EQ(addr.slot, 9);
  // Takes the device id as well but writes a path without the device part.
  ASSERT_TRUE(makeDevicePortPath2(slots, "0011223344ff", path, 3, "AUXB-out", 1, "audio", 64));
  EXPECT_EQ(path, "slot3.AUXB-out[1].audio.ch64");
  ASSERT_TRUE(makeLayoutPortPath(slots, "ab", path, "Main Wall.day.lay", 4));
  EXPECT_EQ(path, "zorvixDevice_ab.slot0.layout:Main_Wall_day[4].mv.ch1");

  // A layout name beyond the type field is refused, not cut.
  EXPECT_FALSE(makeLayoutPortPath(slots, "ab", path, std::string(60, 'x') + ".lay", 1));
  EXPECT_EQ(path, "");
  // Building a path for an unknown slot number throws, whereas parsing an unknown slot name
  // quietly yields slot 0.
  EXPECT_THROW(makeDevicePortPath2(slots, "ab", path, 12, "in", 1, "sdi", 1), std::out_of_range);
}

TEST(PortAddress, ChannelCountDependsOnAuxType) {
  PortAddress addr;
  clearPortAddress(addr);
  // The count follows from the type text alone: 64 for "AUXA-in", 16 for a plain "in".
  std::snprintf(addr.type, sizeof addr.type, "AUXA-in");
  EXPECT_EQ(getPortChannelCount(addr), 64);
  std::snprintf(addr.type, sizeof addr.type, "in");
  EXPECT_EQ(getPortChannelCount(addr), 16);
  PortAddress copy;
  copyPortAddress(copy, addr);
  EXPECT_STREQ(copy.type, "in");
}

}  // namespace
}  // namespace zorvix::boards

#include "zorvixrouter/boards/FrameSlotNames.h"

namespace zorvix::boards {
namespace {

TEST(FrameSlotNames, VariantTablesNameTheSlots) {
  const SlotNameTable fr5 = slotNameTableOf(*router::frameVariant(router::kFR5));
  EXPECT_EQ(fr5.getSlotIndex("flex"), 9);
  EXPECT_EQ(fr5.getSlotName(8), "slot8");
  EXPECT_EQ(fr5.findSlotIndex("slot9"), -1);
  const SlotNameTable fr1 = slotNameTableOf(*router::frameVariant(router::kFR1));
  PortAddress addr;
  EXPECT_EQ(parsePortPath(fr1, "slot2.in[3].sdi.ch1", addr), 0);
  EXPECT_EQ(addr.slot, 2);
  // This variant has no slot3, yet the parse succeeds with slot 0. A caller that must notice an
  // unknown slot cannot rely on the return value.
  EXPECT_EQ(parsePortPath(fr1, "slot3.in[3].sdi.ch1", addr), 0);
  EXPECT_EQ(addr.slot, 0);
}

}  // namespace
}  // namespace zorvix::boards
