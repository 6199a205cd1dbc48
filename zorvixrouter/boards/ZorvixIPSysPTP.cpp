/*
 * Holds the PTP settings as plain fields and converts them to and from cJSON, with a
 * field-by-field comparison alongside. The three functions cover the same six fields, so a new
 * setting has to be added to each of them, or it is ignored in comparisons or lost when saved and
 * reloaded.
 */
#include "zorvixrouter/boards/ZorvixIPSysPTP.h"

#include "zorvixrouter/boards/IpFields.h"

namespace zorvix::boards {

bool ZorvixIPSysPTP::isEqual(const ZorvixIPSysPTP& other) const {
  return timingSlave_ == other.timingSlave_ && customPTP_ == other.customPTP_ &&
         timingProfile_ == other.timingProfile_ && timingDomain_ == other.timingDomain_ &&
         priority1_ == other.priority1_ && priority2_ == other.priority2_;
}

cJSON* ZorvixIPSysPTP::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddNumberToObject(json, "timingslave", timingSlave_ ? 1 : 0);
  cJSON_AddNumberToObject(json, "timingcustomptp", customPTP_ ? 1 : 0);
  cJSON_AddNumberToObject(json, "timingprofile", timingProfile_);
  cJSON_AddNumberToObject(json, "timingdomain", timingDomain_);
  cJSON_AddNumberToObject(json, "timingpriority1", priority1_);
  cJSON_AddNumberToObject(json, "timingpriority2", priority2_);
  return json;
}

// A flag is overwritten only when its member is found, so an object without "timingslave" keeps
// the current value. The result is 0 in every case and doesn't tell a caller which members were
// present.
int ZorvixIPSysPTP::loadFromJSON(const cJSON* object) {
  if (const cJSON* item = ipfields::member(object, "timingslave")) timingSlave_ = ipfields::isOne(item);
  if (const cJSON* item = ipfields::member(object, "timingcustomptp")) customPTP_ = ipfields::isOne(item);
  ipfields::loadInt(object, "timingprofile", timingProfile_);
  ipfields::loadInt(object, "timingdomain", timingDomain_);
  ipfields::loadInt(object, "timingpriority1", priority1_);
  ipfields::loadInt(object, "timingpriority2", priority2_);
  return 0;
}

}  // namespace zorvix::boards
