#pragma once
// One destination of a take: its sources, its levels and, once built, one
// tie-line parameter per level ("<destination>.<level>" = "<source>"). As the
// tie-line service answers, each answered level is completed; a level
// answered 200 is written to the route status store (its batch announces it).
//
// Built and prepared on the bus client's message thread; after that only the
// worker serving its batch touches it (under its take command's mutex).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Switchboard/take/DeviceAnswer.h"
#include "common/router/LevelMask.h"

class RouteStatus;
class SwitchboardDB;

struct SingleTakeOperationLevel {
  int32_t destination = 0;
  int32_t source = 0;
  uint32_t level = 0;
  std::string name;   // "<destination>.<level>"
  std::string value;  // "<source>"
  int status = 200;   // the status of the answer that completed it
  bool complete = false;
};

class SingleTakeOperation {
 public:
  // A level list holding this stands for the operation's whole mask.
  static constexpr uint32_t kWholeMask = 511;

  SingleTakeOperation(int32_t destination, std::vector<int32_t> sources, const LevelMask& levels, uint32_t userID);

  // Builds the levels once (later calls keep them): the destination must be
  // a logical destination; one source must be a logical source and is taken
  // on the mask's levels where both have a port; several sources go one per
  // level in mask order, a level whose source is no logical source skipped.
  // The mask becomes the levels built. Returns the number of levels.
  size_t buildParams(const SwitchboardDB& database);

  // Completes every open level the answer carries, with the answer's status;
  // levels completed with 200 are written to `store`. Returns the levels
  // completed.
  std::vector<uint32_t> onLevelsComplete(const DeviceAnswer& answer, RouteStatus& store);

  // {"level": levels, "status": [[destination, sources]]}; an empty list or
  // one holding kWholeMask stands for the whole mask.
  cJSON* toJSON(const std::vector<uint32_t>& levels) const;
  cJSON* pendingLevelsJSON() const;
  cJSON* failedLevelsJSON() const;
  int countIncomplete() const;
  bool hasFailed() const;
  bool isComplete() const { return complete_; }

  int32_t destination() const { return destination_; }
  uint32_t userID() const { return userID_; }
  const std::vector<SingleTakeOperationLevel>& levels() const { return levels_; }

 private:
  void addLevel(uint32_t level, int32_t source);

  int32_t destination_;
  std::vector<int32_t> sources_;
  LevelMask mask_;
  uint32_t userID_;
  bool built_ = false;
  bool complete_ = false;
  std::vector<SingleTakeOperationLevel> levels_;
};
