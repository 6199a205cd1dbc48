/*
 * Holds the settings of one input stage and packs them into a register word. Loading goes through
 * the same named setters as a live change, so stored gains get the same clamping. registerWord()
 * only computes from the current fields, so a word fetched before a change is stale.
 */
#include "zorvixrouter/mixer/Preprocessor.h"

namespace zorvix::mixer {

bool Preprocessor::getBoolParam(const std::string& name) const {
  if (name == "leftPhaseInvert") return leftPhaseInvert_;
  if (name == "rightPhaseInvert") return rightPhaseInvert_;
  if (name == "inputSum") return inputSum_;
  return false;
}

int Preprocessor::getIntParam(const std::string& name) const { return name == "preGain" ? preGain_ : 0; }

bool Preprocessor::setBoolParam(const std::string& name, bool value) {
  if (name == "leftPhaseInvert") return store(leftPhaseInvert_, value, false, true);
  if (name == "rightPhaseInvert") return store(rightPhaseInvert_, value, false, true);
  if (name == "inputSum") return store(inputSum_, value, false, true);
  return false;
}

bool Preprocessor::setIntParam(const std::string& name, int value) {
  return name == "preGain" && store(preGain_, value, kPreGainMin, kPreGainMax);
}

bool Preprocessor::loadFromJSON(const cJSON* object) {
  if (!cJSON_IsObject(object)) return false;
  // The &= form does not short-circuit: a missing member makes the result false, yet the later
  // ones are still applied.
  bool complete = loadInt(object, "preGain");
  complete &= loadFlag(object, "leftPhaseInvert");
  complete &= loadFlag(object, "rightPhaseInvert");
  complete &= loadFlag(object, "inputSum");
  return complete;
}

cJSON* Preprocessor::toJSON(int) const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "preGain", preGain_);
  cJSON_AddNumberToObject(object, "leftPhaseInvert", leftPhaseInvert_);
  cJSON_AddNumberToObject(object, "rightPhaseInvert", rightPhaseInvert_);
  cJSON_AddNumberToObject(object, "inputSum", inputSum_);
  return object;
}

uint32_t Preprocessor::registerWord(const std::vector<int>& ports) const {
  // Keeps the low seven bits of the two's complement gain: -6 becomes 0x7A, -63 becomes 0x41.
  const uint32_t g = uint32_t(preGain_) & 0x7F;
  const uint32_t left = leftPhaseInvert_ ? 1 : 0;
  if (ports.size() == 1) {
    // A lone port uses the left flag even when it is even; the right flag and the sum are left
    // out.
    if (ports[0] % 2 != 0) return left << 14 | g;
    return left << 30 | g << 16;
  }
  const uint32_t right = rightPhaseInvert_ ? 1 : 0;
  const uint32_t sum = inputSum_ ? 1 : 0;
  // Gain -6 with only the left side inverted gives 0x007A407A.
  return sum << 31 | right << 30 | g << 16 | left << 14 | g;
}

}  // namespace zorvix::mixer
