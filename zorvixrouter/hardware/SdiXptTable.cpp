/*
 * Turns logical routing into the words the crosspoint hardware takes, and builds the processor's
 * input map. buildSdiXptTable() translates outputs and inputs through the frame's port maps, adds
 * triggers, and lets adjustSDIXptMessage() overwrite the fixed entries last.
 * buildMicroBlazeTable() starts from the same input map and permutes it board by board.
 */
#include "zorvixrouter/hardware/SdiXptTable.h"

namespace zorvix::router {

SdiXptTable buildSdiXptTable(const FrameVariant& frame, const uint16_t* currentInput, const uint8_t* trigger) {
  SdiXptTable table;
  table.words.assign(frame.sdiXptWordCount, 0);
  for (uint32_t out = 0; out < frame.sdiOutputCount && out < frame.hwOutput.size(); ++out) {
    const uint32_t index = frame.hwOutput[out];
    if (index >= table.words.size()) continue;
    const uint16_t input = currentInput[out];
    const uint32_t code = input >= frame.sdiInputCount || input >= frame.hwInput.size() ? frame.disconnectInput
                                                                                          : frame.hwInput[input];
    uint32_t word = code & 0xFFF;
    // Code 0x02A with trigger 2 becomes 0x202A; words from index 512 up carry no trigger.
    if (index < 512) word |= uint32_t(trigger[out]) << 12;
    table.words[index] = word;
    if (trigger[out] < 4) table.triggerMask |= 1u << trigger[out];
  }
  adjustSDIXptMessage(frame, table.words);
  return table;
}

void adjustSDIXptMessage(const FrameVariant& frame, std::vector<uint32_t>& words) {
  // The table size alone selects the frame here. Whole words are replaced, trigger bits included.
  if (frame.sdiXptWordCount != 160 || words.size() < 160) return;
  static constexpr uint32_t kFixed[][2] = {{144, 142}, {41, 126}, {39, 53}, {20, 61},
                                           {44, 12},   {69, 9},   {11, 43}, {48, 155}};
  for (const auto& [index, code] : kFixed) words[index] = code;
}

std::vector<uint8_t> buildMicroBlazeTable(const FrameVariant& frame, const PortIndexMap& portIndexMap) {
  std::vector<uint8_t> table;
  for (uint32_t i = 0; i < frame.sdiInputCount && i < frame.hwInput.size(); ++i)
    table.push_back(uint8_t(frame.hwInput[i]));
  constexpr uint32_t kPorts = 18;
  for (int number = 1; number <= frame.maxSlotNumber && portIndexMap; ++number) {
    const uint8_t* mapping = portIndexMap(number);
    if (!mapping) continue;
    const uint32_t index = uint32_t(number - 1);
    uint32_t position[kPorts];
    for (uint32_t j = 0; j < 16; ++j) position[j] = 16 * index + j;
    position[16] = 144 + 2 * index;
    position[17] = 145 + 2 * index;
    // Reordering reads from this copy, since writing in place would destroy values that later
    // entries still need. For slot number 2 the positions are 16 to 31, then 146 and 147;
    // mapping[0] = 3 puts the old value of position 19 at position 16.
    uint8_t before[kPorts] = {};
    for (uint32_t j = 0; j < kPorts; ++j) before[j] = position[j] < table.size() ? table[position[j]] : 0;
    for (uint32_t j = 0; j < kPorts; ++j) {
      if (position[j] >= table.size() || mapping[j] >= kPorts || position[mapping[j]] >= table.size()) continue;
      table[position[j]] = before[mapping[j]];
    }
  }
  return table;
}

}  // namespace zorvix::router
