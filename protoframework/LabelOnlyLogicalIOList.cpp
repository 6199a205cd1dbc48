/*
 * Keeps an ordered map from id to label and answers look-ups from it, by id or by name. update()
 * is the one writer: it reads a cJSON node into the map, while the look-ups return copies, so a
 * caller holds nothing that a later update could change. Two calls in a row can see different
 * lists, since the lock is released in between.
 */
#include "protoframework/LabelOnlyLogicalIOList.h"

#include "common/router/JsonReaders.h"
#include "platform/Log.h"

LabelOnlyLogicalIOList::LabelOnlyLogicalIOList(std::string objectName, std::string itemName)
    : objectName_(std::move(objectName)), itemName_(std::move(itemName)) {}

int LabelOnlyLogicalIOList::findIdByName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, label] : labels_) {
    if (label == name) return id;
  }
  return -1;
}

int LabelOnlyLogicalIOList::maxId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return labels_.empty() ? 0 : labels_.rbegin()->first;
}

std::string LabelOnlyLogicalIOList::getName(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = labels_.find(id);
  return found == labels_.end() ? std::string() : found->second;
}

std::vector<std::string> LabelOnlyLogicalIOList::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(labels_.size());
  for (const auto& entry : labels_) out.push_back(entry.second);
  return out;
}

// An empty list still gives one element, "", because the highest id falls back to 0. With ids 0
// and 3 the answer has four elements, and those at 1 and 2 stay "". Indexing by id is in bounds
// because update() admits no negative id.
std::vector<std::string> LabelOnlyLogicalIOList::namesDense() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int highest = labels_.empty() ? 0 : labels_.rbegin()->first;
  std::vector<std::string> out(static_cast<size_t>(highest) + 1);
  for (const auto& [id, label] : labels_) out[id] = label;
  return out;
}

size_t LabelOnlyLogicalIOList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return labels_.size();
}

bool LabelOnlyLogicalIOList::update(const cJSON* node, Mode mode) {
  // Case-insensitive on purpose (see the header).
  const cJSON* items = cJSON_IsObject(node) ? cJSON_GetObjectItem(node, itemName_.c_str()) : nullptr;
  if (items && !cJSON_IsArray(items)) {
    zorvix::zlog(LOG_WARNING, "%s: \"%s\" is not an array\n", objectName_.c_str(), itemName_.c_str());
    items = nullptr;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  std::map<int, std::string> before;
  // The old list is moved aside, leaving labels_ empty, so the loop fills it from nothing and the
  // comparison at the end tells whether anything differs.
  if (mode == kReplace) before.swap(labels_);
  bool changed = false;

  std::vector<int> deleted;
  const cJSON* element = nullptr;
  // A null items runs the loop zero times, so a merge or deletion without an array changes
  // nothing.
  cJSON_ArrayForEach(element, items) {
    const cJSON* idItem = cJSON_GetObjectItemCaseSensitive(element, "id");
    const cJSON* nameItem = cJSON_GetObjectItemCaseSensitive(element, "name");
    int32_t id = 0;
    if (!routerjson::readInt32(idItem, id) || id < 0 || id > kMaxId || !cJSON_IsString(nameItem) ||
        !nameItem->valuestring) {
      zorvix::zlog(LOG_WARNING, "%s: skipping an entry without a valid \"id\" and a string \"name\"\n",
                   objectName_.c_str());
      continue;
    }
    if (mode == kDelete) {
      if (labels_.count(id)) deleted.push_back(id);
    } else {
      // When an id is repeated, the name of its last entry stays.
      const auto [at, added] = labels_.try_emplace(id, nameItem->valuestring);
      if (!added && at->second != nameItem->valuestring) {
        at->second = nameItem->valuestring;
        changed = true;
      }
      changed = changed || added;
    }
  }
  for (int id : deleted) labels_.erase(id);
  if (mode == kReplace) return labels_ != before;
  return changed || !deleted.empty();
}
