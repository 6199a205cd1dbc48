/*
 * Compares a port's network settings and carries them to and from JSON. Writing puts out all eight
 * members, empty texts included, while loading overlays only what the object holds, so a partial
 * object works as an update.
 */
#include "zorvixrouter/boards/NetAddress.h"

#include "zorvixrouter/boards/IpFields.h"

namespace zorvix::boards {

bool NetAddress::isEqual(const NetAddress& other) const {
  return id_ == other.id_ && name_ == other.name_ && mode_ == other.mode_ && mac_ == other.mac_ &&
         ip_ == other.ip_ && subnet_ == other.subnet_ && redundant_ == other.redundant_ &&
         errorCorrection_ == other.errorCorrection_;
}

cJSON* NetAddress::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "id", id_.c_str());
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddNumberToObject(json, "mode", mode_);
  cJSON_AddStringToObject(json, "mac", mac_.c_str());
  cJSON_AddStringToObject(json, "ip", ip_.c_str());
  cJSON_AddStringToObject(json, "subnet", subnet_.c_str());
  cJSON_AddNumberToObject(json, "redundant", redundant_);
  cJSON_AddStringToObject(json, "error-correction", errorCorrection_.c_str());
  return json;
}

int NetAddress::loadFromJSON(const cJSON* object) {
  ipfields::loadText(object, "id", id_);
  ipfields::loadText(object, "name", name_);
  ipfields::loadInt(object, "mode", mode_);
  ipfields::loadText(object, "mac", mac_);
  ipfields::loadText(object, "ip", ip_);
  ipfields::loadText(object, "subnet", subnet_);
  ipfields::loadInt(object, "redundant", redundant_);
  ipfields::loadText(object, "error-correction", errorCorrection_);
  return 0;
}

}  // namespace zorvix::boards
