/*
 * Holds the identity of one device and converts it to and from JSON. Loading records in `valid`
 * whether the four required keys were found, and returns the same verdict as 0 or -1. The details
 * are kept as text between the two directions and parsed again on writing.
 */
#include "common/connection/DeviceConnectionDetails.h"

#include "common/util/Utilities.h"

DeviceConnectionDetails::DeviceConnectionDetails(std::string connectionPoint, std::string uniqueID,
                                                 std::string family, std::string type, std::string name)
    : connectionPoint_(std::move(connectionPoint)),
      uniqueID_(std::move(uniqueID)),
      family_(std::move(family)),
      type_(std::move(type)),
      name_(std::move(name)) {}

int DeviceConnectionDetails::loadFromJSON(const cJSON* json) {
  // Each result goes into its own variable, because chaining the calls with && would stop at the
  // first missing key and leave the later ones unread.
  bool haveType = getStringItem(json, "type", type_);
  bool haveName = getStringItem(json, "name", name_);
  bool haveID = getStringItem(json, "uniqueID", uniqueID_);
  getStringItem(json, "family", family_);
  bool havePoint = getStringItem(json, "connectionPoint", connectionPoint_);
  if (cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details")) {
    details_ = jsonToString(details);
  }
  valid = haveType && haveName && haveID && havePoint;
  return valid ? 0 : -1;
}

cJSON* DeviceConnectionDetails::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", type_.c_str());
  cJSON_AddStringToObject(json, "family", family_.c_str());
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddStringToObject(json, "uniqueID", uniqueID_.c_str());
  cJSON_AddStringToObject(json, "connectionPoint", connectionPoint_.c_str());
  if (!details_.empty()) {
    // The new object takes ownership of the parsed tree.
    if (cJSON* parsed = cJSON_Parse(details_.c_str())) cJSON_AddItemToObject(json, "details", parsed);
  }
  return json;
}
