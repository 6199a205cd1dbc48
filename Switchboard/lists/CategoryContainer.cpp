/*
 * Keeps the group tree and the classic list under one JSON object and passes each operation on to
 * both. An update leaves its marks in the two lists, where changedToJSON() and deletedToJSON()
 * read them, so these must be called before the next update clears them.
 */
#include "Switchboard/lists/CategoryContainer.h"

namespace {

const cJSON* member(const cJSON* json, const char* key) {
  return cJSON_GetObjectItemCaseSensitive(json, key);
}

// The object takes ownership of both arrays, so deleting the result frees them too.
cJSON* pair(cJSON* group, cJSON* classic) {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddItemToObject(object, "group", group);
  cJSON_AddItemToObject(object, "classic", classic);
  return object;
}

}  // namespace

int CategoryContainer::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsObject(json)) {
    valid = false;
    return -1;
  }
  // The lists' results are ignored because both give -1 on every load. An absent member leaves
  // that list's entries as they were.
  if (const cJSON* nodes = member(json, "group")) group.loadFromJSON(nodes);
  if (const cJSON* entries = member(json, "classic")) classic.loadFromJSON(entries);
  valid = true;
  return 0;
}

cJSON* CategoryContainer::toJSON() const { return pair(group.toJSON(), classic.toJSON()); }

void CategoryContainer::reset() {
  classic.reset();
  group.reset();
}

bool CategoryContainer::update(const cJSON* json, int mode) {
  // Needed although the list's own update() clears too: without an array that call is skipped, and
  // old marks would be announced again.
  group.clearChanges();
  bool changed = false;
  if (const cJSON* nodes = member(json, "group"); cJSON_IsArray(nodes)) {
    changed = group.update(nodes, mode);
  }
  classic.clearChanges();
  if (const cJSON* entries = member(json, "classic"); cJSON_IsArray(entries)) {
    // The call stands left of || so that it runs even when the group tree has already changed.
    changed = classic.update(entries, mode) || changed;
  }
  return changed;
}

cJSON* CategoryContainer::changedToJSON() const {
  return pair(group.changedToJSON(), classic.changedToJSON());
}

cJSON* CategoryContainer::deletedToJSON() const {
  return pair(group.deletedToJSON(), classic.deletedToJSON());
}

void CategoryContainer::setCacheFlag(bool flag) {
  classic.setCacheFlag(flag);
  group.setCacheFlag(flag);
}

bool CategoryContainer::matches(const cJSON* json) const {
  return classic.matches(member(json, "classic")) || group.matches(member(json, "group"));
}
