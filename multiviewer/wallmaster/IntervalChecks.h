#pragma once
// wallmaster's 20 ms timer: the mv.conf save countdown, the heads' audio
// meters every second tick, the hardware tick, the delay queue and the
// periodic callbacks, in that order.
#include <cstdint>

constexpr long kTickMicroseconds = 20000;
// The save countdown's step: mv.conf is written 30 ticks after the last
// change of a saved setting.
constexpr int kSaveStep = 60;

// Meter levels: input levels in block 305, output levels in block 313 of
// lane 0 device 0, 6144 16-bit levels each; a head's meter words go to its
// lane (head / 6 + 1), device (head % 6) / 2, block 92.
constexpr int kMeterInputBlock = 305;
constexpr int kMeterOutputBlock = 313;
constexpr int kMeterHeadBlock = 92;
constexpr int kMeterLevels = 6144;
constexpr uint32_t kMeterSilent = 0x4000;
constexpr uint32_t kMeterOutputBase = 0x2000;

struct wm_tick {
  uint32_t count = 0;
  // The link monitor's tick, given the count; none leaves the links alone.
  void (*hardware)(uint32_t count, void* data) = nullptr;
  void* hardware_data = nullptr;
};

// The timer callback; `tick` is a wm_tick.
void interval_checks(void* tick);

// Reads every level and writes each head's meter words (the meter lists of
// mv_current()). A failed read skips every head for this tick.
void meters_update();
// The level a selector names, from the two level blocks as read.
uint16_t meter_level(const uint32_t* inputs, const uint32_t* outputs, uint32_t selector);

// Adds a callback of every tick, once however often it is added.
void periodic_add(void (*callback)());
// Forgets the callbacks, for tests.
void periodic_reset();
