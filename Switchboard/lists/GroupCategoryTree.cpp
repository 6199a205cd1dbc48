/*
 * Keeps the nodes as shared pointers in array order and works out by key what a replacement adds,
 * alters or drops. update() marks the current nodes unconfirmed, confirms those whose key turns
 * up, and puts the rest in the deleted list. The marks on the new nodes and the deleted list then
 * feed the announcements until they are cleared. Loading makes no comparison and marks nothing as
 * changed.
 */
#include "Switchboard/lists/GroupCategoryTree.h"

#include <unordered_map>

#include "common/router/JsonReaders.h"

namespace {

using Entries = std::vector<std::shared_ptr<GroupCategory>>;

cJSON* entriesJSON(const Entries& entries, bool changedOnly) {
  cJSON* array = cJSON_CreateArray();
  for (const auto& entry : entries) {
    if (!changedOnly || entry->changed) cJSON_AddItemToArray(array, entry->toJSON());
  }
  return array;
}

}  // namespace

int GroupCategoryTree::loadFromJSON(const cJSON* json) {
  entries.clear();
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::asArray(json)) {
    auto entry = std::make_shared<GroupCategory>();
    if (entry->loadFromJSON(element) == 0) entries.push_back(std::move(entry));
  }
  rebuild = true;
  return -1;
}

cJSON* GroupCategoryTree::toJSON() const { return entriesJSON(entries, false); }

void GroupCategoryTree::reset() {
  entries.clear();
  deleted.clear();
  rebuild = true;
}

bool GroupCategoryTree::update(const cJSON* json, int mode) {
  if (mode != kReplace) return false;
  clearChanges();
  markAllUnconfirmed();

  // The first current node of each key; nodes new to this update join the
  // current ones, so that a later element with the same key compares
  // against them.
  std::unordered_map<int32_t, std::shared_ptr<GroupCategory>> byKey;
  for (const auto& entry : entries) byKey.emplace(entry->key, entry);

  bool changed = false;
  Entries replacement;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::asArray(json)) {
    auto node = std::make_shared<GroupCategory>();
    if (node->loadFromJSON(element) != 0) continue;
    // Every node that loads goes into the new list, changed or not, so the new order and "pos" are
    // taken over even when nothing is announced.
    replacement.push_back(node);
    auto current = byKey.find(node->key);
    if (current == byKey.end()) {
      node->changed = true;
      byKey.emplace(node->key, node);
      // A new node is not unconfirmed, so joining the old list does not make it count as deleted
      // below.
      entries.push_back(node);
    } else {
      // If key 5 was "News" and arrives as "Sport", the node is changed; if only its "pos" went
      // from 2 to 3, it is not.
      node->changed = !node->sameContentAs(*current->second);
      // A node met earlier in this array keeps its own mark: it is in the
      // new list and must still be announced.
      const bool wasChanged = current->second->changed;
      *current->second = *node;
      // The assignment above also copied the mark, so the earlier one is put back here.
      current->second->changed = wasChanged || node->changed;
      current->second->unconfirmed = false;
    }
    changed = changed || node->changed;
  }

  // Must run before the old list is overwritten, since only that list holds the unconfirmed nodes.
  // The shared pointers keep them alive in the deleted list.
  for (const auto& entry : entries) {
    if (entry->unconfirmed) deleted.push_back(entry);
  }
  entries = std::move(replacement);
  // A removal alone counts: replacing keys 1 and 2 by an unaltered 1 leaves no node changed but
  // still gives true.
  if (changed || !deleted.empty()) {
    rebuild = true;
    return true;
  }
  return false;
}

void GroupCategoryTree::clearChanges() {
  for (const auto& entry : entries) entry->changed = false;
  deleted.clear();
}

void GroupCategoryTree::markAllUnconfirmed() {
  for (const auto& entry : entries) entry->unconfirmed = true;
}

bool GroupCategoryTree::hasChanged() const {
  for (const auto& entry : entries) {
    if (entry->changed) return true;
  }
  return false;
}

cJSON* GroupCategoryTree::changedToJSON() const { return entriesJSON(entries, true); }

cJSON* GroupCategoryTree::deletedToJSON() const { return entriesJSON(deleted, false); }

bool GroupCategoryTree::matches(const cJSON* json) const {
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::asArray(json)) {
    GroupCategory entry;
    if (entry.loadFromJSON(element) == 0) return true;
  }
  return false;
}
