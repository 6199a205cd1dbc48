#pragma once
// What differs between frame sizes, as data: slots and their link lanes,
// SDI and audio crosspoint sizes, the maps between logical and hardware SDI
// ports, fan names and the sizes of the frame's per-output arrays. One
// variant per frame id; FR1/NS1 and FR2/NS2 share a frame class and differ in
// their port maps and unrouted input code.
//
// Port maps: only their first entries are known. The rest is completed so
// that each map stays a one-to-one map (ascending unused values), and
// portMapsArePlaceholders says so; the real wiring replaces the tables in
// FramePortMaps.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "zorvixrouter/hardware/FrameIds.h"

namespace zorvix::router {

struct FrameVariant {
  int frameId = kFrameUnknown;
  const char* className = "";  // "ZorvixFR1", "ZorvixFR2", "ZorvixFR5", "ZorvixFR12"

  int maxSlotNumber = 0;
  std::vector<std::string> slotNames;  // slot index i (number i + 1) → name
  std::vector<int> laneOfSlotNumber;   // slot number → lane; entry 0 is 0

  uint32_t sdiInputCount = 0;
  uint32_t sdiOutputCount = 0;
  uint32_t sdiXptWordCount = 0;  // words of the block-150 hardware table
  uint32_t disconnectInput = 0;  // input code of an unrouted output
  uint32_t audioInputCount = 0;
  uint32_t audioOutputCount = 0;
  uint32_t audioXptWordCount = 0;
  std::vector<std::string> fanNames;  // fan index → name

  std::vector<uint16_t> hwInput;   // logical SDI input → hardware input code
  std::vector<uint16_t> hwOutput;  // logical SDI output → word index in the hardware table
  bool portMapsArePlaceholders = true;

  // Sizes of the frame's arrays: current input per output, trigger per
  // output (FR5: 33 more, XPT2 output s at 144 + s), hardware words.
  uint32_t currentInputEntries = 0;
  uint32_t triggerEntries = 0;
  uint32_t hardwareWordEntries = 0;

  bool hasXpt2() const { return frameId == kFR5; }
  bool usesMicroBlaze() const { return frameId == kFR5 || frameId == kFR12; }

  // -1 when out of range.
  int laneOfSlot(int slotNumber) const;
  int slotIndexOfLane(int lane) const;
  int laneOfSlotIndex(int slotIndex) const { return laneOfSlot(slotIndex + 1); }
  int slotNumberOfName(const std::string& name) const;  // 0 when unknown
  std::string slotNameOfNumber(int slotNumber) const;   // empty when unknown
};

// The variant of a frame id; null for an id without one.
const FrameVariant* frameVariant(int frameId);

}  // namespace zorvix::router
