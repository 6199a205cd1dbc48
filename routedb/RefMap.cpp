/*
 * Keeps two ordered maps in step, one from name to index and one from index to name, so either
 * side can be looked up directly. New pairs from add(), renumber() and fromJSON() go through
 * put(), which first drops whatever the pair displaces, while rename(), moveIndex() and remove()
 * edit both maps themselves. add() also remembers its last answer, and the functions that change
 * the maps forget it, so a repeated name does not get a stale index.
 */
#include "routedb/RefMap.h"

#include <cmath>
#include <vector>

namespace TlkDB {

uint32_t RefMap::add(std::string_view name) {
  if (lastValid_ && name == lastName_) return lastIndex_;
  auto found = byName_.find(name);
  uint32_t index;
  if (found != byName_.end()) {
    index = found->second;
  } else {
    // With indices 0, 1 and 2 and the entry at 0 removed, the count is 2, which is still taken, so
    // the loop below moves on to 3 and 0 stays unused.
    index = static_cast<uint32_t>(byIndex_.size());
    // After a removal the count can name an index still in use; handing it
    // out again would make two names share one packed value. There are fewer
    // entries than indices, so a free one is always found.
    while (byIndex_.count(index) != 0) ++index;
    put(index, std::string(name));
  }
  // put() clears lastValid_, so the remembered answer has to be set after it.
  lastName_.assign(name.data(), name.size());
  lastIndex_ = index;
  lastValid_ = true;
  return index;
}

std::optional<uint32_t> RefMap::indexOf(const std::string& name) const {
  auto found = byName_.find(name);
  if (found == byName_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> RefMap::nameOf(uint32_t index) const {
  auto found = byIndex_.find(index);
  if (found == byIndex_.end()) return std::nullopt;
  return found->second;
}

int RefMap::rename(const std::string& oldName, const std::string& newName) {
  lastValid_ = false;
  if (oldName == newName) return 1;
  auto found = byName_.find(oldName);
  if (found == byName_.end() || byName_.count(newName) != 0) return 1;
  // Copied out because erasing the entry invalidates the iterator.
  const uint32_t index = found->second;
  byName_.erase(found);
  byName_[newName] = index;
  byIndex_[index] = newName;
  return 0;
}

int RefMap::moveIndex(uint32_t from, uint32_t to) {
  lastValid_ = false;
  if (from == to) return 1;
  auto found = byIndex_.find(from);
  if (found == byIndex_.end() || byIndex_.count(to) != 0) return 1;
  const std::string name = found->second;
  byIndex_.erase(found);
  byIndex_[to] = name;
  byName_[name] = to;
  return 0;
}

int RefMap::remove(const std::string& name) {
  lastValid_ = false;
  auto found = byName_.find(name);
  if (found == byName_.end()) return 1;
  // This erase goes first because it reads its key through the iterator that the next erase ends.
  byIndex_.erase(found->second);
  byName_.erase(found);
  return 0;
}

int RefMap::remove(uint32_t index) {
  lastValid_ = false;
  auto found = byIndex_.find(index);
  if (found == byIndex_.end()) return 1;
  byName_.erase(found->second);
  byIndex_.erase(found);
  return 0;
}

void RefMap::renumber() {
  std::vector<std::string> names;
  names.reserve(byName_.size());
  for (const auto& entry : byName_) names.push_back(entry.first);  // byte order
  // The names were copied out because this empties the map they come from. put() then numbers each
  // by the current count, so b=7 and a=9 become a=0 and b=1.
  clear();
  for (const auto& name : names) put(static_cast<uint32_t>(byIndex_.size()), name);
}

void RefMap::clear() {
  lastValid_ = false;
  byName_.clear();
  byIndex_.clear();
}

cJSON* RefMap::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (const auto& [index, name] : byIndex_) {
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(index));
    cJSON_AddItemToArray(pair, cJSON_CreateString(name.c_str()));
    cJSON_AddItemToArray(array, pair);
  }
  return array;
}

void RefMap::fromJSON(const cJSON* array) {
  clear();
  if (!cJSON_IsArray(array)) return;
  for (const cJSON* element = array->child; element != nullptr; element = element->next) {
    if (!cJSON_IsArray(element)) continue;
    const cJSON* first = element->child;
    const cJSON* second = first != nullptr ? first->next : nullptr;
    // An element with fewer than two items leaves second null, which cJSON_IsString reports as
    // false.
    if (!cJSON_IsString(second) || !cJSON_IsNumber(first)) continue;
    const double number = first->valuedouble;
    // A fraction or a value outside 32 bits would alias another index.
    if (!(number >= 0 && number <= 4294967295.0) || std::floor(number) != number) continue;
    put(static_cast<uint32_t>(number), second->valuestring);
  }
}

void RefMap::print(const std::string& separator, std::ostream& out) const {
  // Saved for the caller's stream: std::dec below resets the base but leaves uppercase set.
  const std::ios_base::fmtflags flags = out.flags();
  for (const auto& [index, name] : byIndex_) {
    out << std::hex << std::uppercase << index << std::dec << '=' << name << separator;
  }
  out << '\n';
  out.flags(flags);
}

void RefMap::put(uint32_t index, const std::string& name) {
  lastValid_ = false;
  // Keep the two directions in step: drop the pairs this one displaces.
  auto byName = byName_.find(name);
  // With a=0 and b=1, put(1, "a") erases index 0 here and the name b below, leaving the single
  // pair a=1.
  if (byName != byName_.end()) byIndex_.erase(byName->second);
  auto byIndex = byIndex_.find(index);
  if (byIndex != byIndex_.end()) byName_.erase(byIndex->second);
  byName_[name] = index;
  byIndex_[index] = name;
}

}  // namespace TlkDB
