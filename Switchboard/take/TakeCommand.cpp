/*
 * Expands one route operation into single-destination operations and hands each device answer to
 * all of them. The calls go in order: prepare creates the operations, buildParams gives them their
 * levels, and handleResponse closes those levels. The mutex covers everything after prepare, so
 * progress can be queried while answers are being matched.
 */
#include "Switchboard/take/TakeCommand.h"

#include "platform/Log.h"

using zorvix::zlog;

TakeCommand::TakeCommand(RouteStatus& store, RouteOperation operation, uint32_t userID)
    : store_(store), operation_(std::move(operation)), userID_(userID) {}

// Appends without clearing, so it is meant to run once, before the command is shared, as it takes
// no lock. If 5 leads 7 and 9, an entry taking source 12 to 5 yields operations for 5, 7 and 9,
// all with source 12. Followers of 7 or 9 are not looked up.
bool TakeCommand::prepare(const FollowMap& follows) {
  const uint32_t user = operation_.hasUserID ? static_cast<uint32_t>(operation_.userID) : userID_;
  for (const RouteOperationStatus::Entry& entry : operation_.status.entries) {
    operations_.emplace_back(entry.destination, entry.sources, operation_.levels, user);
    const auto followers = follows.find(entry.destination);
    if (followers == follows.end()) continue;
    for (int follower : followers->second) operations_.emplace_back(follower, entry.sources, operation_.levels, user);
  }
  return true;
}

size_t TakeCommand::buildParams(const SwitchboardDB& database) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t built = 0;
  for (SingleTakeOperation& operation : operations_) built += operation.buildParams(database);
  return built;
}

int TakeCommand::handleResponse(const DeviceAnswer& answer, Announcements& announcements, UnsettledCells* cells,
                                bool reasserting) {
  std::lock_guard<std::mutex> lock(mutex_);
  int open = 0;
  // Every operation sees the answer, even after a match, because one answer may carry levels of
  // several destinations.
  for (SingleTakeOperation& operation : operations_) {
    if (!operation.isComplete()) {
      const std::vector<uint32_t> completed = operation.onLevelsComplete(answer, store_);
      if (cells != nullptr) {
        // Refusals are reported here as well: any answer settles what is known about the
        // crosspoint, while only a 200 is announced below.
        for (uint32_t level : completed) cells->answered({operation.destination(), level}, answer.status(), reasserting);
      }
      if (!completed.empty() && answer.status() == 200) {
        // The map entry is made only when there is something to announce, so no user is left with
        // a null array. The arrays stay with the caller.
        cJSON*& list = announcements[operation.userID()];
        if (list == nullptr) list = cJSON_CreateArray();
        cJSON_AddItemToArray(list, operation.toJSON(completed));
      }
    }
    open += operation.countIncomplete();
  }
  if (open == 0) zlog(LOG_DEBUG, "All Physical Responses Received.");
  return open;
}

// Adds to the caller's list without clearing it, so the cells of several commands can be gathered
// in one vector.
void TakeCommand::pendingCells(std::vector<UnsettledCells::Cell>& cells) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SingleTakeOperation& operation : operations_) {
    for (const SingleTakeOperationLevel& level : operation.levels()) {
      if (!level.complete) cells.emplace_back(level.destination, level.level);
    }
  }
}

void TakeCommand::failedJSON(cJSON* array) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SingleTakeOperation& operation : operations_) {
    // The test is needed, not just a shortcut: for an operation with no failed level,
    // failedLevelsJSON would describe its whole mask. pendingJSON guards its call for the same
    // reason.
    if (operation.hasFailed()) cJSON_AddItemToArray(array, operation.failedLevelsJSON());
  }
}

void TakeCommand::pendingJSON(cJSON* array) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SingleTakeOperation& operation : operations_) {
    if (operation.countIncomplete() > 0) cJSON_AddItemToArray(array, operation.pendingLevelsJSON());
  }
}

bool TakeCommand::hasFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SingleTakeOperation& operation : operations_) {
    if (operation.hasFailed()) return true;
  }
  return false;
}
