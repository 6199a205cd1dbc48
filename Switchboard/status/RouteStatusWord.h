#pragma once
// The route status word kept per destination and level:
//   bits 31..18  source id (14 bits); 0x3FFF means no source
//   bits 17..2   user id owning the protect (16 bits)
//   bits  1..0   protect state: 0 unprotected, 1 protected, 2 locked (3 reads as 0)
// An all-zero word, as after the SRAM is wiped, reads source 0, unprotected.
#include <cstdint>

namespace routeword {

constexpr uint32_t kSourceShift = 18;
constexpr uint32_t kSourceBits = 0xFFFC0000u;
constexpr uint32_t kNoSourceField = 0x3FFFu;
constexpr uint32_t kOwnerShift = 2;
constexpr uint32_t kOwnerBits = 0x0003FFFCu;
constexpr uint32_t kStateBits = 0x00000003u;
constexpr uint32_t kProtectBits = kOwnerBits | kStateBits;

constexpr uint32_t kMaxOwner = 0xFFFFu;

// -1 for no source.
inline int32_t source(uint32_t word) {
  const uint32_t field = word >> kSourceShift;
  return field == kNoSourceField ? -1 : static_cast<int32_t>(field);
}

// Only for a source in [-1, 0x3FFE].
inline uint32_t sourceField(int32_t source) {
  const uint32_t field = source < 0 ? kNoSourceField : static_cast<uint32_t>(source);
  return field << kSourceShift;
}

inline int32_t state(uint32_t word) {
  const uint32_t s = word & kStateBits;
  return s == 3 ? 0 : static_cast<int32_t>(s);
}

// The owner counts only while the word is protected or locked.
inline uint32_t owner(uint32_t word) { return state(word) == 0 ? 0 : (word & kOwnerBits) >> kOwnerShift; }

// Only for a state in [0, 2] and an owner up to kMaxOwner.
inline uint32_t protectField(int32_t state, uint32_t owner) {
  return ((owner << kOwnerShift) & kOwnerBits) | (static_cast<uint32_t>(state) & kStateBits);
}

}  // namespace routeword
