#pragma once
// The CRC-16/MODBUS that closes every QZ and GDP frame, kept as the two byte
// registers the frame machine compares byte by byte: `crcHi` is the first CRC
// byte on the wire (the low-order byte of the CRC value), `crcLo` the second.
#include <cstddef>
#include <cstdint>

#include "common/util/Crc16.h"

class HBusCrc {
 public:
  HBusCrc();

  void init();
  void update(uint8_t byte) { crc_.update(byte); }
  void updateBlock(const uint8_t* bytes, size_t length) { crc_.update(bytes, length); }

  uint8_t crcHi() const { return static_cast<uint8_t>(crc_.value() & 0xFF); }
  uint8_t crcLo() const { return static_cast<uint8_t>(crc_.value() >> 8); }

 private:
  zorvix::Crc16 crc_;
};
