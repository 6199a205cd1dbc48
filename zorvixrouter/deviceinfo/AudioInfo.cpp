/*
 * Loads, saves and edits one AUX audio size record, and turns its size into the flag bit that
 * AuxCards combines per slot.
 */
#include "zorvixrouter/deviceinfo/AudioInfo.h"

#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int AudioInfo::loadFromJSON(const cJSON* item) {
  json::readText(item, "id", id);
  json::readI32(item, "iosize", iosize);
  json::readText(item, "configsfp", configsfp);
  return 0;
}

cJSON* AudioInfo::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addText(object, "id", id);
  json::addI32(object, "iosize", iosize);
  json::addText(object, "configsfp", configsfp);
  return object;
}

bool AudioInfo::setConfig(const std::string& value) {
  if (value == configsfp) return false;
  configsfp = value;
  return true;
}

// Id "slot2.AUXA" with iosize 1 gives 0x2000; an id that does not contain "AUXA" gives 0x1000.
uint32_t AudioInfo::getAudioSizeFlag() const {
  if (iosize == 0) return 0;
  return id.find("AUXA") != std::string::npos ? 0x2000 : 0x1000;
}

}  // namespace zorvix::deviceinfo
