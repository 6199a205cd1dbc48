/*
 * Builds the answer to a command; the request variant takes path, id and destination from the
 * message being answered.
 */
#include "Switchboard/server/CMDRSPMessage.h"

CMDRSPMessage::CMDRSPMessage(const std::string& path, const std::string& id, int32_t destination, int status,
                             const char* key, cJSON* value)
    : CMDMessage(VERB_CMDRSP, path, destination, id) {
  addToBody("statusCode", cJSON_CreateNumber(status));
  addToBody("statusMsg", cJSON_CreateString(statusCodeName(status)));
  if (key != nullptr) {
    addToBody(key, value);
  } else {
    // The value is owned here even without a key, so it is freed; cJSON_Delete() ignores null.
    cJSON_Delete(value);
  }
}

CMDRSPMessage::CMDRSPMessage(const TolkInternalMessage& request, int status, const char* key, cJSON* value)
    : CMDRSPMessage(request.header.path, request.getUniqueID(), request.header.src, status, key, value) {}
