/*
 * Reads, writes, compares and copies a server entry by letting the base class handle its settings
 * first and then adding the offset.
 */
#include "protobridge/nvision/NvisionConnectionPointTCPServer.h"

int NvisionConnectionPointTCPServer::loadFromJSON(const cJSON* json) {
  const int result = ConnectionPointTCPServer::loadFromJSON(json);
  int value = 0;
  // Keeps the low byte, so 260 becomes 4 and -1 becomes 255.
  if (getIntItem(json, "offset", value)) offset = static_cast<uint8_t>(value & 0xFF);
  return result;
}

cJSON* NvisionConnectionPointTCPServer::toJSON() const {
  cJSON* json = ConnectionPointTCPServer::toJSON();
  cJSON_AddNumberToObject(json, "offset", offset);
  return json;
}

bool NvisionConnectionPointTCPServer::equals(const ConnectionPointTCPServer& other) const {
  if (!ConnectionPointTCPServer::equals(other)) return false;
  const auto* nvision = dynamic_cast<const NvisionConnectionPointTCPServer*>(&other);
  // An entry of another class has no offset to compare, so the base result stands.
  return nvision == nullptr || nvision->offset == offset;
}

void NvisionConnectionPointTCPServer::copy(const ConnectionPointTCPServer& other) {
  ConnectionPointTCPServer::copy(other);
  if (const auto* nvision = dynamic_cast<const NvisionConnectionPointTCPServer*>(&other)) offset = nvision->offset;
}
