/*
 * Moves one SFP record between its two text fields and a JSON object, and tells whether a new
 * configuration text differs from the stored one.
 */
#include "zorvixrouter/deviceinfo/SFPInfo.h"

#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int SFPInfo::loadFromJSON(const cJSON* item) {
  json::readText(item, "id", id);
  json::readText(item, "configsfp", configsfp);
  return 0;
}

cJSON* SFPInfo::toJSON() const {
  // The caller owns the returned tree and has to free it.
  cJSON* object = cJSON_CreateObject();
  json::addText(object, "id", id);
  json::addText(object, "configsfp", configsfp);
  return object;
}

bool SFPInfo::setConfig(const std::string& value) {
  if (value == configsfp) return false;
  configsfp = value;
  return true;
}

}  // namespace zorvix::deviceinfo
