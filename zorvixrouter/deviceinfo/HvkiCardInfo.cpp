/*
 * Converts a card record to and from JSON, prints it as text for the log and compares two records.
 */
#include "zorvixrouter/deviceinfo/HvkiCardInfo.h"

#include "common/util/Utilities.h"
#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int HvkiCardInfo::loadFromJSON(const cJSON* item) {
  json::readI32(item, "slot", slot);
  json::readI32(item, "state", state);
  json::readText(item, "serial", serial);
  json::readText(item, "ipaddr", ipaddr);
  json::readText(item, "device", device);
  json::readText(item, "version", version);
  return 0;
}

cJSON* HvkiCardInfo::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addI32(object, "slot", slot);
  json::addI32(object, "state", state);
  json::addText(object, "serial", serial);
  json::addText(object, "ipaddr", ipaddr);
  json::addText(object, "device", device);
  json::addText(object, "version", version);
  return object;
}

// A new object is built for each call and handed to a CJSONPtr, so nothing is left for the caller
// to delete.
std::string HvkiCardInfo::toString() const { return jsonToString(CJSONPtr(toJSON())); }

bool HvkiCardInfo::operator==(const HvkiCardInfo& other) const {
  // A new field must be added here too; otherwise DeviceInfo::setHvkiDetails() would drop an
  // update that changes just that field.
  return slot == other.slot && state == other.state && serial == other.serial && ipaddr == other.ipaddr &&
         device == other.device && version == other.version;
}

}  // namespace zorvix::deviceinfo
