/*
 * Turns one destination of a take into tie-line parameters and tracks which of them have been
 * answered. buildParams must run first: it fills the level entries that matching, counting and the
 * JSON methods work on. Answers then close entries one by one, and those closed with 200 are
 * written to the route status. Nothing here locks, so the owning command has to serialise the
 * calls.
 */
#include "Switchboard/take/SingleTakeOperation.h"

#include <algorithm>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/RouteStatus.h"

SingleTakeOperation::SingleTakeOperation(int32_t destination, std::vector<int32_t> sources, const LevelMask& levels,
                                         uint32_t userID)
    : destination_(destination), sources_(std::move(sources)), mask_(levels), userID_(userID) {}

// Derives the strings that answers are later compared with: destination 5, level 2 and source 17
// give the name "5.2" and the value "17".
void SingleTakeOperation::addLevel(uint32_t level, int32_t source) {
  SingleTakeOperationLevel entry;
  entry.destination = destination_;
  entry.source = source;
  entry.level = level;
  entry.name = std::to_string(destination_) + "." + std::to_string(level);
  entry.value = std::to_string(source);
  levels_.push_back(std::move(entry));
}

size_t SingleTakeOperation::buildParams(const SwitchboardDB& database) {
  // A second pass would append every level again, and would start from the mask already narrowed
  // by the first.
  if (built_) return levels_.size();
  built_ = true;
  const db::LogicalIO* destination = database.findDestination(destination_);
  if (destination == nullptr) {
    // An unknown destination ends with an empty mask and counts as complete, so it never holds its
    // command open waiting for an answer.
    mask_ = LevelMask();
    complete_ = true;
    return 0;
  }
  LevelMask built;
  const std::vector<uint32_t> wanted = mask_.toLevelList();
  if (sources_.size() == 1) {
    const int32_t source = sources_.front();
    const db::LogicalIO* row = database.findSource(source);
    if (row != nullptr) {
      for (uint32_t level : wanted) {
        if (level >= db::kMaxLevels || !destination->levels.test(level) || !row->levels.test(level)) continue;
        addLevel(level, source);
        built.set(level);
      }
    }
  } else {
    // Sources pair with levels by position in the mask, not by level number. With levels 0, 2 and
    // 3 and sources 10 and 11, level 0 gets 10, level 2 gets 11 and level 3 is left out. No
    // sources at all gives a count of 0 and builds nothing.
    const size_t count = std::min(wanted.size(), sources_.size());
    for (size_t i = 0; i < count; ++i) {
      if (database.findSource(sources_[i]) == nullptr) continue;
      addLevel(wanted[i], sources_[i]);
      built.set(wanted[i]);
    }
  }
  // The mask shrinks to what was really built, so that JSON for the whole mask never names a level
  // that was not sent.
  mask_ = built;
  if (levels_.empty()) complete_ = true;
  return levels_.size();
}

std::vector<uint32_t> SingleTakeOperation::onLevelsComplete(const DeviceAnswer& answer, RouteStatus& store) {
  std::vector<uint32_t> completed;
  if (answer.device() != DeviceAnswer::kTieline) return completed;
  for (SingleTakeOperationLevel& level : levels_) {
    // Both name and value must match, so an answer for the same crosspoint with another source
    // leaves the level open. A level already complete is skipped and keeps its first status.
    if (level.complete || !answer.carries(level.name, level.value)) continue;
    level.complete = true;
    level.status = answer.status();
    completed.push_back(level.level);
    // A refused route is not routed: only an answer of 200 reaches the store
    // (and through it the tallies).
    if (level.status == 200) store.setSource(destination_, LevelMask{level.level}, level.source);
  }
  if (countIncomplete() == 0) complete_ = true;
  return completed;
}

// The caller owns the returned object. Destination 5 with the single source 12 on levels 0 and 1
// gives {"level":[0,1],"status":[[5,[12]]]}. With several sources, the list holds the source built
// for each listed level, in the same order.
cJSON* SingleTakeOperation::toJSON(const std::vector<uint32_t>& levels) const {
  const bool whole = levels.empty() || std::find(levels.begin(), levels.end(), kWholeMask) != levels.end();
  std::vector<uint32_t> listed = whole ? mask_.toLevelList() : levels;
  cJSON* object = cJSON_CreateObject();
  cJSON* levelList = cJSON_AddArrayToObject(object, "level");
  for (uint32_t level : listed) cJSON_AddItemToArray(levelList, cJSON_CreateNumber(level));
  cJSON* sources = cJSON_CreateArray();
  if (sources_.size() == 1) {
    cJSON_AddItemToArray(sources, cJSON_CreateNumber(sources_.front()));
  } else {
    for (uint32_t level : listed) {
      for (const SingleTakeOperationLevel& built : levels_) {
        if (built.level == level) cJSON_AddItemToArray(sources, cJSON_CreateNumber(built.source));
      }
    }
  }
  cJSON* entry = cJSON_CreateArray();
  cJSON_AddItemToArray(entry, cJSON_CreateNumber(destination_));
  cJSON_AddItemToArray(entry, sources);
  cJSON* status = cJSON_AddArrayToObject(object, "status");
  cJSON_AddItemToArray(status, entry);
  return object;
}

// Call this only while a level is open: an empty list means the whole mask to toJSON, so with
// nothing pending every built level would be reported. The same holds for failedLevelsJSON when
// nothing has failed.
cJSON* SingleTakeOperation::pendingLevelsJSON() const {
  std::vector<uint32_t> pending;
  for (const SingleTakeOperationLevel& level : levels_) {
    if (!level.complete) pending.push_back(level.level);
  }
  return toJSON(pending);
}

cJSON* SingleTakeOperation::failedLevelsJSON() const {
  std::vector<uint32_t> failed;
  for (const SingleTakeOperationLevel& level : levels_) {
    if (level.complete && level.status != 200) failed.push_back(level.level);
  }
  return toJSON(failed);
}

int SingleTakeOperation::countIncomplete() const {
  int open = 0;
  for (const SingleTakeOperationLevel& level : levels_) open += level.complete ? 0 : 1;
  return open;
}

bool SingleTakeOperation::hasFailed() const {
  return std::any_of(levels_.begin(), levels_.end(),
                     [](const SingleTakeOperationLevel& level) { return level.complete && level.status != 200; });
}
