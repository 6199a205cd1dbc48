/*
 * Turns a list of salvo numbers with an optional user id into JSON and back; the object toJSON
 * returns belongs to the caller, who frees it.
 */
#include "common/router/SalvoOperation.h"

#include "common/router/JsonReaders.h"

cJSON* SalvoOperation::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(object, "salvo");
  for (int32_t salvo : salvos) cJSON_AddItemToArray(list, cJSON_CreateNumber(salvo));
  if (hasUserID) cJSON_AddNumberToObject(object, "userID", userID);
  return object;
}

int SalvoOperation::fromJSON(const cJSON* json) {
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::arrayMember(json, "salvo")) {
    salvos.push_back(routerjson::int32OrZero(element));
  }
  const cJSON* user = cJSON_GetObjectItemCaseSensitive(json, "userID");
  if (user) setUserID(routerjson::int32OrZero(user));
  // Set whatever the body held: valid says that a body was read, not that it named a salvo.
  valid = true;
  return 0;
}
