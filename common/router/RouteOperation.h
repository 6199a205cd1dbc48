#pragma once
// One routing request or result as it travels in the bus "route" object:
// destinations (or a range of them), the levels it applies to, the sources
// per destination and level, protect entries, the machine-control flag and
// the user who asked.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"
#include "common/router/LevelMask.h"
#include "common/router/ProtectStatus.h"

class AbstractOperation : public AbstractJSONBackedData {
 public:
  ~AbstractOperation() override = default;

  void setUserID(int32_t id) {
    userID = id;
    hasUserID = true;
  }

  int32_t userID = 0;
  std::string sessionID;
  bool hasUserID = false;
};

// The sources of each destination, one per level in ascending level order
// (or one source for every level of the operation): [[destination, [source, ...]], ...].
class RouteOperationStatus : public AbstractJSONBackedData {
 public:
  struct Entry {
    int32_t destination = 0;
    std::vector<int32_t> sources;
    bool operator==(const Entry& o) const {
      return destination == o.destination && sources == o.sources;
    }
  };

  RouteOperationStatus() = default;
  RouteOperationStatus(int32_t destination, int32_t source);
  ~RouteOperationStatus() override = default;

  // An element with no source is skipped. An element that is not
  // [whole non-negative destination, [whole sources]] refuses the whole array
  // (-1, no change). 0 when at least one entry was added.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  bool empty() const { return entries.empty(); }

  std::vector<Entry> entries;
};

class RouteOperation : public AbstractOperation {
 public:
  // One crosspoint of an operation: a destination, its levels and a source.
  struct CrosspointStatus {
    int32_t destination;
    LevelMask levels;
    int32_t source;
  };
  // One protect of an operation: a destination, its levels and the item.
  struct CrosspointProtect {
    int32_t destination;
    LevelMask levels;
    ProtectStatusItem item;
  };

  RouteOperation() = default;
  RouteOperation(const RouteOperation&) = default;
  RouteOperation& operator=(const RouteOperation&) = default;
  // An empty operation over levels 0 to levelCount - 1, for the caller to
  // add its destinations (or range) and entries to. Throws
  // std::invalid_argument for a count of 0 or above LevelMask::kMaxLevels,
  // as an empty mask would read as every level.
  explicit RouteOperation(uint32_t levelCount);
  RouteOperation(int32_t destination, const LevelMask& levels);
  // Levels and sources paired in order; a length mismatch is logged.
  RouteOperation(int32_t destination, const std::vector<uint32_t>& levels,
                 const std::vector<int32_t>& sources);
  RouteOperation(int32_t destination, const LevelMask& levels, int32_t source, bool machineControl);
  // A take on behalf of a user (machine control off).
  RouteOperation(int32_t destination, const LevelMask& levels, int32_t source, int32_t userID);
  // Throws std::runtime_error "destination < 0" for a negative destination.
  RouteOperation(int32_t destination, const LevelMask& levels, const ProtectStatusItem& item);
  ~RouteOperation() override = default;

  // Reads an operation object; "level" is required. Returns -1 when "level"
  // is missing, when a member has the wrong type or a number out of range,
  // or when "status" or "protect" hold no readable entry. "sessionID" is not
  // read.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  // One operation per element of a JSON array. Throws std::runtime_error
  // "RouteOperation load error" when `json` is not an array or an element
  // does not load.
  static std::vector<RouteOperation> listFromJSON(const cJSON* json);

  std::vector<CrosspointStatus> expandSources() const;
  std::vector<CrosspointProtect> expandProtects() const;

  void setDestRange(int32_t first, int32_t last) {
    hasDestRange = true;
    destRangeFirst = first;
    destRangeLast = last;
  }

  int32_t kind = 0;  // set by the route controller for its own requests; only copied here
  std::vector<int32_t> destinations;
  bool machineControl = false;
  LevelMask levels;
  RouteOperationStatus status;
  ProtectStatusArray protects;
  bool blocked = false;  // set by the route controller; only copied here
  bool hasDestRange = false;
  int32_t destRangeFirst = 0;
  int32_t destRangeLast = 0;
};
