// "db" list replies and route status arrays come from the route controller
// over the bus. Whatever they hold, the rebuilds must keep the port indexes
// consistent with the per-level ports, and no route word may be formed from
// a level or destination that does not fit it.
//
// Input: one JSON object used as a "db" body for both rebuilds, whose
// "status" member is a route status array, "logicalSalvos" a salvo object,
// "salvo" a salvo take list, and whose "hash" member is read as table hashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "zorvixrouter/logical/DbFields.h"
#include "zorvixrouter/logical/LastTake.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"

using namespace zorvix;
using namespace zorvix::logical;

namespace {

const boards::SlotNameTable& slots() {
  static const boards::SlotNameTable table = [] {
    boards::SlotNameTable t;
    for (int n = 1; n <= 4; ++n) t.setSlot(n, "slot" + std::to_string(n));
    t.setSlot(5, "flex");
    return t;
  }();
  return table;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CJSONPtr body = parseCJSONPtr(std::string(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  LogicalLists lists(slots(), "zorvixDevice_0011aabbccdd");
  RouteTables routes;
  lists.updateLogicalSources(body.get());
  lists.updateLogicalDests(body.get());
  routes.applyToRouteStatus(cJSON_GetObjectItemCaseSensitive(body.get(), "status"));
  routes.applyToRequestedTakes(cJSON_GetObjectItemCaseSensitive(body.get(), "status"));
  routes.updateSalvos(cJSON_GetObjectItemCaseSensitive(body.get(), "logicalSalvos"));
  routes.recordSalvoTakes(cJSON_GetObjectItemCaseSensitive(body.get(), "salvo"));
  parseHashes(body.get());

  const SourceTables sources = lists.sources();
  for (const auto& [port, ids] : sources.portSources) {
    SourceId source = -1;
    int level = -1;
    check(!ids.empty() && lists.GetPortLevelSource(port, source, level) == 0);
    check(source == ids.front() && lists.getSourceLevelPort(source, level) == port);
  }
  const DestTables dests = lists.dests();
  for (const auto& [id, ports] : dests.destPorts) {
    for (const auto& [level, port] : ports) {
      check(level >= 64 || (dests.destLevelMask >> level & 1u) != 0);
      DestId dest = 0;
      int found = -1;
      check(lists.GetPortLevelDest(port, dest, found) == 0);
      boards::PortAddress ref;
      check(boards::parseDevicePortPath(slots(), port, ref) == 0);
      LastTake take;
      findLastTakeForPort(lists, routes, slots(), ref, take);
    }
  }
  // A packed multiviewer word names a destination and level that hold a port.
  auto named = [&](uint32_t word) {
    auto it = dests.destPorts.find(word & 0xFFFF);
    check(it != dests.destPorts.end() && it->second.count(static_cast<int>(word >> 16)) != 0);
  };
  for (const auto& entry : dests.pipDests) {
    for (const auto& pip : entry.second) named(pip.second);
  }
  for (const auto& entry : dests.headDests) named(entry.second);
  for (const auto& entry : dests.sysPipDests) named(entry.second);
  for (const auto& [key, source] : routes.routeStatus()) check(routes.getRouteStatus(key >> 16, key & 0xFFFF) == source);
  const uint64_t mask = dests.destLevelMask;
  const uint32_t lo = dests.minDestId;
  const uint32_t hi = dests.maxDestId;
  CJSONPtr ranges(buildLevelRanges(&mask, &lo, &hi, 1));
  check(cJSON_GetArraySize(ranges.get()) == 1);
  return 0;
}
