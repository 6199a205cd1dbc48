// /tmp/eeprom read as text: shell assignments one or more to a line, the
// identity's bounds and the MAC's form.
#include <gtest/gtest.h>

#include "common/util/EepromFile.h"
#include "platform/testing/ScratchRoot.h"

using zorvix::parseEeprom;
using zorvix::parseShellAssignments;

TEST(EepromFile, ReadsAssignmentsInLinesOrBlankSeparatedWords) {
  const auto words = parseShellAssignments(
      "PRODUCT='Zorvix 5ru' SERIAL=ZX1\texport MAC0=\"00:11:22:aa:bb:ff\"\nX= =y\nNOVALUE\nSERIAL='ZX2'");
  EXPECT_EQ(words.at("PRODUCT"), "Zorvix 5ru");
  // SERIAL occurs twice, and the later assignment wins.
  EXPECT_EQ(words.at("SERIAL"), "ZX2");
  EXPECT_EQ(words.at("MAC0"), "00:11:22:aa:bb:ff");
  // The blank ends the value, so X is kept as empty, while "=y" has no name and is dropped.
  EXPECT_EQ(words.at("X"), "");
  EXPECT_EQ(words.count("export"), 0u);
  EXPECT_EQ(words.count(""), 0u);
  EXPECT_EQ(words.count("NOVALUE"), 0u);
}

TEST(EepromFile, IdentityKeepsItsBoundsAndTheMacsForm) {
  const auto identity =
      parseEeprom("PRODUCT='" + std::string(40, 'p') + "' SERIAL='ZX0000000001234' MAC0='00:11:22:aA:Bb:fF'");
  // Overlong values are cut, not refused: 40 characters become 31, and the 15 of the serial become
  // 12.
  EXPECT_EQ(identity.product, std::string(31, 'p'));
  EXPECT_EQ(identity.serial, "ZX0000000001");
  ASSERT_TRUE(identity.mac);
  EXPECT_EQ(*identity.mac, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xFF}));
  // Five groups, a wrong separator, a non-hex digit and one character too many: each leaves mac
  // unset instead of partly filled.
  for (const char* mac : {"00:11:22:aa:bb", "00-11-22-aa-bb-ff", "00:11:22:aa:bb:fg", "00:11:22:aa:bb:ff0"}) {
    EXPECT_FALSE(parseEeprom(std::string("MAC0='") + mac + "'").mac) << mac;
  }
  EXPECT_EQ(parseEeprom("SERIAL=1").product, "");
}

TEST(EepromFile, MissingFileGivesNoIdentity) {
  // readEeprom() takes no path, so the scratch root has to exist before the first call.
  zorvix::testkit::ScratchRoot root;
  EXPECT_FALSE(zorvix::readEeprom());
  root.write("/tmp/eeprom", "PRODUCT=Zorvix\n");
  // The earlier miss is not remembered: the file is found as soon as it exists.
  ASSERT_TRUE(zorvix::readEeprom());
  EXPECT_EQ(zorvix::readEeprom()->product, "Zorvix");
}
