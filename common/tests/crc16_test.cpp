/*
 * Checks three CRC-16 presets against known check values and shows that feeding the data whole,
 * byte by byte or in two pieces ends in the same value.
 */
#include "common/util/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>

using zorvix::Crc16;

namespace {

// The usual input for CRC check values. The closing zero is not part of it, hence the length 9
// below.
const char kCheck[] = "123456789";

struct PresetCase {
  const char* name;
  Crc16::Params params;
  uint16_t check;
};

TEST(Crc16, PresetsGiveTheirCheckValuesByBlockAndByByte) {
  const PresetCase cases[] = {
      {"X-25", Crc16::X25, 0x906E},
      {"MODBUS", Crc16::MODBUS, 0x4B37},
      {"KERMIT", Crc16::KERMIT, 0x2189},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Crc16::compute(c.params, kCheck, 9), c.check);
    Crc16 crc(c.params);
    for (size_t i = 0; i < 9; ++i) crc.update(static_cast<uint8_t>(kCheck[i]));
    EXPECT_EQ(crc.value(), c.check);
    // A split block and a reset give the same value again.
    crc.reset();
    crc.update(kCheck, 4);
    crc.update(kCheck + 4, 5);
    EXPECT_EQ(crc.value(), c.check);
  }
}

TEST(Crc16, X25OverDataAndItsCrcLowByteFirstLeavesTheResidue) {
  uint8_t buf[11];
  std::memcpy(buf, kCheck, 9);
  uint16_t crc = Crc16::compute(Crc16::X25, buf, 9);
  // For the check value 0x906E this appends 0x6E, then 0x90. Swapped bytes would not leave the
  // constant remainder.
  buf[9] = static_cast<uint8_t>(crc & 0xFF);
  buf[10] = static_cast<uint8_t>(crc >> 8);
  Crc16 check(Crc16::X25);
  check.update(buf, 11);
  EXPECT_EQ(check.residue(), 0xF0B8);
  // KERMIT starts from 0 and has no final XOR, so no input gives 0.
  EXPECT_EQ(Crc16::compute(Crc16::KERMIT, "", 0), 0);
}

}  // namespace
