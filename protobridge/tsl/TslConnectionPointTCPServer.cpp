/*
 * Carries the two v5.0 options, wrapping and byteCountIncludesPBC, through the load, save, compare
 * and copy of a server entry; each method runs the base's version and adds the two options.
 */
#include "protobridge/tsl/TslConnectionPointTCPServer.h"

int TslConnectionPointTCPServer::loadFromJSON(const cJSON* json) {
  const int result = ConnectionPointTCPServer::loadFromJSON(json);
  getBoolItem(json, "wrapping", wrapping);
  getBoolItem(json, "byteCountIncludesPBC", byteCountIncludesPBC);
  return result;
}

cJSON* TslConnectionPointTCPServer::toJSON() const {
  cJSON* json = ConnectionPointTCPServer::toJSON();
  if (json) {
    cJSON_AddBoolToObject(json, "wrapping", wrapping);
    cJSON_AddBoolToObject(json, "byteCountIncludesPBC", byteCountIncludesPBC);
  }
  return json;
}

// A plain base entry fails the cast and so never equals this one, even with the same base
// settings.
bool TslConnectionPointTCPServer::equals(const ConnectionPointTCPServer& other) const {
  const auto* tsl = dynamic_cast<const TslConnectionPointTCPServer*>(&other);
  return ConnectionPointTCPServer::equals(other) && tsl && tsl->wrapping == wrapping &&
         tsl->byteCountIncludesPBC == byteCountIncludesPBC;
}

// Given a plain base entry, copies the base part and keeps the present options.
void TslConnectionPointTCPServer::copy(const ConnectionPointTCPServer& other) {
  ConnectionPointTCPServer::copy(other);
  if (const auto* tsl = dynamic_cast<const TslConnectionPointTCPServer*>(&other)) {
    wrapping = tsl->wrapping;
    byteCountIncludesPBC = tsl->byteCountIncludesPBC;
  }
}
