/*
 * Moves one server's settings between JSON and the object, compares two servers and copies one
 * over another. JSON carries the scalar settings only; the two entry lists live in memory, yet
 * comparing and copying both include them. So a server rebuilt from toJSON() output compares
 * unequal to its source when the source's lists hold entries.
 */
#include "common/connection/ConnectionPointTCPServer.h"

int ConnectionPointTCPServer::loadFromJSON(const cJSON* json) {
  cJSON* enabled = cJSON_GetObjectItemCaseSensitive(json, "enabled");
  if (!cJSON_IsBool(enabled)) return -1;
  enabled_ = cJSON_IsTrue(enabled);
  if (!getIntItem(json, "port", port_)) return -1;
  // The results for "protocol" and "type" are ignored, so neither is required.
  getStringItem(json, "protocol", protocol_);
  getStringItem(json, "type", type_);
  if (!getIntItem(json, "connectionLimit", connectionLimit_)) return -1;
  if (!getIntItem(json, "numConnections", numConnections_)) return -1;
  return 0;
}

cJSON* ConnectionPointTCPServer::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddBoolToObject(json, "enabled", enabled_);
  cJSON_AddNumberToObject(json, "port", port_);
  cJSON_AddStringToObject(json, "protocol", protocol_.c_str());
  cJSON_AddStringToObject(json, "type", type_.c_str());
  cJSON_AddNumberToObject(json, "connectionLimit", connectionLimit_);
  cJSON_AddNumberToObject(json, "numConnections", numConnections_);
  return json;
}

// The enabled flag is left out, so two servers that differ only in it compare equal.
bool ConnectionPointTCPServer::equals(const ConnectionPointTCPServer& other) const {
  return type_ == other.type_ && port_ == other.port_ && protocol_ == other.protocol_ &&
         connectionLimit_ == other.connectionLimit_ && numConnections_ == other.numConnections_ &&
         primaryEntries_ == other.primaryEntries_ && secondaryEntries_ == other.secondaryEntries_;
}

// Since type_ stays as it was, a copy equals its source only when their types already matched.
void ConnectionPointTCPServer::copy(const ConnectionPointTCPServer& other) {
  enabled_ = other.enabled_;
  port_ = other.port_;
  protocol_ = other.protocol_;
  connectionLimit_ = other.connectionLimit_;
  numConnections_ = other.numConnections_;
  primaryEntries_ = other.primaryEntries_;
  secondaryEntries_ = other.secondaryEntries_;
}
