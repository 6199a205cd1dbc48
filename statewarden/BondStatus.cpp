/*
 * Works in two passes over the ports: the slave blocks first give each named port its link state,
 * then the active slave is raised from up to active.
 */
#include "statewarden/BondStatus.h"

namespace statewarden {

namespace {

// Only the start of the text counts; an empty status gives PORT_OTHER.
int stateOfMii(const std::string& mii) {
  if (mii.compare(0, 2, "up") == 0) return PORT_UP;
  if (mii.compare(0, 4, "down") == 0) return PORT_DOWN;
  return PORT_OTHER;
}

}  // namespace

std::optional<std::vector<int>> portStatesFromBond(const std::vector<KeyValueBlock>& blocks, size_t masterIndex,
                                                   const std::vector<std::string>& interfaces,
                                                   std::vector<int> current) {
  // With the master at index 1 the slaves are at 2 and 3, so four blocks are needed.
  if (blocks.size() < masterIndex + 3) return std::nullopt;
  current.resize(interfaces.size(), PORT_DOWN);
  const std::string activeSlave = blockText(blocks[masterIndex], "Currently Active Slave");
  for (size_t s = masterIndex + 1; s <= masterIndex + 2; ++s) {
    const std::string name = blockText(blocks[s], "Slave Interface");
    for (size_t p = 0; p < interfaces.size(); ++p) {
      if (interfaces[p] == name) current[p] = stateOfMii(blockText(blocks[s], "MII Status"));
    }
  }
  // Runs last because it needs the new states: an active slave that is down stays down.
  for (size_t p = 0; p < interfaces.size(); ++p) {
    if (interfaces[p] == activeSlave && current[p] == PORT_UP) current[p] = PORT_ACTIVE;
  }
  return current;
}

}  // namespace statewarden
