/*
 * Reads, writes, compares and copies the Probel options that sit beside the server keys of a
 * listener entry. Each method lets the base class do its part first and then adds the options.
 * JSON carries all seven options, while equals and copy handle five, so a full duplicate has to go
 * through toJSON and loadFromJSON, as the manager's serverOptions does.
 */
#include "protobridge/probel/ProbelConnectionPointTCPServer.h"

namespace {

// A missing key, or a value such as 1 or "true", leaves `out` as it was, so the member's default
// stands.
void readFlag(const cJSON* json, const char* key, bool& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key);
  if (cJSON_IsBool(item)) out = cJSON_IsTrue(item);
}

}  // namespace

int ProbelConnectionPointTCPServer::loadFromJSON(const cJSON* json) {
  if (ConnectionPointTCPServer::loadFromJSON(json) != 0) return -1;
  getIntItem(json, "protocolVariant", protocolVariant);
  readFlag(json, "useMatrixInsteadOfLevel", useMatrixInsteadOfLevel);
  readFlag(json, "doNotWaitForAckResponse", doNotWaitForAckResponse);
  readFlag(json, "collateBatchedConnects", collateBatchedConnects);
  char unused = 0;
  // A plain char may be signed; the cast brings the value back to 0..255, so -56 is kept as 200.
  if (getCharItem(json, "unusedField", unused)) unusedField = static_cast<uint8_t>(unused);
  const cJSON* window = cJSON_GetObjectItemCaseSensitive(json, "batchCollationWindowTime_ms");
  // cJSON holds valueint as an int, so the window is limited to the int range although the member
  // has 64 bits; toJSON narrows it the same way.
  if (cJSON_IsNumber(window)) batchCollationWindowTime_ms = static_cast<int32_t>(window->valueint);
  getIntItem(json, "batchCollationSplitAtSize", batchCollationSplitAtSize);
  return 0;
}

cJSON* ProbelConnectionPointTCPServer::toJSON() const {
  cJSON* json = ConnectionPointTCPServer::toJSON();
  cJSON_AddNumberToObject(json, "protocolVariant", protocolVariant);
  cJSON_AddBoolToObject(json, "useMatrixInsteadOfLevel", useMatrixInsteadOfLevel);
  cJSON_AddBoolToObject(json, "doNotWaitForAckResponse", doNotWaitForAckResponse);
  cJSON_AddBoolToObject(json, "collateBatchedConnects", collateBatchedConnects);
  cJSON_AddNumberToObject(json, "unusedField", unusedField);
  cJSON_AddNumberToObject(json, "batchCollationWindowTime_ms", static_cast<int32_t>(batchCollationWindowTime_ms));
  cJSON_AddNumberToObject(json, "batchCollationSplitAtSize", batchCollationSplitAtSize);
  return json;
}

bool ProbelConnectionPointTCPServer::equals(const ConnectionPointTCPServer& other) const {
  if (!ConnectionPointTCPServer::equals(other)) return false;
  // An entry of another server class is unequal even when all its server fields match.
  const auto* probel = dynamic_cast<const ProbelConnectionPointTCPServer*>(&other);
  if (probel == nullptr) return false;
  return protocolVariant == probel->protocolVariant && useMatrixInsteadOfLevel == probel->useMatrixInsteadOfLevel &&
         doNotWaitForAckResponse == probel->doNotWaitForAckResponse &&
         collateBatchedConnects == probel->collateBatchedConnects && unusedField == probel->unusedField;
}

void ProbelConnectionPointTCPServer::copy(const ConnectionPointTCPServer& other) {
  ConnectionPointTCPServer::copy(other);
  const auto* probel = dynamic_cast<const ProbelConnectionPointTCPServer*>(&other);
  // The server fields have been taken over by now; from a plain entry nothing more can come, and
  // this entry's own options stay.
  if (probel == nullptr) return;
  protocolVariant = probel->protocolVariant;
  useMatrixInsteadOfLevel = probel->useMatrixInsteadOfLevel;
  doNotWaitForAckResponse = probel->doNotWaitForAckResponse;
  collateBatchedConnects = probel->collateBatchedConnects;
  unusedField = probel->unusedField;
}
