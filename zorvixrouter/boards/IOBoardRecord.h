#pragma once
// The description of one I/O board that a board subclass builds in its
// constructor and hands to the ZorvixIOB base: what kind of board it is,
// where it sits, and how its ports spread over its devices (FPGAs).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zorvix::boards {

struct IOBoardRecord {
  int boardType = 0;       // 1 HD-BNC, 2 IP, 3 Kelpa, 4 SFP
  std::string slotName;    // "slot3"
  std::string typeName;    // "hdbnc-io", "pluff-io", "MXVR", "sfp-io"
  int slot = 0;            // hardware slot, from 1
  int lane = 0;
  uint32_t revision = 0;
  int deviceCount = 0;
  uint32_t headCount = 0;
  int portsPerDevice = 0;
  std::vector<int> listedOutputs;  // output indexes of the listed line-sync writes
  int auxAMuxPosition = 0;
  int auxBMuxPosition = 0;
  std::array<std::vector<int>, 3> devicePorts;  // port numbers of devices 0, 1, 2 by position
  // Output name -> device << 16 | register index.
  std::map<std::string, uint32_t> portAddresses;
};

}  // namespace zorvix::boards
