/*
 * Keeps the routing of the second crosspoint as logical input numbers and translates it to
 * hardware words only when sending. Takes change entries_ through setXpt2(), and nothing reaches
 * the crosspoint until updateXpt2() sends the full table. The SRAM copy lets loadXpt2FromSRAM()
 * bring the taken entries back. Both translation tables have 33 entries, so an entry must be at
 * most 32 before it is used as an index.
 */
#include "zorvixrouter/hardware/Xpt2Crosspoint.h"

#include <cstdio>

namespace zorvix::router {

// The 33 entries name distinct words of the 49-word table; the other 16 words are sent as 0.
const uint8_t Xpt2Crosspoint::kWordOfOutput[kOutputs] = {23, 21, 36, 38, 45, 47, 44, 46, 14, 12, 22, 20, 13, 15, 37, 6,
                                                         11, 9,  24, 8,  3,  25, 1,  27, 0,  2,  31, 7,  29, 5,  39, 4,
                                                         48};
const uint8_t Xpt2Crosspoint::kCodeOfInput[kOutputs] = {12, 44, 14, 36, 29, 31, 38, 21, 45, 37, 20, 22, 23, 39, 47, 46,
                                                        24, 26, 27, 3,  32, 33, 34, 9,  11, 40, 19, 43, 17, 16, 18, 0,
                                                        48};

// Crosses the two halves: outputs 0 to 15 take inputs 16 to 31, and outputs 16 to 31 take inputs 0
// to 15. Output 32 takes input 0.
void Xpt2Crosspoint::setDefault() {
  for (uint32_t i = 0; i < 16; ++i) {
    entries_[i] = 16 + i;
    entries_[16 + i] = i;
  }
  entries_[32] = 0;
}

void Xpt2Crosspoint::resetXpt2() {
  setDefault();
  sram_.writeBlock(kSramBlock, 0, kOutputs, entries_);
}

void Xpt2Crosspoint::loadXpt2FromSRAM() {
  for (uint32_t s = 0; s < kOutputs; ++s) {
    const uint32_t value = sram_.getWord(kSramBlock, s);
    if (value > kUnusedInput) {
      std::printf("Warning: detected out-of-range data in xpt2 SRAM (%d) (%u) - set to unused input map loc 32 "
                  "(AUXA: xpt2 in 48)\n",
                  int(s), value);
      entries_[s] = kUnusedInput;
    } else {
      entries_[s] = value;
    }
  }
  // Outputs 0 to 15 go back to their default inputs whatever the SRAM held, so only outputs 16 to
  // 32 are really restored.
  for (uint32_t i = 0; i < 16; ++i) entries_[i] = 16 + i;
}

void Xpt2Crosspoint::setXpt2(bool isFlex, uint32_t index, uint32_t flexInput, bool save) {
  if (index >= 16) return;
  uint32_t input = index;
  // With index 5 and flexInput 3, output 21 takes input 19; without flex it takes input 5.
  if (isFlex && flexInput != 254 && flexInput + 16 <= kUnusedInput) {
    input = flexInput + 16;
    std::printf("Setting XPT2 FLEX %d:%d (%d:%d)\n", int(input), int(input), int(index), int(flexInput));
  } else {
    std::printf("Setting XPT2 LINK %d:%d (%d:%d)\n", int(input), int(input), int(index), int(index));
  }
  entries_[16 + index] = input;
  if (save) sram_.setWord(kSramBlock, 16 + index, input);
}

int Xpt2Crosspoint::initXpt2Hardware() {
  setDefault();
  uint32_t words[kTableWords] = {};
  // The same crossed routing as setDefault(), already translated to codes and with zero triggers.
  for (uint32_t i = 0; i < 16; ++i) {
    words[kWordOfOutput[i]] = kCodeOfInput[16 + i];
    words[kWordOfOutput[16 + i]] = kCodeOfInput[i];
  }
  return link_ ? link_->qsliSetArray(0, 0, kBlock, 0, words, kTableWords, false) : 0;
}

uint32_t Xpt2Crosspoint::updateXpt2(const uint8_t* triggers) {
  std::printf("updating XPT2\n");
  uint32_t words[kTableWords] = {};
  uint32_t mask = 0;
  for (uint32_t s = 0; s < kOutputs; ++s) {
    if (entries_[s] > kUnusedInput) {
      std::printf("Warning: detected out-of-range data in xpt2 status (%d) (%u) - set to unused input map loc 32 "
                  "(AUXA: xpt2 in 48)\n",
                  int(s), entries_[s]);
      entries_[s] = kUnusedInput;
    }
    const uint32_t trigger = triggers ? triggers[kTriggerBase + s] : 0;
    // The mask keeps two trigger bits, 12 and 13. Output 0 on input 16 with trigger 2 puts 0x2018
    // in word 23 and sets bit 2 of the returned mask.
    words[kWordOfOutput[s]] = ((trigger << 12) & 0x3FFF) | kCodeOfInput[entries_[s]];
    mask |= 1u << (trigger & 3);
  }
  if (link_) link_->qsliSetArray(0, 0, kBlock, 0, words, kTableWords, false);
  return mask;
}

void Xpt2Crosspoint::dumpXpt2Status(std::string& text, const uint8_t* triggers) const {
  char pair[16];
  auto section = [&](const char* title, auto valueOf) {
    text += title;
    for (uint32_t s = 0; s < kOutputs; ++s) {
      std::snprintf(pair, sizeof pair, "%3.3d:%3.3d ", int(s), int(valueOf(s)));
      text += pair;
      if (s % 8 == 7) text += "\n";
    }
    text += "\n\n";
  };
  section("SDI XPT2 STATUS (out:in):\n", [&](uint32_t s) { return entries_[s]; });
  // An entry above 32 is shown with the unused input's code but not corrected, as the dump leaves
  // the state alone.
  section("SDI HW XPT2 STATUS (out:in):\n",
          [&](uint32_t s) { return kCodeOfInput[entries_[s] <= kUnusedInput ? entries_[s] : kUnusedInput]; });
  text += "SDI HW XPT2 TRIGGER (out:trig):\n";
  for (uint32_t s = 0; s < kOutputs; ++s) {
    std::snprintf(pair, sizeof pair, "%3.3d:%3.3d ", int(s), triggers ? int(triggers[kTriggerBase + s]) : 0);
    text += pair;
    if (s % 8 == 7) text += "\n";
  }
  text += "\n";
}

int Xpt2Crosspoint::isXpt2BoardPresent() const {
  if (!link_ || !link_->frameInfo().laneActive(10)) return 0;
  uint32_t id = 0;
  // qsliGet returns 0 on success, so any other result counts as no board.
  if (link_->qsliGet(10, 0, 0, 0, &id, 1) != 0) return 0;
  return (id >> 16) == 0xA174 ? 1 : 0;
}

}  // namespace zorvix::router
