/*
 * Reads JSON takes into maps keyed by packed destination word and keeps the reported status, the
 * requested takes and the salvos. Requests and fired salvos reach pending_ through recordPending.
 * From there answerTakes removes those whose source was announced, answerRequest removes by
 * request id, and getRequestedTake hides the ones past the limit. applyElement parses for all of
 * them, so level pairing and range checks are the same. A salvo can be expanded only after
 * updateSalvos has stored it.
 */
#include "zorvixrouter/logical/RouteTables.h"

#include <iterator>
#include <vector>

#include "common/router/JsonReaders.h"
#include "platform/Log.h"

namespace zorvix::logical {

namespace {

// Iterating anything but an array would walk an object's members.
const cJSON* arrayOrNull(const cJSON* item) { return cJSON_IsArray(item) ? item : nullptr; }

// On failure the output keeps the caller's value; applyElement relies on this for the -1 that
// marks a level without a word.
bool readWordField(const cJSON* item, int64_t& out) {
  if (!routerjson::isWholeInRange(item, 0, kMaxWordField)) return false;
  out = static_cast<int64_t>(item->valuedouble);
  return true;
}

int32_t lookup(const RouteMap& table, int64_t level, int64_t dest) {
  if (!fitsRouteKey(level, dest)) return -1;
  auto it = table.find(routeKey(level, dest));
  return it == table.end() ? -1 : it->second;
}

// One {"level", "status"} element; the words stored.
int applyElement(const cJSON* element, RouteMap& table) {
  const cJSON* levelList = cJSON_GetObjectItemCaseSensitive(element, "level");
  const cJSON* statusList = cJSON_GetObjectItemCaseSensitive(element, "status");
  if (!cJSON_IsArray(levelList) || !cJSON_IsArray(statusList)) return 0;

  // A level that has no word keeps its position, so the sources of the
  // other levels still pair with the right level.
  std::vector<int64_t> levels;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, levelList) {
    int64_t level = -1;
    if (!readWordField(item, level)) zlog(LOG_WARNING, "route status: level outside 0..65535 skipped\n");
    levels.push_back(level);
  }

  int stored = 0;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, statusList) {
    if (!cJSON_IsArray(entry) || entry->child == nullptr) continue;
    int64_t dest = 0;
    if (!readWordField(entry->child, dest)) {
      zlog(LOG_WARNING, "route status: destination outside 0..65535 skipped\n");
      continue;
    }
    const cJSON* sources = entry->child->next;
    if (!cJSON_IsArray(sources)) continue;
    const size_t count = static_cast<size_t>(cJSON_GetArraySize(sources));
    // For levels [0, 1], the entry [12, [5, 6]] stores 5 under 0x0000C and 6 under 0x1000C, while
    // [12, [5]] stores 5 under both.
    if (count != 1 && count != levels.size()) continue;
    const cJSON* source = sources->child;
    for (size_t i = 0; i < levels.size(); ++i) {
      const cJSON* value = count == levels.size() ? source : sources->child;
      // The source moves on before the checks below, so a skipped level still uses up its own
      // source.
      if (count == levels.size()) source = source->next;
      int32_t src = 0;
      if (levels[i] < 0 || !routerjson::readInt32(value, src)) continue;
      // A repeated destination and level overwrites the earlier source, yet each write adds to the
      // count.
      table[routeKey(levels[i], dest)] = src;
      ++stored;
    }
  }
  return stored;
}

}  // namespace

// Merges into the table without clearing it, so words the array does not mention keep their
// source.
int RouteTables::applyRouteStatus(const cJSON* array, RouteMap& table) {
  if (!cJSON_IsArray(array)) return 0;
  int stored = 0;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) stored += applyElement(element, table);
  return stored;
}

int32_t RouteTables::getRouteStatus(int64_t level, int64_t dest) const { return lookup(routeStatus_, level, dest); }

int32_t RouteTables::getRequestedTake(int64_t level, int64_t dest, RouteClock::time_point now) const {
  if (!fitsRouteKey(level, dest)) return -1;
  const auto it = pending_.find(routeKey(level, dest));
  // A take aged exactly the limit still counts as pending. An expired one is hidden here but stays
  // in the map until replaced or removed.
  if (it == pending_.end() || now - it->second.since > pendingLimit_) return -1;
  return it->second.source;
}

void RouteTables::recordPending(const RouteMap& takes, const std::string& requestId, RouteClock::time_point now) {
  // A newer take on the same word replaces source, request id and start time, so an answer to the
  // older request no longer ends it.
  for (const auto& [word, source] : takes) pending_[word] = Pending{source, requestId, now};
}

int RouteTables::applyToRequestedTakes(const cJSON* array, const std::string& requestId, RouteClock::time_point now) {
  RouteMap takes;
  const int stored = applyRouteStatus(array, takes);
  recordPending(takes, requestId, now);
  return stored;
}

int RouteTables::answerTakes(const cJSON* array) {
  RouteMap made;
  const int stored = applyRouteStatus(array, made);
  for (const auto& [word, source] : made) {
    routeStatus_[word] = source;
    const auto it = pending_.find(word);
    // If 9 is pending and 5 is announced, the status becomes 5 and 9 stays pending; announcing 9
    // removes it.
    if (it != pending_.end() && it->second.source == source) pending_.erase(it);
  }
  return stored;
}

bool RouteTables::answerRequest(const std::string& requestId) {
  // Takes without a request id are stored with an empty one, so an empty argument would otherwise
  // drop all of them.
  if (requestId.empty()) return false;
  bool dropped = false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.requestId == requestId) {
      it = pending_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}

RouteMap RouteTables::requestedTakes() const {
  RouteMap sources;
  for (const auto& [word, take] : pending_) sources[word] = take.source;
  return sources;
}

void RouteTables::updateSalvos(const cJSON* logicalSalvos) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(logicalSalvos, "logicalSalvo");
  // A message without the array keeps the current salvos; an empty array clears them.
  if (!cJSON_IsArray(list)) return;
  salvos_.clear();
  salvoNames_.clear();
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, list) {
    int32_t id = 0;
    if (!routerjson::readInt32(cJSON_GetObjectItemCaseSensitive(element, "id"), id)) continue;
    const cJSON* op = cJSON_GetObjectItemCaseSensitive(element, "op");
    if (!cJSON_IsObject(op) || !cJSON_HasObjectItem(op, "take")) continue;
    // Indexing creates the salvo even if no take in it can be stored. A repeated id adds its takes
    // to those already there.
    applyRouteStatus(cJSON_GetObjectItemCaseSensitive(op, "take"), salvos_[id]);
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(element, "name");
    if (cJSON_IsString(name)) salvoNames_[id] = name->valuestring;
  }
}

void RouteTables::recordSalvoTakes(const cJSON* array, const std::string& requestId, RouteClock::time_point now) {
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, arrayOrNull(array)) {
    const cJSON* ids = cJSON_GetObjectItemCaseSensitive(element, "salvo");
    if (!cJSON_IsArray(ids)) continue;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, ids) {
      int32_t id = 0;
      if (!routerjson::readInt32(item, id)) continue;
      auto salvo = salvos_.find(id);
      if (salvo == salvos_.end()) continue;
      // Salvos are recorded in the order listed, so where two set the same word the later one's
      // source is pending.
      recordPending(salvo->second, requestId, now);
    }
  }
}

}  // namespace zorvix::logical
