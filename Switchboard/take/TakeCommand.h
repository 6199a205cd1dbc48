#pragma once
// One route operation of a take or salvo: a single-take operation per
// destination of its status list, and one more per follower of each leader
// destination, with the same sources and levels.
#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Switchboard/take/SingleTakeOperation.h"
#include "Switchboard/take/UnsettledCells.h"
#include "common/router/RouteOperation.h"

class TakeCommand {
 public:
  // Leader destination -> its followers.
  using FollowMap = std::map<int, std::set<int>>;
  // User id -> the JSON array of operations completed for that user.
  using Announcements = std::map<uint32_t, cJSON*>;

  TakeCommand(RouteStatus& store, RouteOperation operation, uint32_t userID);
  virtual ~TakeCommand() = default;
  TakeCommand(const TakeCommand&) = delete;
  TakeCommand& operator=(const TakeCommand&) = delete;

  // Makes the single-take operations (followers in ascending order after
  // their leader). Their user id is the operation's, else the request's.
  virtual bool prepare(const FollowMap& follows);
  virtual const char* name() const { return "take"; }

  // buildParams of every operation; the number of levels built.
  size_t buildParams(const SwitchboardDB& database);
  // Matches an answer against the open operations; the levels still open.
  // The levels it completes with 200 are added to `announcements` (each
  // operation's JSON for those levels, under its user id); the outcome of
  // every level it completes goes to `cells` (of a re-assert when
  // `reasserting`) when given.
  int handleResponse(const DeviceAnswer& answer, Announcements& announcements, UnsettledCells* cells = nullptr,
                     bool reasserting = false);
  // The (destination, level) of every level not answered yet.
  void pendingCells(std::vector<UnsettledCells::Cell>& cells) const;
  // Appends the failed (pending) levels' JSON of each operation that has some.
  void failedJSON(cJSON* array) const;
  void pendingJSON(cJSON* array) const;
  bool hasFailed() const;

  const RouteOperation& operation() const { return operation_; }
  const std::vector<SingleTakeOperation>& operations() const { return operations_; }

 private:
  RouteStatus& store_;
  RouteOperation operation_;
  uint32_t userID_;
  std::vector<SingleTakeOperation> operations_;
  mutable std::mutex mutex_;
};
