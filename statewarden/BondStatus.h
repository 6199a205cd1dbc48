#pragma once
// The bonded interface bond0 as its status file shows it. The kernel's
// /proc/net/bonding/bond0 starts with a driver block, then the master block,
// then one block per slave; the switch daemon's /tmp/bond0 (frame products)
// is the same without the driver block.
#include <optional>
#include <string>
#include <vector>

#include "statewarden/KeyValueBlocks.h"

namespace statewarden {

constexpr const char* kSwitchBondPath = "/tmp/bond0";
constexpr const char* kKernelBondPath = "/proc/net/bonding/bond0";

// Port states, as the ethPort<n>Status parameters carry them.
enum PortStatus { PORT_DOWN = 0, PORT_ACTIVE = 1, PORT_UP = 2, PORT_OTHER = 3 };

// The new state of each port (by interface name, in order) from the status
// file's blocks, starting from `current`; the master block is at
// `masterIndex` and the two slave blocks follow it. No value when the file
// has too few blocks: the states are then unknown, not changed. A port named
// by neither slave block keeps its state; a port that is up and is the
// active slave is ACTIVE.
std::optional<std::vector<int>> portStatesFromBond(const std::vector<KeyValueBlock>& blocks, size_t masterIndex,
                                                   const std::vector<std::string>& interfaces,
                                                   std::vector<int> current);

}  // namespace statewarden
