#pragma once
// The environment settings that put the frame's fixed-command-line tools
// (wallprobe, swlinkd, the MII tools) on the simulated frame:
//   ZORVIX_SIMULATED=1      the link and board access go to the simulation
//   ZORVIX_SEM_KEY_BASE=N   the link semaphores' key base (a test's own)
//   ZORVIX_FOREGROUND=1     a daemon stays in the foreground
// They are honoured only under a path root (ZORVIX_ROOT): on a frame in
// service a stray variable never moves a tool off the hardware.
#include <optional>
#include <stdexcept>
#include <string>

namespace zorvix {

struct SimulationSettings {
  bool simulated = false;
  std::optional<int> semKeyBase;  // unset: the link's default
  bool foreground = false;
};

// A value that is not one of the accepted forms; what() is one line naming
// the variable and its value. Callers print it and exit with status 1.
class SimulationSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the environment now (tests).
SimulationSettings readSimulationSettings();

// Read once per process, on the first call; throws on a bad value.
const SimulationSettings& simulationSettings();

}  // namespace zorvix
