#pragma once
// The answer to a "route" command: CMDRSP to the requester with
// {"id": <request id>, "statusCode", "statusMsg"[, key: value]}.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "common/bus/TolkInternalMessage.h"

class CMDRSPMessage : public CMDMessage {
 public:
  // Takes `value`; the key and value are written only when both are given.
  CMDRSPMessage(const std::string& path, const std::string& id, int32_t destination, int status,
                const char* key = nullptr, cJSON* value = nullptr);
  // Path and id of the request, addressed to its source connection.
  CMDRSPMessage(const TolkInternalMessage& request, int status, const char* key = nullptr, cJSON* value = nullptr);
};
