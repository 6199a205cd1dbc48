/*
 * Converts the port number to and from JSON; loading returns 0 whatever the read finds.
 */
#include "zorvixrouter/boards/ZorvixEmberPort.h"

#include "zorvixrouter/boards/IpFields.h"

namespace zorvix::boards {

cJSON* ZorvixEmberPort::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddNumberToObject(json, "emberport", port_);
  return json;
}

int ZorvixEmberPort::loadFromJSON(const cJSON* object) {
  ipfields::loadInt(object, "emberport", port_);
  return 0;
}

}  // namespace zorvix::boards
