/*
 * Stores classic categories as plain values and replaces them as a whole, without comparing old
 * and new. The former entries move to the deleted list and the loaded ones are marked changed,
 * which is what the two announcement methods write out. clearChanges() drops both kinds of mark.
 */
#include "Switchboard/lists/ClassicCategoryList.h"

#include "common/router/JsonReaders.h"

namespace {

cJSON* entriesJSON(const std::vector<ClassicCategory>& entries, bool changedOnly) {
  cJSON* array = cJSON_CreateArray();
  for (const ClassicCategory& entry : entries) {
    if (!changedOnly || entry.changed) cJSON_AddItemToArray(array, entry.toJSON());
  }
  return array;
}

}  // namespace

int ClassicCategoryList::loadFromJSON(const cJSON* json) {
  // Loading twice must not double the list.
  entries.clear();
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::asArray(json)) {
    ClassicCategory entry;
    if (entry.loadFromJSON(element) == 0) entries.push_back(std::move(entry));
  }
  return -1;
}

cJSON* ClassicCategoryList::toJSON() const { return entriesJSON(entries, false); }

void ClassicCategoryList::reset() {
  entries.clear();
  deleted.clear();
}

// Replacing [A, B] by [B] announces A and B as deleted and B as changed.
bool ClassicCategoryList::update(const cJSON* json, int mode) {
  if (mode != kReplace) return false;
  clearChanges();
  // Copied after clearChanges(), which empties the deleted list, and before the load, which
  // discards the current entries.
  deleted = entries;
  entries.clear();
  loadFromJSON(json);
  for (ClassicCategory& entry : entries) entry.changed = true;
  return true;
}

void ClassicCategoryList::clearChanges() {
  for (ClassicCategory& entry : entries) entry.changed = false;
  deleted.clear();
}

void ClassicCategoryList::markAllUnconfirmed() {
  for (ClassicCategory& entry : entries) entry.unconfirmed = true;
}

bool ClassicCategoryList::hasChanged() const {
  for (const ClassicCategory& entry : entries) {
    if (entry.changed) return true;
  }
  return false;
}

cJSON* ClassicCategoryList::changedToJSON() const { return entriesJSON(entries, true); }

cJSON* ClassicCategoryList::deletedToJSON() const { return entriesJSON(deleted, false); }

// Stops at the first element that loads. No member is required, so even {} counts as an entry,
// with the default type 1.
bool ClassicCategoryList::matches(const cJSON* json) const {
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::asArray(json)) {
    ClassicCategory entry;
    if (entry.loadFromJSON(element) == 0) return true;
  }
  return false;
}
