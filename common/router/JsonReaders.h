#pragma once
// Checked reading of JSON members for the router types. cJSON keeps every
// number as a double; converting one that is fractional or out of range to an
// integer silently saturates or is undefined, so bus input is checked here and
// refused instead.
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdint>

namespace routerjson {

// True when `item` is a JSON number holding a whole value in [lo, hi].
inline bool isWholeInRange(const cJSON* item, double lo, double hi) {
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  return std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi;
}

inline bool readInt32(const cJSON* item, int32_t& out) {
  if (!isWholeInRange(item, INT32_MIN, INT32_MAX)) return false;
  out = static_cast<int32_t>(item->valuedouble);
  return true;
}

inline bool readUInt32(const cJSON* item, uint32_t& out) {
  if (!isWholeInRange(item, 0, UINT32_MAX)) return false;
  out = static_cast<uint32_t>(item->valuedouble);
  return true;
}

// The member `key` of `object` when it is an array, else null.
inline const cJSON* arrayMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsArray(item) ? item : nullptr;
}

}  // namespace routerjson
