#pragma once
// Field helpers shared by the IP board's model classes. Their setters report
// whether the stored value changed (callers notify and save only then).
// Their loads match member names without regard to case (the processors and
// older description files differ in spelling) and leave a field as it was
// when its member is absent. A member of the wrong type reads as an integer 0 or is skipped
// (texts); no value is ever converted with undefined behaviour.
#include <cjson/cJSON.h>

#include <string>

namespace zorvix::boards::ipfields {

// Stores `value`; 1 when it differs from what was stored, else 0.
template <typename T, typename V>
int assign(T& field, const V& value) {
  if (field == value) return 0;
  field = value;
  return 1;
}

// The member, matched without regard to case; null when absent.
inline const cJSON* member(const cJSON* object, const char* key) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItem(object, key) : nullptr;
}

// A number's integer value (cJSON truncates and saturates it to int); 0 for
// anything else.
inline int intValue(const cJSON* item) { return cJSON_IsNumber(item) ? item->valueint : 0; }

// A flag given as the integer 1 or JSON true.
inline bool isOne(const cJSON* item) { return cJSON_IsTrue(item) || (cJSON_IsNumber(item) && item->valueint == 1); }

// Present: `out` takes the member's integer value (0 when not a number).
inline bool loadInt(const cJSON* object, const char* key, int& out) {
  const cJSON* item = member(object, key);
  if (!item) return false;
  out = intValue(item);
  return true;
}

// A text member; other types leave `out` as it was.
inline bool loadText(const cJSON* object, const char* key, std::string& out) {
  const cJSON* item = member(object, key);
  if (!cJSON_IsString(item) || !item->valuestring) return false;
  out = item->valuestring;
  return true;
}

}  // namespace zorvix::boards::ipfields
