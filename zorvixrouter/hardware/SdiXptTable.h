#pragma once
// The block-150 hardware crosspoint table (link lane 0, device 0) of a frame:
// one word per hardware output, the input code in bits 0-11 and the
// output's trigger from bit 12.
#include <cstdint>
#include <functional>
#include <vector>

#include "zorvixrouter/hardware/FrameVariant.h"

namespace zorvix::router {

constexpr uint16_t kSdiXptBlock = 150;
// A logical output whose current input is this, or any value not below the
// frame's input count, is unrouted and takes the frame's disconnect code.
constexpr uint16_t kUnroutedInput = 0xFFFF;

struct SdiXptTable {
  std::vector<uint32_t> words;  // sdiXptWordCount words
  uint32_t triggerMask = 0;     // bit t for each trigger t below 4 in use
};

// `currentInput` and `trigger` hold sdiOutputCount entries.
SdiXptTable buildSdiXptTable(const FrameVariant& frame, const uint16_t* currentInput, const uint8_t* trigger);

// NS2 (a 160-word table) carries eight fixed input codes whatever the routing.
void adjustSDIXptMessage(const FrameVariant& frame, std::vector<uint32_t>& words);

// FR5's input table for the MicroBlaze: the hardware input map as bytes,
// with each board's 18 inputs (16 at 16 x slot index, two at 144 + 2 x slot
// index) reordered by the board's port-index mapping (entry j takes the value
// at position mapping[j]). `portIndexMap` gives a slot number's 18-entry
// mapping, or null when the slot holds no board. Positions past the table
// and mapping entries above 17 are left alone.
using PortIndexMap = std::function<const uint8_t*(int slotNumber)>;
std::vector<uint8_t> buildMicroBlazeTable(const FrameVariant& frame, const PortIndexMap& portIndexMap);

}  // namespace zorvix::router
