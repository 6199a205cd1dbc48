/*
 * Converts the records of the frame's parts to and from JSON objects and turns alarm type numbers
 * into names. Each toJSON() builds a new object that the caller owns and must delete. Each
 * loadFromJSON() returns 0 whatever the item contained, so its result says nothing about missing
 * members.
 */
#include "zorvixrouter/deviceinfo/FrameStatusRecords.h"

#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int USB::loadFromJSON(const cJSON* item) {
  json::readU32(item, "type", type);
  json::readU32(item, "state", state);
  return 0;
}

cJSON* USB::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addU32(object, "state", state);
  json::addU32(object, "type", type);
  return object;
}

int PSU::loadFromJSON(const cJSON* item) {
  json::readI32(item, "state", state);
  return 0;
}

cJSON* PSU::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addI32(object, "state", state);
  return object;
}

int Fan::loadFromJSON(const cJSON* item) {
  json::readText(item, "name", name);
  json::readI32(item, "state", state);
  json::readI32(item, "fasterThanMinSpeed", fasterThanMinSpeed);
  return 0;
}

cJSON* Fan::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addText(object, "name", name);
  json::addI32(object, "state", state);
  json::addI32(object, "fasterThanMinSpeed", fasterThanMinSpeed);
  return object;
}

int Alarm::loadFromJSON(const cJSON* item) {
  json::readU32(item, "type", type);
  json::readU32(item, "state", state);
  json::readU32(item, "hwnotify", hwnotify);
  return 0;
}

cJSON* Alarm::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addU32(object, "type", type);
  json::addU32(object, "state", state);
  json::addU32(object, "hwnotify", hwnotify);
  return object;
}

std::string getAlarmName(uint32_t type) {
  // The position is the type number, so new names belong at the end. FAN 5 and FAN 6 are types 18
  // and 19, apart from FAN 1 to 4 at 7 to 10. DeviceInfo::evaluateAlarm() also parses these texts.
  static const char* const kNames[] = {
      "None",   "Primary Power", "Redundant Power", "PSU 1",       "PSU 2",
      "PSU 3",  "PSU 4",         "FAN 1",           "FAN 2",       "FAN 3",
      "FAN 4",  "Temperature",   "ENET 1",          "ENET 2",      "System Error (readonly)",
      "Battery", "SDCard",       "Storage Space",   "FAN 5",       "FAN 6",
  };
  // Type 19 is the last with a name.
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "None";
}

}  // namespace zorvix::deviceinfo
