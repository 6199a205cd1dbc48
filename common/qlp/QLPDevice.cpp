/*
 * Builds a device from its JSON description and writes it back. Loading hands the parameters and
 * menu groups that parse to the device; one that fails is dropped without failing the load.
 * Parameters are found again by their OID text, while menu groups sit in the child list inherited
 * from QLPObject.
 */
#include "common/qlp/QLPDevice.h"

#include <cstring>

int QLPDevice::loadFromJSON(const cJSON* json) {
  if (!json) return -1;
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(json, "type");
  if (cJSON_IsString(type) && (!type->valuestring || std::strcmp(type->valuestring, "device") != 0)) return -1;
  if (!getIntItem(json, "slot", slot_)) return -1;

  const cJSON* item = nullptr;
  // The macro walks the members of an object as well as an array, so the keyed form written by
  // toJSON reads back.
  cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(json, "params")) {
    auto param = std::make_unique<QLPParam>();
    if (param->loadFromJSON(item) == 0) addParam(param.release());
  }
  cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(json, "menu_groups")) {
    auto group = std::make_unique<QLPMenuGroup>();
    if (group->loadFromJSON(item) == 0) addChild(group.release());
  }
  return 0;
}

cJSON* QLPDevice::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", "device");
  cJSON_AddNumberToObject(json, "slot", slot_);
  if (!children_.empty()) {
    cJSON* groups = cJSON_AddObjectToObject(json, "menu_groups");
    for (const QLPObject* group : children_) cJSON_AddItemToObject(groups, group->getName().c_str(), group->toJSON());
  }
  if (!params_.empty()) {
    cJSON* params = cJSON_AddObjectToObject(json, "params");
    for (const auto& [oid, param] : params_) {
      if (param->isPersist()) cJSON_AddItemToObject(params, ("d_" + oid).c_str(), param->toJSON());
    }
  }
  return json;
}

bool QLPDevice::addParam(QLPParam* param) {
  if (!param) return false;
  std::unique_ptr<QLPParam>& slot = params_[param->getOID().toString()];
  // Resetting a unique_ptr to the pointer it already holds would delete the parameter, hence the
  // test.
  if (slot.get() != param) slot.reset(param);
  return true;
}

QLPParam* QLPDevice::findParam(const std::string& oidText) const {
  auto it = params_.find(oidText);
  return it == params_.end() ? nullptr : it->second.get();
}
