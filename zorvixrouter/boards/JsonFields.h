#pragma once
// Typed readers for the records of the device description file. A member
// that is missing or of the wrong type leaves the field as it was, so a
// damaged file gives defaults instead of zeros or empty texts.
#include <cjson/cJSON.h>

#include <string>

namespace zorvix::boards {

inline bool readInt(const cJSON* object, const char* key, int& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!cJSON_IsNumber(item)) return false;
  out = item->valueint;  // cJSON saturates values beyond int
  return true;
}

inline bool readString(const cJSON* object, const char* key, std::string& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!cJSON_IsString(item) || !item->valuestring) return false;
  out = item->valuestring;
  return true;
}

// A flag stored as the number 1 (set) or any other number (clear).
inline bool readFlag(const cJSON* object, const char* key, bool& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!cJSON_IsNumber(item)) return false;
  out = item->valueint == 1;
  return true;
}

}  // namespace zorvix::boards
