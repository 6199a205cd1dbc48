/*
 * Builds route operations from arguments or bus JSON, writes them back, and expands them into
 * single crosspoints and protects. The level mask is shared by every status and protect entry of
 * an operation, and the entries hold only values, so neither can be read without the mask. The
 * expand methods pair the two through one template. Loading appends to destinations, levels and
 * status entries, so a fresh operation is used for each JSON element.
 */
#include "common/router/RouteOperation.h"

#include <stdexcept>
#include <string>

#include "common/router/JsonReaders.h"
#include "platform/Log.h"

// ---- RouteOperationStatus ------------------------------------------------

RouteOperationStatus::RouteOperationStatus(int32_t destination, int32_t source) {
  // A single source applies to the whole level mask when the operation is expanded.
  entries.push_back(Entry{destination, {source}});
}

int RouteOperationStatus::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsArray(json)) return -1;
  // Entries collect here first, so a bad element late in the array leaves `entries` untouched.
  std::vector<Entry> loaded;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, json) {
    Entry entry;
    const cJSON* list = cJSON_GetArrayItem(element, 1);
    if (!cJSON_IsArray(element) || cJSON_GetArraySize(element) != 2 ||
        !routerjson::readInt32(cJSON_GetArrayItem(element, 0), entry.destination) ||
        entry.destination < 0 || !cJSON_IsArray(list)) {
      return -1;
    }
    const cJSON* sourceItem = nullptr;
    cJSON_ArrayForEach(sourceItem, list) {
      int32_t source = 0;
      if (!routerjson::readInt32(sourceItem, source)) return -1;
      entry.sources.push_back(source);
    }
    if (!entry.sources.empty()) loaded.push_back(std::move(entry));
  }
  if (loaded.empty()) return -1;
  // Entries are appended, and a destination listed twice keeps both entries in order, unlike
  // protects, where the later list replaces the earlier.
  for (auto& entry : loaded) entries.push_back(std::move(entry));
  return 0;
}

cJSON* RouteOperationStatus::toJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (const auto& entry : entries) {
    cJSON* element = cJSON_CreateArray();
    cJSON_AddItemToArray(element, cJSON_CreateNumber(entry.destination));
    cJSON* sources = cJSON_CreateArray();
    for (int32_t source : entry.sources) cJSON_AddItemToArray(sources, cJSON_CreateNumber(source));
    cJSON_AddItemToArray(element, sources);
    cJSON_AddItemToArray(array, element);
  }
  return array;
}

// ---- RouteOperation ------------------------------------------------------

RouteOperation::RouteOperation(uint32_t levelCount) {
  // Checked before the loop because `set` ignores levels at or above the bound and would quietly
  // give a smaller mask. A count of 3 sets levels 0, 1 and 2.
  if (levelCount == 0 || levelCount > LevelMask::kMaxLevels) {
    throw std::invalid_argument("RouteOperation level count out of range: " + std::to_string(levelCount));
  }
  for (uint32_t level = 0; level < levelCount; ++level) levels.set(level);
}

RouteOperation::RouteOperation(int32_t destination, const LevelMask& levels)
    : destinations{destination}, levels(levels) {}

RouteOperation::RouteOperation(int32_t destination, const std::vector<uint32_t>& levelList,
                               const std::vector<int32_t>& sources)
    : destinations{destination}, levels(levelList) {
  // A mismatch is kept, and expandSources settles it: three levels with two sources leave the
  // highest level without a crosspoint, while one source covers all three.
  if (levelList.size() != sources.size()) {
    zorvix::zlog(LOG_WARNING, "RouteOperation parameter mismatch, num levels=%zu, num sources=%zu\n",
                 levelList.size(), sources.size());
  }
  status.entries.push_back(RouteOperationStatus::Entry{destination, sources});
}

RouteOperation::RouteOperation(int32_t destination, const LevelMask& levels, int32_t source,
                               bool machineControl)
    : destinations{destination},
      machineControl(machineControl),
      levels(levels),
      status(destination, source) {}

// The type of the fourth argument picks the constructor: a bool is machineControl, an int32_t is a
// user. The literal `false` below therefore matters, as 0 would select this same constructor
// again.
RouteOperation::RouteOperation(int32_t destination, const LevelMask& levels, int32_t source,
                               int32_t user)
    : RouteOperation(destination, levels, source, false) {
  setUserID(user);
}

RouteOperation::RouteOperation(int32_t destination, const LevelMask& levels,
                               const ProtectStatusItem& item)
    : levels(levels) {
  if (destination < 0) throw std::runtime_error("destination < 0");
  destinations.push_back(destination);
  protects.add(destination, {item});
}

