/*
 * Adds the announced fields to a VERB_CMDNOT CMDMessage; the user variant delegates first, so
 * "userID" follows the keyed value.
 */
#include "Switchboard/server/CMDNOTMessage.h"

CMDNOTMessage::CMDNOTMessage(const std::string& path, const std::string& key, cJSON* value)
    : CMDMessage(VERB_CMDNOT, path) {
  addToBody(key.c_str(), value);
}

CMDNOTMessage::CMDNOTMessage(const std::string& path, const std::string& key, cJSON* value, uint32_t userID)
    : CMDNOTMessage(path, key, value) {
  addToBody("userID", cJSON_CreateNumber(userID));
}
