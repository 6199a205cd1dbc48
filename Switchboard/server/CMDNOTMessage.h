#pragma once
// An announcement of applied "route" changes: CMDNOT to every subscriber of
// the path (destination 0) with {"id": <new id>, key: value[, "userID"]}.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "common/bus/TolkInternalMessage.h"

class CMDNOTMessage : public CMDMessage {
 public:
  // Takes `value`.
  CMDNOTMessage(const std::string& path, const std::string& key, cJSON* value);
  CMDNOTMessage(const std::string& path, const std::string& key, cJSON* value, uint32_t userID);
};
