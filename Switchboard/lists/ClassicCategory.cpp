#include "Switchboard/lists/ClassicCategory.h"

#include <climits>

#include "common/router/JsonReaders.h"
#include "platform/Log.h"

int ClassicCategory::loadFromJSON(const cJSON* json) {
  // An element that is not an object is not a category, not a default one.
  if (!cJSON_IsObject(json)) {
    valid = false;
    return -1;
  }
  const cJSON* typeItem = cJSON_GetObjectItemCaseSensitive(json, "type");
  int32_t newType = type;
  if (typeItem) {
    if (cJSON_IsNumber(typeItem) && !routerjson::readTruncatedInt32(typeItem, newType)) {
      // Beyond 32 bits is out of range too; the line shows it at the limit.
      zorvix::zlog(LOG_WARNING, "Classic Category bad type:%d\n",
                   typeItem->valuedouble < 0 ? INT_MIN : INT_MAX);
      return -1;
    }
    if (!cJSON_IsNumber(typeItem)) newType = 0;
    if (newType < 0 || newType > 2) {
      zorvix::zlog(LOG_WARNING, "Classic Category bad type:%d\n", newType);
      return -1;
    }
  }
  type = newType;
  getStringItem(json, "name", name);
  if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(json, "id")) {
    id = routerjson::int32OrZero(item);
  }
  valid = true;
  return 0;
}

cJSON* ClassicCategory::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "type", type);
  cJSON_AddStringToObject(object, "name", name.c_str());
  cJSON_AddNumberToObject(object, "id", id);
  return object;
}
