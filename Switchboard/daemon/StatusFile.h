#pragma once
// The route status file: {"stat": [route operation, ...]}, as print mode (-s)
// writes it and load mode (-l) reads it back into the route status store.
// "status" entries carry one source for all of an operation's levels or one
// per level (ascending), -1 for none; "protect" entries one item for all
// levels or one per level, 0 or [state, userID].
//
// Loading checks the whole file before the first write: a file that does not
// parse, names a destination, level, source or protect the store cannot
// hold, changes nothing and fails with its reason.
#include <cjson/cJSON.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/RouteStatus.h"
#include "common/router/RouteOperation.h"

namespace statusfile {

// The levels print mode reports.
constexpr uint32_t kPrintedLevels = 64;

// The failure of a status file, with its message ("stat array not found").
class StatusFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a status file's text and checks every operation against the store;
// throws StatusFileError: "Error parsing status object", "stat array not
// found", "stat object is not Array type", "RouteOperation load error", or
// the entry the store cannot hold.
std::vector<RouteOperation> parse(const std::string& text, const RouteStatus& store);

// Writes checked operations: each status crosspoint with setSource, each
// protect, level by level, with the owner-checked protect (refused ones are
// dropped, as the file cannot override a protect held by another user).
void apply(const std::vector<RouteOperation>& operations, RouteStatus& store);

// parse() then apply() of the file at `path` (read as lines joined without
// newlines); throws StatusFileError, also for a file that cannot be read.
void load(const std::string& path, RouteStatus& store);

// {"stat": [one operation over levels 0-63 with the status and protect
// entries of every destination the database defines]}.
CJSONPtr report(const SwitchboardDB& database, const RouteStatus& store);

}  // namespace statusfile
