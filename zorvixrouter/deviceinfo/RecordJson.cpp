/*
 * Reads typed members from a cJSON object, writing the output only on success; both integer
 * readers share one checked conversion.
 */
#include "zorvixrouter/deviceinfo/RecordJson.h"

#include <cmath>

namespace zorvix::deviceinfo::json {

namespace {

// The integer part of a number member, when it has one that an int64 holds.
bool readInteger(const cJSON* object, const char* key, int64_t& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!cJSON_IsNumber(item)) return false;
  const double value = item->valuedouble;
  // Converting a double outside the int64 range is undefined, so the limits sit just inside 2^63,
  // about 9.22e18.
  if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return false;
  out = static_cast<int64_t>(value);
  return true;
}

}  // namespace

bool readU32(const cJSON* object, const char* key, uint32_t& out) {
  int64_t value = 0;
  if (!readInteger(object, key, value)) return false;
  // Keeps the low 32 bits: 4294967297 becomes 1 and -1 becomes 4294967295.
  out = static_cast<uint32_t>(value);
  return true;
}

bool readI32(const cJSON* object, const char* key, int32_t& out) {
  int64_t value = 0;
  if (!readInteger(object, key, value)) return false;
  // Going through unsigned keeps the bit pattern, so 4294967295 reads as -1.
  out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

bool readText(const cJSON* object, const char* key, std::string& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (!cJSON_IsString(item) || !item->valuestring) return false;
  out = item->valuestring;
  return true;
}

}  // namespace zorvix::deviceinfo::json
