/*
 * Adds one value, emberMode, to the base listener's load, save, compare and copy, reading and
 * writing it through the manager.
 */
#include "protobridge/emberplus/EmberPlusConnectionPointTCPServer.h"

#include "protobridge/emberplus/EmberPlusConnectionManager.h"

int EmberPlusConnectionPointTCPServer::loadFromJSON(const cJSON* json) {
  const int result = ConnectionPointTCPServer::loadFromJSON(json);
  int mode = 0;
  // Without the item the manager keeps its current mode; the initial 0 is not applied as a
  // default.
  if (getIntItem(json, "emberMode", mode)) manager_.setEmberMode(mode);
  return result;
}

cJSON* EmberPlusConnectionPointTCPServer::toJSON() const {
  cJSON* json = ConnectionPointTCPServer::toJSON();
  cJSON_AddNumberToObject(json, "emberMode", manager_.emberMode());
  return json;
}

bool EmberPlusConnectionPointTCPServer::equals(const ConnectionPointTCPServer& other) const {
  const auto* ember = dynamic_cast<const EmberPlusConnectionPointTCPServer*>(&other);
  // Entries sharing one manager always agree on the mode, so it only separates entries of
  // different managers.
  return ConnectionPointTCPServer::equals(other) && ember != nullptr &&
         ember->manager_.emberMode() == manager_.emberMode();
}

void EmberPlusConnectionPointTCPServer::copy(const ConnectionPointTCPServer& other) {
  ConnectionPointTCPServer::copy(other);
  if (const auto* ember = dynamic_cast<const EmberPlusConnectionPointTCPServer*>(&other)) {
    manager_.setEmberMode(ember->manager_.emberMode());
  }
}
