#include "common/json/AbstractJSONBackedData.h"

namespace {

const cJSON* member(const cJSON* object, const char* key) {
  if (!object || !key) return nullptr;
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

}  // namespace

bool AbstractJSONBackedData::getStringItem(const cJSON* object, const char* key, std::string& out) {
  const cJSON* item = member(object, key);
  if (!cJSON_IsString(item) || !item->valuestring) return false;
  out = item->valuestring;
  return true;
}

bool AbstractJSONBackedData::getIntItem(const cJSON* object, const char* key, int& out) {
  const cJSON* item = member(object, key);
  if (!item) return false;
  // A boolean built in memory carries no integer value; only a parsed one
  // does. Either reads as 1 or 0, so a setting written as a boolean reads
  // back the same whichever way it came.
  out = cJSON_IsBool(item) ? (cJSON_IsTrue(item) ? 1 : 0) : item->valueint;
  return true;
}

bool AbstractJSONBackedData::getCharItem(const cJSON* object, const char* key, char& out) {
  int value = 0;
  if (!getIntItem(object, key, value)) return false;
  out = static_cast<char>(value);
  return true;
}

bool AbstractJSONBackedData::getBoolItem(const cJSON* object, const char* key, bool& out) {
  const cJSON* item = member(object, key);
  if (!item) return false;
  out = cJSON_IsTrue(item);
  return true;
}

bool AbstractJSONBackedData::getBoolOrNumberItem(const cJSON* object, const char* key, bool& out) {
  const cJSON* item = member(object, key);
  if (cJSON_IsNumber(item)) {
    out = item->valuedouble != 0;
    return true;
  }
  if (cJSON_IsBool(item)) {
    out = cJSON_IsTrue(item);
    return true;
  }
  return false;
}
