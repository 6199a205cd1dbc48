#pragma once
// What is routed on an output port, seen through the logical tables: the
// logical destination that uses the port and the source the route status
// shows on it. Audio "passthrough" takes use it to follow the video routing.
#include <cstdint>

#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"

namespace zorvix::logical {

struct LastTake {
  int level = -1;
  DestId dest = 0;
  int32_t source = -1;
};

// The output reference's device port path names a port of the first
// destination using it; among that destination's parsable ports, the highest
// level with a route status wins. False when the port, the destination or any
// status is missing.
bool findLastTakeForPort(const LogicalLists& lists, const RouteTables& routes, const boards::SlotNameTable& slots,
                         const boards::PortAddress& output, LastTake& take);

}  // namespace zorvix::logical
