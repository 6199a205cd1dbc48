/*
 * Computes CRC-16 values through a 256-entry table that the constructor builds from the
 * polynomial, so that feeding a byte costs one lookup.
 */
#include "common/util/Crc16.h"

namespace zorvix {

Crc16::Crc16(const Params& params) : params_(params), reg_(params.init) {
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ params.reflectedPoly) : static_cast<uint16_t>(r >> 1);
    // With 0x8408, entry 1 becomes 0x8408 after one step and 0x1189 after eight.
    table_[i] = r;
  }
}

void Crc16::update(const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) update(p[i]);
}

uint16_t Crc16::compute(const Params& params, const void* data, size_t size) {
  Crc16 crc(params);
  crc.update(data, size);
  return crc.value();
}

}  // namespace zorvix
