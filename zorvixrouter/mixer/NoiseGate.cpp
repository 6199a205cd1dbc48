/*
 * Keeps the settings of a noise gate and turns them into the fixed-point words of its registers.
 * Changed settings pass through derive(), which computes the levels and steps that registerWords()
 * then scales, so derive() must run between storing a value and building words. handleSet()
 * applies a single change from the bus and writes the registers that depend on it to each of the
 * strip's ports.
 */
#include "zorvixrouter/mixer/NoiseGate.h"

#include <cmath>

#include "zorvixrouter/mixer/FixedPoint.h"
#include "zorvixrouter/mixer/MixerJson.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

// Derives at once, so registerWords() matches the default settings before anything is loaded.
NoiseGate::NoiseGate(router::ZorvixQSLIDirect* link, int channel) : Processor(link, channel) { derive(); }

bool NoiseGate::getBoolParam(const std::string& name) const {
  if (name == "active") return active_;
  return Processor::getBoolParam(name);
}

int NoiseGate::getIntParam(const std::string& name) const {
  if (name == "attack") return attack_;
  if (name == "release") return release_;
  return 0;
}

double NoiseGate::getDoubleParam(const std::string& name) const {
  if (name == "threshold") return threshold_;
  if (name == "gainReduction") return gainReduction_;
  return 0;
}

bool NoiseGate::setIntParam(const std::string& name, int value) {
  bool changed = false;
  if (name == "attack") changed = store(attack_, value, 2, 200);
  else if (name == "release") changed = store(release_, value, 5, 500);
  if (changed) derive();
  return changed;
}

bool NoiseGate::setDoubleParam(const std::string& name, double value) {
  bool changed = false;
  if (name == "threshold") changed = store(threshold_, value, -60.0, 0.0);
  else if (name == "gainReduction") changed = store(gainReduction_, value, -120.0, 0.0);
  if (changed) derive();
  return changed;
}

// An attack of 10 gives a step of 1 / 480. A threshold of -20 opens at 0.1 and closes 1 dB lower,
// at about 0.089, so a level hovering at the threshold does not toggle the gate. The tiny minimums
// prevent a division by zero.
void NoiseGate::derive() {
  const float attack = float(attack_);
  attackStep_ = 1.0f / ((attack < 0.000001f ? 0.000001f : attack) * 48.0f);
  const float threshold = float(threshold_);
  open_ = std::pow(10.0f, threshold / 20.0f);
  close_ = std::pow(10.0f, (threshold - 1.0f) / 20.0f);
  openPerSample_ = open_ / 48.0f;
  const float releaseMs = std::max(float(release_), 0.000001f);
  // Needed before the release step, which covers the distance from 1 down to the floor: a gain
  // reduction of -20 and a release of 100 give 0.9 / 4800.
  floor_ = std::pow(10.0f, float(gainReduction_) / 20.0f);
  releaseStep_ = (1.0f - floor_) / (releaseMs * 48.0f);
}

// The order must match the word indices used in handleSet(). The release step is stored negated in
// 24-bit two's complement, so a scaled step of 5 becomes 0xFFFFFB; the 64-bit step keeps the
// negation from overflowing.
std::array<uint32_t, 7> NoiseGate::registerWords() const {
  return {truncToUint32(attackStep_ * kGateScale),
          truncToUint32(open_ * kGateScale),
          truncToUint32(close_ * kGateScale),
          truncToUint32(openPerSample_ * kGateScale),
          uint32_t(-int64_t(truncToInt32(releaseStep_ * kGateScale))) & 0xFFFFFFu,
          truncToUint32(floor_ * kGateScale),
          kHold};
}

bool NoiseGate::loadFromJSON(const cJSON* object) {
  if (!cJSON_IsObject(object)) return false;
  bool complete = loadFlag(object, "enable");
  complete &= loadInt(object, "attack");
  complete &= loadInt(object, "release");
  // Threshold and gain reduction do not affect the result. derive() runs even after an incomplete
  // load, so the derived values match whatever was stored.
  loadDouble(object, "threshold");
  loadDouble(object, "gainReduction");
  derive();
  return complete;
}

cJSON* NoiseGate::toJSON(int mode) const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "enable", enabled());
  cJSON_AddNumberToObject(object, "threshold", threshold_);
  cJSON_AddNumberToObject(object, "attack", attack_);
  cJSON_AddNumberToObject(object, "release", release_);
  cJSON_AddNumberToObject(object, "gainReduction", gainReduction_);
  // The live state is included in mode 0 alone. The caller owns the returned object.
  if (mode == 0) cJSON_AddNumberToObject(object, "active", active_);
  return object;
}

bool NoiseGate::handleSet(const cJSON* item, const std::string& key, const std::vector<int>& ports) {
  const cJSON* value = json::valueOf(item, key);
  if (key == "enable") {
    bool on = false;
    // Stores the flag without a register write here; the enable word is shared by a whole unit and
    // is written by the mixer.
    return json::asBool(value, on) && setBoolParam("enable", on);
  }
  if (!cJSON_IsNumber(value)) return false;
  if (key == "attack" || key == "release") {
    // A value that changes nothing ends here, with no register written and nothing to announce.
    if (!setIntParam(key, json::toInt(value->valuedouble))) return false;
    const auto w = registerWords();
    if (key == "attack") writePerPort(kGateAttackBlock, ports, w[kAttackWord]);
    else writePerPort(kGateReleaseBlock, ports, w[kReleaseWord]);
    return true;
  }
  if (key == "threshold" || key == "gainReduction") {
    if (!setDoubleParam(key, value->valuedouble)) return false;
    const auto w = registerWords();
    if (key == "threshold") {
      writePerPort(kGateOpenBlock, ports, w[kOpenWord]);
      writePerPort(kGateCloseBlock, ports, w[kCloseWord]);
      writePerPort(kGateOpenPerSampleBlock, ports, w[kOpenPerSampleWord]);
    } else {
      // The release step depends on the floor, so a new gain reduction changes both registers.
      writePerPort(kGateReleaseBlock, ports, w[kReleaseWord]);
      writePerPort(kGateFloorBlock, ports, w[kFloorWord]);
    }
    return true;
  }
  return false;
}

}  // namespace zorvix::mixer
