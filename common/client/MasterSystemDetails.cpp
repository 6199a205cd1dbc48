/*
 * Converts the controller pair between its structs and cJSON. Loading refills the structs in
 * place, and writing builds a new tree that the caller owns.
 */
#include "common/client/MasterSystemDetails.h"

namespace {

void loadController(const cJSON* tree, const char* key, ControllerDetails& out) {
  // Reset before the type check, so that a missing or non-object member leaves defaults instead of
  // the old values.
  out = ControllerDetails();
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(tree, key);
  if (!cJSON_IsObject(item)) return;
  const cJSON* ip = cJSON_GetObjectItemCaseSensitive(item, "ipAddress");
  if (cJSON_IsString(ip) && ip->valuestring) out.ipAddress = ip->valuestring;
  const cJSON* present = cJSON_GetObjectItemCaseSensitive(item, "present");
  // A member of another type, such as the number 1, gives false.
  if (present) out.present = cJSON_IsTrue(present);
  const cJSON* active = cJSON_GetObjectItemCaseSensitive(item, "active");
  if (active) out.active = cJSON_IsTrue(active);
  const cJSON* version = cJSON_GetObjectItemCaseSensitive(item, "version");
  if (cJSON_IsString(version) && version->valuestring) out.version = version->valuestring;
}

cJSON* controllerToJSON(const ControllerDetails& c) {
  cJSON* obj = cJSON_CreateObject();
  cJSON_AddStringToObject(obj, "ipAddress", c.ipAddress.c_str());
  cJSON_AddBoolToObject(obj, "present", c.present);
  cJSON_AddBoolToObject(obj, "active", c.active);
  cJSON_AddStringToObject(obj, "version", c.version.c_str());
  return obj;
}

}  // namespace

void MasterSystemDetails::loadFromJSON(const cJSON* tree) {
  if (!tree) return;
  loadController(tree, "primary", primary);
  loadController(tree, "secondary", secondary);
}

CJSONPtr MasterSystemDetails::toJSON() const {
  CJSONPtr tree(cJSON_CreateObject());
  // The tree takes over the object that controllerToJSON() made, so freeing the tree frees it too.
  cJSON_AddItemToObject(tree.get(), "primary", controllerToJSON(primary));
  cJSON_AddItemToObject(tree.get(), "secondary", controllerToJSON(secondary));
  return tree;
}

std::string MasterSystemDetails::toJSONString() const { return jsonToString(toJSON()); }
