/*
 * Writes a label as an index and name pair and reads it back, checking the array's shape before
 * touching any field.
 */
#include "common/router/Label.h"

#include "common/router/JsonReaders.h"

cJSON* Label::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  cJSON_AddItemToArray(array, cJSON_CreateNumber(index));
  cJSON_AddItemToArray(array, cJSON_CreateString(name.c_str()));
  return array;
}

int Label::fromJSON(const cJSON* json) {
  if (!cJSON_IsArray(json) || cJSON_GetArraySize(json) != 2) return -1;
  index = routerjson::int32OrZero(cJSON_GetArrayItem(json, 0));
  const cJSON* text = cJSON_GetArrayItem(json, 1);
  if (!cJSON_IsString(text) || !text->valuestring) return -1;
  name = text->valuestring;
  // Reached only once both items have been stored, so a failed read does not set it.
  valid = true;
  return 0;
}
