/*
 * Reads and writes the protect state of destinations, with one item per level in each
 * destination's list. An array load parses into a temporary map through the item loader and merges
 * it into `entries` only once every element has passed. The two array writers share one helper for
 * the [destination, items] pair. Item levels are not set by loading; position in the list is what
 * ties an item to a level.
 */
#include "common/router/ProtectStatus.h"

#include "common/router/JsonReaders.h"

int ProtectStatusItem::loadFromJSON(const cJSON* json) {
  // cJSON_GetArraySize also counts the members of an object, so the type test keeps a two-member
  // object from being read as [state, owner].
  const int size = cJSON_IsArray(json) ? cJSON_GetArraySize(json) : 0;
  if (size == 2) {
    uint32_t owner_value = 0;
    const cJSON* stateItem = cJSON_GetArrayItem(json, 0);
    const bool stateOk = routerjson::isWholeInRange(stateItem, kNotProtected, kLocked);
    // Both values are checked before either is stored. [1, 7] gives state 1 and owner 7; [3, 7]
    // fails on the state and clears both.
    if (stateOk && routerjson::readUInt32(cJSON_GetArrayItem(json, 1), owner_value)) {
      state = static_cast<int32_t>(stateItem->valuedouble);
      owner = owner_value;
      return 0;
    }
    state = kNotProtected;
    owner = 0;
    return -1;
  }
  if (size != 0) return -1;
  // No elements: a number (anything else counts as 0) that must be 0.
  if (cJSON_IsNumber(json) && json->valuedouble != 0) return -1;
  state = kNotProtected;
  owner = 0;
  return 0;
}

cJSON* ProtectStatusItem::toJSON() const {
  // The owner is dropped here: state 0 with owner 5 is written as 0 and reads back with owner 0.
  if (state == kNotProtected) return cJSON_CreateNumber(0);
  cJSON* array = cJSON_CreateArray();
  cJSON_AddItemToArray(array, cJSON_CreateNumber(state));
  cJSON_AddItemToArray(array, cJSON_CreateNumber(owner));
  return array;
}

std::string ProtectStatusItem::toString() const {
  return "state:" + std::to_string(state) + ", owner:" + std::to_string(owner) +
         ", level:" + std::to_string(level);
}

ProtectStatusArray::ProtectStatusArray(int32_t destination, const ProtectStatusItem& item) {
  entries[destination] = Items{item};
}

// Counts items, not destinations: lists of 3 and 1 give 4.
size_t ProtectStatusArray::itemCount() const {
  size_t count = 0;
  for (const auto& entry : entries) count += entry.second.size();
  return count;
}

int ProtectStatusArray::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsArray(json)) return -1;
  std::map<int32_t, Items> loaded;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, json) {
    int32_t destination = 0;
    const cJSON* list = cJSON_GetArrayItem(element, 1);
    if (!cJSON_IsArray(element) || cJSON_GetArraySize(element) != 2 ||
        !routerjson::readInt32(cJSON_GetArrayItem(element, 0), destination) || destination < 0 ||
        !cJSON_IsArray(list)) {
      return -1;
    }
    Items items;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, list) {
      ProtectStatusItem item;
      // A bad item is replaced rather than skipped, so the items after it keep their positions and
      // therefore their levels.
      if (item.loadFromJSON(member) != 0) item = ProtectStatusItem();
      items.push_back(item);
    }
    if (!items.empty()) loaded[destination] = std::move(items);
  }
  if (loaded.empty()) return -1;
  // Destinations not named in the JSON keep their items. If one is named twice, the later list
  // wins.
  for (auto& entry : loaded) entries[entry.first] = std::move(entry.second);
  return 0;
}

// The returned node has no parent yet; the caller must attach it to a tree or delete it.
static cJSON* entryJSON(int32_t destination, const ProtectStatusArray::Items& items) {
  cJSON* entry = cJSON_CreateArray();
  cJSON_AddItemToArray(entry, cJSON_CreateNumber(destination));
  cJSON* list = cJSON_CreateArray();
  for (const auto& item : items) cJSON_AddItemToArray(list, item.toJSON());
  cJSON_AddItemToArray(entry, list);
  return entry;
}

cJSON* ProtectStatusArray::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (const auto& entry : entries) cJSON_AddItemToArray(array, entryJSON(entry.first, entry.second));
  return array;
}

cJSON* ProtectStatusArray::toLevelJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (const auto& entry : entries) {
    cJSON* object = cJSON_CreateObject();
    cJSON* protect = cJSON_CreateArray();
    cJSON_AddItemToArray(protect, entryJSON(entry.first, entry.second));
    cJSON_AddItemToObject(object, "protect", protect);
    cJSON* levels = cJSON_CreateArray();
    // An item without a level is written as 4294967295, the value of kNoLevel.
    for (const auto& item : entry.second) cJSON_AddItemToArray(levels, cJSON_CreateNumber(item.level));
    cJSON_AddItemToObject(object, "level", levels);
    cJSON_AddItemToArray(array, object);
  }
  return array;
}
