/*
 * Supplies the fallback parameter handling, in which only "enable" is known, and the helpers that
 * load JSON members and write registers. The load helpers call the virtual setters, so a derived
 * class's names and ranges apply to stored values too.
 */
#include "zorvixrouter/mixer/Processor.h"

#include "zorvixrouter/mixer/MixerJson.h"
#include "zorvixrouter/mixer/MixerRegisters.h"

namespace zorvix::mixer {

bool Processor::getBoolParam(const std::string& name) const { return name == "enable" && enabled_; }
int Processor::getIntParam(const std::string&) const { return 0; }
double Processor::getDoubleParam(const std::string&) const { return 0; }

bool Processor::setBoolParam(const std::string& name, bool value) {
  return name == "enable" && storeFlag(enabled_, value);
}
bool Processor::setIntParam(const std::string&, int) { return false; }
bool Processor::setDoubleParam(const std::string&, double) { return false; }

bool Processor::loadFlag(const cJSON* object, const char* key) {
  bool value = false;
  if (!json::readFlag(object, key, value)) return false;
  // The setter's result is dropped on purpose: it is false for an unchanged value, while the
  // caller needs to know whether the member was present.
  setBoolParam(key, value);
  return true;
}

bool Processor::loadInt(const cJSON* object, const char* key) {
  int value = 0;
  if (!json::readInt(object, key, value)) return false;
  setIntParam(key, value);
  return true;
}

bool Processor::loadDouble(const cJSON* object, const char* key) {
  double value = 0;
  if (!json::readDouble(object, key, value)) return false;
  setDoubleParam(key, value);
  return true;
}

void Processor::writePerPort(uint16_t block, const std::vector<int>& ports, uint32_t value) const {
  for (int p : ports) {
    // Ports are 1-based and addresses 0-based: ports 7 and 8 write addresses 6 and 7. Other port
    // numbers are skipped.
    if (isInputPort(p)) writeMixerWord(link_, block, uint32_t(p - 1), value);
  }
}

}  // namespace zorvix::mixer
