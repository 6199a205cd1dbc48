#pragma once
// Access to one 32-bit word of the battery-backed SRAM. The memory is mapped
// by more than one process (the route controller, its maintenance modes run
// beside it, the frame device daemon), and readers take no lock, so every
// load and store is a whole-word atomic access and every partial change is a
// compare-and-swap: a change of some bits never writes back stale copies of
// the others.
#include <cstdint>

namespace sramword {

inline uint32_t load(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

inline void store(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// Stores `desired` when the word still holds `expected`; otherwise false
// with `expected` set to what the word holds now.
inline bool compareExchange(uint32_t* word, uint32_t& expected, uint32_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Replaces the bits of `mask` by those of `bits`; returns the word as it was.
inline uint32_t replaceBits(uint32_t* word, uint32_t mask, uint32_t bits) {
  uint32_t old = load(word);
  while (!compareExchange(word, old, (old & ~mask) | (bits & mask))) {
  }
  return old;
}

}  // namespace sramword
