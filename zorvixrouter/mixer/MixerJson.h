#pragma once
// How the mixer reads values out of JSON: stored forms keep booleans as the
// number 1, SET items send them as JSON booleans or numbers, and numbers
// outside int saturate instead of wrapping.
#include <cjson/cJSON.h>

#include <cmath>
#include <climits>
#include <string>

namespace zorvix::mixer::json {

inline const cJSON* member(const cJSON* object, const std::string& key) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key.c_str()) : nullptr;
}

// A number truncated to int, saturating.
inline int toInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(INT_MAX)) return INT_MAX;
  if (value <= double(INT_MIN)) return INT_MIN;
  return int(value);
}

// Stored forms: numbers and texts of the right type.
inline bool readInt(const cJSON* object, const char* key, int& out) {
  const cJSON* item = member(object, key);
  if (!cJSON_IsNumber(item)) return false;
  out = toInt(item->valuedouble);
  return true;
}
inline bool readDouble(const cJSON* object, const char* key, double& out) {
  const cJSON* item = member(object, key);
  if (!cJSON_IsNumber(item)) return false;
  out = item->valuedouble;
  return true;
}
// A flag member of any type is present; only the number 1 sets it.
inline bool readFlag(const cJSON* object, const char* key, bool& out) {
  const cJSON* item = member(object, key);
  if (!item) return false;
  out = cJSON_IsNumber(item) && item->valuedouble == 1.0;
  return true;
}
inline bool readString(const cJSON* object, const char* key, std::string& out) {
  const cJSON* item = member(object, key);
  if (!cJSON_IsString(item) || !item->valuestring) return false;
  out = item->valuestring;
  return true;
}

// A SET item's value: the member named `key`, else "data".
inline const cJSON* valueOf(const cJSON* item, const std::string& key) {
  const cJSON* value = member(item, key);
  return value ? value : member(item, "data");
}
// A SET's boolean: a JSON boolean, or a number (non-zero is true).
inline bool asBool(const cJSON* value, bool& out) {
  if (cJSON_IsBool(value)) {
    out = cJSON_IsTrue(value);
    return true;
  }
  if (cJSON_IsNumber(value)) {
    out = value->valuedouble != 0.0;
    return true;
  }
  return false;
}

}  // namespace zorvix::mixer::json
