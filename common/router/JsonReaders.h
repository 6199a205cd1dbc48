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

// A number truncated toward zero, when that fits in 32 bits.
inline bool readTruncatedInt32(const cJSON* item, int32_t& out) {
  if (!cJSON_IsNumber(item)) return false;
  const double v = std::trunc(item->valuedouble);
  if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The integer value of a member that is read "as an integer": the truncated
// number when it fits in 32 bits; 0 for anything else, a number beyond the
// range included (never a saturated or undefined cast).
inline int32_t int32OrZero(const cJSON* item) {
  int32_t value = 0;
  return readTruncatedInt32(item, value) ? value : 0;
}

// As int32OrZero for 64 bits. 2^63 is exactly representable as a double; the
// largest double below it is the largest that converts.
inline int64_t int64OrZero(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return 0;
  const double v = std::trunc(item->valuedouble);
  if (!std::isfinite(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0) return 0;
  return static_cast<int64_t>(v);
}

// The item when it is an array, else null: what cJSON_ArrayForEach may walk
// without taking an object's members for elements.
inline const cJSON* asArray(const cJSON* item) { return cJSON_IsArray(item) ? item : nullptr; }

// The member `key` of `object` when it is an array, else null.
inline const cJSON* arrayMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsArray(item) ? item : nullptr;
}

}  // namespace routerjson
