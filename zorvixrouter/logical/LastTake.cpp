/*
 * Chains three lookups to find what feeds an output: reference to device port path, path to the
 * first destination listing it, and destination plus level to the source in the route status.
 */
#include "zorvixrouter/logical/LastTake.h"

#include <cstdio>
#include <stdexcept>

namespace zorvix::logical {

bool findLastTakeForPort(const LogicalLists& lists, const RouteTables& routes, const boards::SlotNameTable& slots,
                         const boards::PortAddress& output, LastTake& take) {
  boards::PortAddress ref;
  boards::copyPortAddress(ref, output);
  try {
    if (!boards::formatDevicePortPath(slots, ref)) ref.text[0] = '\0';
  } catch (const std::out_of_range&) {
    ref.text[0] = '\0';
  }
  DestId dest = 0;
  if (ref.text[0] == '\0' || !lists.findFirstDestOfPort(ref.text, dest)) {
    std::printf("FAILED to find out port %s...\n", ref.text);
    return false;
  }
  LevelPorts ports;
  if (!lists.getDestPorts(dest, ports)) {
    std::printf("Lookup of last take failed...\n");
    return false;
  }
  bool found = false;
  // The map yields levels in ascending order and each hit overwrites take: with source 5 at level
  // 0 and 9 at level 2, the caller gets level 2, source 9.
  for (const auto& [level, text] : ports) {
    boards::PortAddress port;
    if (boards::parseDevicePortPath(slots, text, port) != 0) continue;
    const int32_t source = routes.getRouteStatus(level, dest);
    if (source == -1) continue;
    std::printf("Last take for dest %d Level %d = %d\n", static_cast<int>(dest), level, source);
    take.level = level;
    take.dest = dest;
    take.source = source;
    found = true;
  }
  return found;
}

}  // namespace zorvix::logical
