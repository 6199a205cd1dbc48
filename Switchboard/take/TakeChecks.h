#pragma once
// The checks a take request passes on the message thread before anything is
// sent, and the machine-control widening. Free of the bus, so that tests and
// the fuzz target drive them directly.
//
// A request is refused whole: 400 for an element that does not read as a
// route operation (or a user id the store cannot hold), 496 for a
// destination or source outside the store, 490 when a protect or lock blocks
// any of its operations (after widening).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bus/StatusCodes.h"
#include "common/router/RouteOperation.h"

class RouteStatus;
class SwitchboardDB;

struct TakeCheck {
  // STATUS_OK when the operations may be taken, else the refusal's code.
  int status = STATUS_OK;
  // The operations to take, machine-control pairs before their operation;
  // on a 490 the same list, the blocked ones carrying their blocking entries.
  std::vector<RouteOperation> operations;
};

// Reads and checks the value of a CMD "route" "take" for `userID`.
TakeCheck checkTake(const cJSON* value, uint32_t userID, const std::string& sessionID, const RouteStatus& store,
                    const SwitchboardDB& database);

// Appends the operation's machine-control pairs (parking, forward and
// reverse routes on its machine-control levels) as one operation, and
// removes those levels from `operation`.
void expandMachineControl(RouteOperation& operation, std::vector<RouteOperation>& list, const RouteStatus& store,
                          const SwitchboardDB& database);

// Every source of the operation fits the store.
bool sourcesFit(const RouteOperation& operation, const RouteStatus& store);

// A CMD "route" "take" operation: kind 1.
constexpr int32_t kTakeKind = 1;
