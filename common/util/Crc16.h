#pragma once
// The one reflected CRC-16 of the firmware. Every 16-bit CRC a link needs is a
// preset of it: the Ember+ S101 frames, the heritage QZ byte layer
// (MODBUS) and the card protocol's CAN transport (KERMIT).
#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvix {

class Crc16 {
public:
  struct Params {
    uint16_t reflectedPoly;  // the polynomial bit-reversed, e.g. 0x8408 for 0x1021
    uint16_t init;
    uint16_t xorOut;
  };
  static constexpr Params X25{0x8408, 0xFFFF, 0xFFFF};
  static constexpr Params MODBUS{0xA001, 0xFFFF, 0x0000};
  static constexpr Params KERMIT{0x8408, 0x0000, 0x0000};

  explicit Crc16(const Params& params);

  void reset() { reg_ = params_.init; }
  void update(uint8_t byte) { reg_ = static_cast<uint16_t>((reg_ >> 8) ^ table_[(reg_ ^ byte) & 0xFF]); }
  void update(const void* data, size_t size);
  // The CRC of what was fed so far, final XOR applied.
  uint16_t value() const { return static_cast<uint16_t>(reg_ ^ params_.xorOut); }
  // The register before the final XOR: over data followed by its own CRC (low
  // byte first) it is a constant of the preset, 0xF0B8 for X-25.
  uint16_t residue() const { return reg_; }

  static uint16_t compute(const Params& params, const void* data, size_t size);

private:
  Params params_;
  uint16_t reg_;
  std::array<uint16_t, 256> table_;
};

}  // namespace zorvix
