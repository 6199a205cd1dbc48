/*
 * Keeps a strip's dynamics settings and turns them into fixed-point register words. A SET travels
 * through handleSet: a setter stores the value, registerValue recomputes the word from the stored
 * member, and writePerPort takes it to the given ports. That order matters, since registerValue
 * knows nothing of the incoming JSON value. loadFromJSON and toJSON move the same settings to and
 * from storage, and loading issues no register write of its own.
 */
#include "zorvixrouter/mixer/Compressor.h"

#include <cmath>

#include "zorvixrouter/mixer/FixedPoint.h"
#include "zorvixrouter/mixer/MixerJson.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

namespace {

// The one-pole coefficient of a time constant in milliseconds.
float timeCoefficient(int ms) { return 1.0f - std::exp(-1.0f / (4.8f * float(ms))); }
// Decibels as the hardware's log2-based scale.
float decibelCoefficient(double dB) { return float(dB * 0.1660964047443681); }

}  // namespace

bool Compressor::getBoolParam(const std::string& name) const {
  if (name == "clip") return clip_;
  return Processor::getBoolParam(name);
}

int Compressor::getIntParam(const std::string& name) const {
  if (name == "attack") return attack_;
  if (name == "release") return release_;
  return 0;
}

double Compressor::getDoubleParam(const std::string& name) const {
  if (name == "threshold") return threshold_;
  if (name == "compression") return compression_;
  if (name == "makeup") return makeup_;
  if (name == "gainReduction") return gainReduction_;
  return 0;
}

// The bounds are milliseconds, the unit timeCoefficient expects; both lower bounds are above 0,
// which keeps its division finite.
bool Compressor::setIntParam(const std::string& name, int value) {
  if (name == "attack") return store(attack_, value, 2, 200);
  if (name == "release") return store(release_, value, 5, 5000);
  return false;
}

bool Compressor::setDoubleParam(const std::string& name, double value) {
  if (name == "threshold") return store(threshold_, value, -48.0, 0.0);
  if (name == "compression") return store(compression_, value, 1.0, 99.0);
  if (name == "makeup") return store(makeup_, value, 0.0, 24.0);
  return false;
}

// Scales by 2^17 and truncates toward zero. A compression of 4 gives 1 - 1/4 = 0.75, so the word
// is 98304; a compression of 1 gives 0.
uint32_t Compressor::registerValue(const std::string& name) const {
  // Peak attack is a fixed word, independent of the stored attack time.
  if (name == "peakAttackTime") return kPeakAttackWord;
  float y;
  if (name == "gainAttackTime") y = timeCoefficient(attack_);
  else if (name == "gainReleaseTime" || name == "peakReleaseTime") y = timeCoefficient(release_);
  else if (name == "compression") y = compression_ >= 99.9 ? 0.999999f : 1.0f - 1.0f / float(compression_);
  else if (name == "threshold") y = decibelCoefficient(threshold_);
  else if (name == "makeup") y = decibelCoefficient(makeup_);
  else return 0;
  // The detour through int32_t keeps negative thresholds as two's complement; converting a
  // negative float straight to uint32_t would be undefined.
  return uint32_t(truncToInt32(y * kCompressorScale));
}

bool Compressor::loadFromJSON(const cJSON* object) {
  if (!cJSON_IsObject(object)) return false;
  // &= does not short-circuit, so the remaining settings are still read after one fails. A false
  // result can therefore leave the object partly updated.
  bool complete = loadFlag(object, "enable");
  complete &= loadDouble(object, "threshold");
  complete &= loadInt(object, "attack");
  complete &= loadInt(object, "release");
  complete &= loadDouble(object, "compression");
  complete &= loadDouble(object, "makeup");
  return complete;
}

cJSON* Compressor::toJSON(int mode) const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "enable", enabled());
  cJSON_AddNumberToObject(object, "threshold", threshold_);
  cJSON_AddNumberToObject(object, "attack", attack_);
  cJSON_AddNumberToObject(object, "release", release_);
  cJSON_AddNumberToObject(object, "compression", compression_);
  cJSON_AddNumberToObject(object, "makeup", makeup_);
  // The live form alone carries the two status values; the stored form holds just what
  // loadFromJSON reads back.
  if (mode == 0) {
    cJSON_AddNumberToObject(object, "gainReduction", gainReduction_);
    cJSON_AddNumberToObject(object, "clip", clip_);
  }
  return object;
}

bool Compressor::handleSet(const cJSON* item, const std::string& key, const std::vector<int>& ports) {
  const cJSON* value = json::valueOf(item, key);
  // Handled before the number check because asBool decides which JSON types count as a flag.
  // Nothing is written to a register here.
  if (key == "enable") {
    bool on = false;
    return json::asBool(value, on) && setBoolParam("enable", on);
  }
  if (!cJSON_IsNumber(value)) return false;
  if (key == "attack") {
    if (!setIntParam(key, json::toInt(value->valuedouble))) return false;
    writePerPort(kPeakAttackBlock, ports, registerValue("peakAttackTime"));
    writePerPort(kGainAttackBlock, ports, registerValue("gainAttackTime"));
    return true;
  }
  if (key == "release") {
    if (!setIntParam(key, json::toInt(value->valuedouble))) return false;
    // Both release blocks get the same word, as registerValue derives both names from release_.
    writePerPort(kPeakReleaseBlock, ports, registerValue("peakReleaseTime"));
    writePerPort(kGainReleaseBlock, ports, registerValue("gainReleaseTime"));
    return true;
  }
  static const struct {
    const char* key;
    uint16_t block;
  } kDoubles[] = {{"threshold", kThresholdBlock}, {"compression", kCompressionBlock}, {"makeup", kMakeupBlock}};
  for (const auto& d : kDoubles) {
    if (key != d.key) continue;
    // An unchanged value stops here, so repeating a SET causes no register traffic.
    if (!setDoubleParam(key, value->valuedouble)) return false;
    writePerPort(d.block, ports, registerValue(key));
    return true;
  }
  return false;
}

}  // namespace zorvix::mixer
