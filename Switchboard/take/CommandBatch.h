#pragma once
// One take or salvo request in flight: its take commands and the one
// tie-line parameter set they send. Built on the message thread, then owned
// by the worker that sends it, matches the answers and replies.
#include <cjson/cJSON.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Switchboard/take/TakeCommand.h"

class ITolkInternalMessageSender;

class CommandBatch {
 public:
  // The routes the batch completes are written to `store`, which outlives it.
  CommandBatch(RouteStatus& store, std::string requestID, std::string path, uint32_t userID, int32_t source,
               std::string sessionID = "");
  // A re-assert of the route status (the Settler's): it answers nobody.
  static std::unique_ptr<CommandBatch> reassert(RouteStatus& store);
  bool reasserting() const { return reasserting_; }

  void add(std::unique_ptr<TakeCommand> command) { commands_.push_back(std::move(command)); }
  // Builds every command's parameters; false when there is nothing to send.
  bool buildParamLists(const SwitchboardDB& database);
  bool hasParams() const { return hasParams_; }
  // {"<destination>.<level>": "<source>", ...} of every level built.
  cJSON* paramJSON() const;
  size_t paramCount() const;
  // True when both send a parameter of the same "<destination>.<level>".
  bool sharesParamWith(const CommandBatch& other) const;
  bool sendsParam(const std::string& name) const { return paramNames_.count(name) != 0; }
  const std::set<std::string>& paramNames() const { return paramNames_; }

  // Matches an answer and announces what it routed: one CMDNOT "route"
  // "take" per user id through `sender`, listing every operation the answer
  // completed for that user (a salvo of a thousand crosspoints is one
  // announcement, not one per destination, each send costing the bus
  // client's pause). The routes it writes form one change batch of the
  // store, so their tallies go out together, before the announcements.
  // The outcome of every level an answer completes goes to `cells` when
  // given. Returns the number of parameters still unanswered.
  int handleResponse(const DeviceAnswer& answer, ITolkInternalMessageSender& sender, UnsettledCells* cells = nullptr);
  // The (destination, level) of every parameter not answered yet, and of
  // every parameter.
  std::vector<UnsettledCells::Cell> pendingCells() const;
  std::vector<UnsettledCells::Cell> cells() const;
  bool hasFailed() const;
  cJSON* failedOperationsJSON() const;
  cJSON* pendingOperationsJSON() const;

  const std::string& requestID() const { return requestID_; }
  const std::string& path() const { return path_; }
  uint32_t userID() const { return userID_; }
  int32_t source() const { return source_; }
  const std::string& sessionID() const { return sessionID_; }
  std::chrono::system_clock::time_point startTime() const { return startTime_; }
  const std::vector<std::unique_ptr<TakeCommand>>& commands() const { return commands_; }

 private:
  RouteStatus& store_;
  std::string requestID_;
  std::string path_;
  uint32_t userID_;
  int32_t source_;
  std::string sessionID_;
  std::chrono::system_clock::time_point startTime_;
  std::vector<std::unique_ptr<TakeCommand>> commands_;
  bool hasParams_ = false;
  bool reasserting_ = false;
  std::set<std::string> paramNames_;  // fixed once built
};
