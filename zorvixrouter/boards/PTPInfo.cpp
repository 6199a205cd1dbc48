/*
 * Carries a port's PTP intervals to and from JSON; the member names written are the ones read
 * back, so a saved record reloads unchanged.
 */
#include "zorvixrouter/boards/PTPInfo.h"

#include "zorvixrouter/boards/IpFields.h"

namespace zorvix::boards {

cJSON* PTPInfo::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "id", id_.c_str());
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddNumberToObject(json, "syncinterval", syncInterval_);
  cJSON_AddNumberToObject(json, "announceinterval", announceInterval_);
  cJSON_AddNumberToObject(json, "announcetimeout", announceTimeout_);
  return json;
}

// Loading over a fresh record keeps the defaults -3, -2 and 3 for absent members; an interval of
// the wrong type becomes 0.
int PTPInfo::loadFromJSON(const cJSON* object) {
  ipfields::loadText(object, "id", id_);
  ipfields::loadText(object, "name", name_);
  ipfields::loadInt(object, "syncinterval", syncInterval_);
  ipfields::loadInt(object, "announceinterval", announceInterval_);
  ipfields::loadInt(object, "announcetimeout", announceTimeout_);
  return 0;
}

}  // namespace zorvix::boards
