#pragma once
// Readers and writers shared by the description's records. A member that is
// missing or of the wrong type leaves the field as it was, so a record read
// from a damaged file keeps its defaults. Numbers are read as their integer
// value truncated to 32 bits and written from the signed or unsigned value.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvix::deviceinfo::json {

bool readU32(const cJSON* object, const char* key, uint32_t& out);
bool readI32(const cJSON* object, const char* key, int32_t& out);
bool readText(const cJSON* object, const char* key, std::string& out);

inline void addU32(cJSON* object, const char* key, uint32_t value) {
  cJSON_AddNumberToObject(object, key, static_cast<double>(value));
}
inline void addI32(cJSON* object, const char* key, int32_t value) {
  cJSON_AddNumberToObject(object, key, static_cast<double>(value));
}
inline void addText(cJSON* object, const char* key, const std::string& value) {
  cJSON_AddStringToObject(object, key, value.c_str());
}

// The records' JSON forms as an array, in order.
template <typename Record>
cJSON* listToJSON(const std::vector<Record>& list) {
  cJSON* array = cJSON_CreateArray();
  for (const Record& record : list) {
    if (cJSON* item = record.toJSON()) cJSON_AddItemToArray(array, item);
  }
  return array;
}

inline cJSON* orEmptyArray(cJSON* item) { return item ? item : cJSON_CreateArray(); }
inline cJSON* orEmptyObject(cJSON* item) { return item ? item : cJSON_CreateObject(); }

}  // namespace zorvix::deviceinfo::json
