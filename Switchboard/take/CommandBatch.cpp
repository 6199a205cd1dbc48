/*
 * Carries one request from parameter building to its reply. A batch is filled with take commands,
 * buildParamLists turns them into named levels, and paramJSON gives the body of the single SET
 * that a worker sends. Each answer then goes through handleResponse, which updates the commands,
 * writes routes to the shared store and announces them. What is still open or has failed is read
 * back from the commands for the reply.
 */
#include "Switchboard/take/CommandBatch.h"

#include "Switchboard/server/CMDNOTMessage.h"
#include "Switchboard/status/RouteStatus.h"
#include "common/client/ITolkInternalClient.h"

CommandBatch::CommandBatch(RouteStatus& store, std::string requestID, std::string path, uint32_t userID,
                           int32_t source, std::string sessionID)
    : store_(store),
      requestID_(std::move(requestID)),
      path_(std::move(path)),
      userID_(userID),
      source_(source),
      sessionID_(std::move(sessionID)),
      startTime_(std::chrono::system_clock::now()) {}

std::unique_ptr<CommandBatch> CommandBatch::reassert(RouteStatus& store) {
  auto batch = std::make_unique<CommandBatch>(store, "", "route", 0, 0);
  batch->reasserting_ = true;
  return batch;
}

// Call this before the batch is queued: workers compare the name sets of queued batches under
// their own lock, and the batch has none. When nothing is built, the worker sends no SET and
// replies 204, or nothing for a re-assert.
bool CommandBatch::buildParamLists(const SwitchboardDB& database) {
  size_t built = 0;
  for (auto& command : commands_) built += command->buildParams(database);
  hasParams_ = built != 0;
  paramNames_.clear();
  for (const auto& command : commands_) {
    for (const SingleTakeOperation& operation : command->operations()) {
      for (const SingleTakeOperationLevel& level : operation.levels()) paramNames_.insert(level.name);
    }
  }
  return hasParams_;
}

bool CommandBatch::sharesParamWith(const CommandBatch& other) const {
  // Walks the smaller set and looks up in the larger: 3 names against 1000 cost 3 lookups.
  const std::set<std::string>& small = paramNames_.size() <= other.paramNames_.size() ? paramNames_ : other.paramNames_;
  const std::set<std::string>& large = &small == &paramNames_ ? other.paramNames_ : paramNames_;
  for (const std::string& name : small) {
    if (large.count(name) != 0) return true;
  }
  return false;
}

// The caller owns the returned tree and must hand it on or delete it.
cJSON* CommandBatch::paramJSON() const {
  cJSON* param = cJSON_CreateObject();
  for (const auto& command : commands_) {
    for (const SingleTakeOperation& operation : command->operations()) {
      for (const SingleTakeOperationLevel& level : operation.levels()) {
        cJSON_AddItemToObject(param, level.name.c_str(), cJSON_CreateString(level.value.c_str()));
      }
    }
  }
  return param;
}

// Counts levels, not distinct names: two commands that both build "5.0" give 2 here but one entry
// in paramNames_. The worker starts its open count from this.
size_t CommandBatch::paramCount() const {
  size_t count = 0;
  for (const auto& command : commands_) {
    for (const SingleTakeOperation& operation : command->operations()) count += operation.levels().size();
  }
  return count;
}

int CommandBatch::handleResponse(const DeviceAnswer& answer, ITolkInternalMessageSender& sender,
                                 UnsettledCells* cells) {
  int open = 0;
  TakeCommand::Announcements announcements;
  {
    // The inner scope closes the change batch before the first notice is sent; widening it would
    // reverse that order.
    RouteStatus::ChangeBatch batch(store_);
    for (auto& command : commands_) open += command->handleResponse(answer, announcements, cells, reasserting_);
  }
  for (const auto& [userID, list] : announcements) {
    CMDNOTMessage notice("route", "take", list, userID);
    sender.sendMessage(notice);
  }
  return open;
}

std::vector<UnsettledCells::Cell> CommandBatch::pendingCells() const {
  std::vector<UnsettledCells::Cell> cells;
  for (const auto& command : commands_) command->pendingCells(cells);
  return cells;
}

// Includes levels already answered, unlike pendingCells; the worker reports these as finished once
// the batch is served.
std::vector<UnsettledCells::Cell> CommandBatch::cells() const {
  std::vector<UnsettledCells::Cell> cells;
  for (const auto& command : commands_) {
    for (const SingleTakeOperation& operation : command->operations()) {
      for (const SingleTakeOperationLevel& level : operation.levels()) cells.emplace_back(level.destination, level.level);
    }
  }
  return cells;
}

bool CommandBatch::hasFailed() const {
  for (const auto& command : commands_) {
    if (command->hasFailed()) return true;
  }
  return false;
}

cJSON* CommandBatch::failedOperationsJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (const auto& command : commands_) command->failedJSON(array);
  return array;
}

cJSON* CommandBatch::pendingOperationsJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (const auto& command : commands_) command->pendingJSON(array);
  return array;
}
