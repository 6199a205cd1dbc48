#pragma once
// FR5's second SDI crosspoint: 33 outputs, each taking one of 33 inputs
// (input 32 is the unused input), mirrored in the SRAM block "xpt2" and
// written as a 49-word table to link lane 0, device 0, block 151.
// Triggers come from the frame's trigger array: XPT2 output s uses entry
// 144 + s. Entries above 32 read from the SRAM or found in the state are
// reported and become 32.
#include <cstdint>
#include <string>

#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace zorvix::router {

class Xpt2Crosspoint {
 public:
  static constexpr uint32_t kOutputs = 33;
  static constexpr uint32_t kUnusedInput = 32;
  static constexpr uint32_t kTableWords = 49;
  static constexpr uint16_t kBlock = 151;
  static constexpr uint32_t kTriggerBase = 144;
  static constexpr const char* kSramBlock = "xpt2";
  static const uint8_t kWordOfOutput[kOutputs];
  static const uint8_t kCodeOfInput[kOutputs];

  Xpt2Crosspoint(ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link) : sram_(sram), link_(link) { setDefault(); }

  bool addXpt2SRAMBlock() { return sram_.addBlock(kSramBlock, kOutputs); }
  void resetXpt2();
  void loadXpt2FromSRAM();
  // A take on link `index`: XPT2 output 16 + index follows input index, or
  // flexInput + 16 when the take's input is on the flex slot and flexInput is not 254.
  // Its SRAM word is written unless `save` is false (saveToSRAM then).
  void setXpt2(bool isFlex, uint32_t index, uint32_t flexInput, bool save = true);
  // The taken entries (16 .. 31) into the SRAM block.
  void saveToSRAM() { sram_.writeBlock(kSramBlock, 16, 16, entries_ + 16); }
  // Sends the default routing; 1 sent, 0 not.
  int initXpt2Hardware();
  // Sends the state with the triggers (`triggers` from entry 0 of the frame's
  // array); the mask of the triggers used, bit (trigger & 3).
  uint32_t updateXpt2(const uint8_t* triggers);
  void dumpXpt2Status(std::string& text, const uint8_t* triggers) const;
  int isXpt2BoardPresent() const;

  uint32_t input(uint32_t output) const { return output < kOutputs ? entries_[output] : kUnusedInput; }

 private:
  void setDefault();
  ZorvixSRAMInterface& sram_;
  ZorvixQSLIDirect* link_;
  uint32_t entries_[kOutputs];
};

}  // namespace zorvix::router
