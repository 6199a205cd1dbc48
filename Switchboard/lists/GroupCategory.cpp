/*
 * Converts one tree node between JSON and its fields. The change and confirmation marks are
 * working state of the tree's update and are not written out.
 */
#include "Switchboard/lists/GroupCategory.h"

#include "common/router/JsonReaders.h"

namespace {

// An absent member leaves the field alone, so a fresh node keeps its default.
void readInt(const cJSON* json, const char* key, int32_t& out) {
  if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key)) {
    out = routerjson::int32OrZero(item);
  }
}

}  // namespace

int GroupCategory::loadFromJSON(const cJSON* json) {
  // A node without "key" is refused because the tree's update finds its counterpart by key.
  if (!cJSON_IsObject(json) || !cJSON_GetObjectItemCaseSensitive(json, "key")) {
    valid = false;
    return -1;
  }
  readInt(json, "key", key);
  readInt(json, "parent", parent);
  if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, "type")) {
    // Any number outside the node types, however large, is a reserved node;
    // a value that is not a number reads as 0.
    int32_t value = 0;
    if (routerjson::readTruncatedInt32(item, value)) {
      // A type of 9 becomes RESERVED (6), and so does -1; 3 stays SOURCE.
      type = value < ROOT || value > SALVO ? RESERVED : value;
    } else {
      // Reached when no 32-bit value could be read: a huge number gives RESERVED, a text gives
      // ROOT.
      type = cJSON_IsNumber(item) ? RESERVED : ROOT;
    }
  }
  getStringItem(json, "name", name);
  readInt(json, "ioid", ioid);
  readInt(json, "pos", pos);
  valid = true;
  return 0;
}

cJSON* GroupCategory::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "key", key);
  cJSON_AddNumberToObject(object, "parent", parent);
  cJSON_AddNumberToObject(object, "type", type);
  cJSON_AddStringToObject(object, "name", name.c_str());
  cJSON_AddNumberToObject(object, "ioid", ioid);
  cJSON_AddNumberToObject(object, "pos", pos);
  return object;
}