// Failures come in two kinds. A bad destination, level or user stops at once, while a bad status
// or protect list only sets the result and reading goes on. After -1 the operation may be partly
// filled, so callers should discard it, as listFromJSON does.
int RouteOperation::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  int result = 0;

  const cJSON* destinationList = cJSON_GetObjectItemCaseSensitive(json, "destination");
  if (destinationList) {
    if (!cJSON_IsArray(destinationList)) return -1;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, destinationList) {
      int32_t destination = 0;
      if (!routerjson::readInt32(element, destination) || destination < 0) return -1;
      destinations.push_back(destination);
    }
  }

  // A range that does not read as 0 <= first <= last is ignored, not refused.
  const cJSON* range = cJSON_GetObjectItemCaseSensitive(json, "destRange");
  int32_t first = 0;
  int32_t last = 0;
  if (cJSON_IsArray(range) && cJSON_GetArraySize(range) == 2 &&
      routerjson::readInt32(cJSON_GetArrayItem(range, 0), first) &&
      routerjson::readInt32(cJSON_GetArrayItem(range, 1), last) && first >= 0 && last >= first) {
    // Destinations read above are kept next to the range; toJSON writes the range in preference to
    // the list.
    setDestRange(first, last);
  }

  const cJSON* levelList = cJSON_GetObjectItemCaseSensitive(json, "level");
  // The member must be present, but an empty array is accepted and adds no bits, so on a fresh
  // operation the mask then means all levels.
  if (!levelList || !levels.addLevelsFromJSON(levelList)) return -1;

  // Only a JSON true sets the flag. A missing member, or a number such as 1, turns it off.
  machineControl = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "machineControl"));

  const cJSON* statusList = cJSON_GetObjectItemCaseSensitive(json, "status");
  if (statusList && status.loadFromJSON(statusList) != 0) result = -1;

  const cJSON* protectList = cJSON_GetObjectItemCaseSensitive(json, "protect");
  if (protectList && protects.loadFromJSON(protectList) != 0) result = -1;

  const cJSON* user = cJSON_GetObjectItemCaseSensitive(json, "userID");
  // hasUserID records that a user was given, so 0 is a usable id and an absent member leaves the
  // user unchanged.
  if (user) {
    int32_t id = 0;
    if (!routerjson::readInt32(user, id)) return -1;
    setUserID(id);
  }
  return result;
}

cJSON* RouteOperation::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  if (!levels.isAll()) cJSON_AddItemToObject(object, "level", levels.toJSON());
  // Status and protect entries carry their own destinations, so the separate list is written only
  // when both are empty. Destination 5 taking source 12 on level 0 becomes {"level": [0],
  // "status": [[5, [12]]]}.
  if (status.empty() && protects.empty()) {
    if (hasDestRange) {
      cJSON* range = cJSON_CreateArray();
      cJSON_AddItemToArray(range, cJSON_CreateNumber(destRangeFirst));
      cJSON_AddItemToArray(range, cJSON_CreateNumber(destRangeLast));
      cJSON_AddItemToObject(object, "destRange", range);
    } else if (!destinations.empty()) {
      cJSON* list = cJSON_CreateArray();
      for (int32_t destination : destinations) cJSON_AddItemToArray(list, cJSON_CreateNumber(destination));
      cJSON_AddItemToObject(object, "destination", list);
    }
  }
  if (machineControl) cJSON_AddTrueToObject(object, "machineControl");
  if (!status.empty()) cJSON_AddItemToObject(object, "status", status.toJSON());
  if (!protects.empty()) cJSON_AddItemToObject(object, "protect", protects.toJSON());
  if (hasUserID) cJSON_AddNumberToObject(object, "userID", userID);
  if (!sessionID.empty()) cJSON_AddStringToObject(object, "sessionID", sessionID.c_str());
  return object;
}

// All or nothing: one bad element throws and the operations read so far are dropped. An empty
// array gives an empty list.
std::vector<RouteOperation> RouteOperation::listFromJSON(const cJSON* json) {
  if (!cJSON_IsArray(json)) throw std::runtime_error("RouteOperation load error");
  std::vector<RouteOperation> operations;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, json) {
    RouteOperation operation;
    if (operation.loadFromJSON(element) != 0) throw std::runtime_error("RouteOperation load error");
    operations.push_back(std::move(operation));
  }
  return operations;
}

// Pairs the operation's levels, ascending, with per-level values: one value
// covers the whole mask, several go one per level up to the shorter list.
template <typename Value, typename Make>
static void expandPerLevel(int32_t destination, const LevelMask& mask, const std::vector<Value>& values,
                           Make make) {
  // This case comes first so the mask is passed on whole. An empty mask lists no levels, so an
  // operation for all levels would otherwise expand to nothing.
  if (values.size() == 1) {
    make(destination, mask, values.front());
    return;
  }
  if (values.empty()) return;
  const std::vector<uint32_t> levelList = mask.toLevelList();
  const size_t count = std::min(levelList.size(), values.size());
  // Levels 0, 2 and 5 with values 10 and 20 give 0 with 10 and 2 with 20; level 5 gets nothing.
  // The braces select the initializer-list constructor, which takes a level number. With
  // parentheses the number would be taken as a bit pattern, and 5 would mean levels 0 and 2.
  for (size_t i = 0; i < count; ++i) make(destination, LevelMask{levelList[i]}, values[i]);
}

// Destinations come from the status entries alone, so an operation holding just a destination list
// or a range expands to nothing.
std::vector<RouteOperation::CrosspointStatus> RouteOperation::expandSources() const {
  std::vector<CrosspointStatus> result;
  for (const auto& entry : status.entries) {
    expandPerLevel(entry.destination, levels, entry.sources,
                   [&](int32_t d, const LevelMask& m, int32_t s) { result.push_back({d, m, s}); });
  }
  return result;
}

// Results come in ascending destination order, since `entries` is a map. The level is found in the
// mask of each result; the item's own `level` field is copied as it stands.
std::vector<RouteOperation::CrosspointProtect> RouteOperation::expandProtects() const {
  std::vector<CrosspointProtect> result;
  for (const auto& entry : protects.entries) {
    expandPerLevel(entry.first, levels, entry.second,
                   [&](int32_t d, const LevelMask& m, const ProtectStatusItem& item) {
                     result.push_back({d, m, item});
                   });
  }
  return result;
}
