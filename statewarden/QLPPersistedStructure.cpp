/*
 * Holds a list of owned devices and converts it from and to the JSON of its container file,
 * skipping elements that fail to load.
 */
#include "statewarden/QLPPersistedStructure.h"

#include "common/qlp/QLPDevice.h"

QLPPersistedStructure::QLPPersistedStructure(const std::string& name) : AbstractJSONTopLevelContainer(name) {}

QLPPersistedStructure::~QLPPersistedStructure() {
  for (QLPDevice* d : devices) delete d;
}

int QLPPersistedStructure::loadFromJSON(const cJSON* json) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(json, "devices");
  if (list == nullptr) return -1;
  // The count restarts with each load, while loaded devices are added to those already held.
  dropped_ = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    auto* device = new QLPDevice();
    if (device->loadFromJSON(item) == 0) {
      devices.push_back(device);
    } else {
      delete device;
      ++dropped_;
    }
  }
  return 0;
}

cJSON* QLPPersistedStructure::toJSON() const {
  cJSON* root = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(root, "devices");
  for (const QLPDevice* d : devices) {
    cJSON* item = d->toJSON();
    // Attached items belong to the root, so the caller frees everything through it.
    if (item != nullptr) cJSON_AddItemToArray(list, item);
  }
  return root;
}
