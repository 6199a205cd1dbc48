#include "protoframework/AbstractThirdPartyRouter.h"

bool AbstractThirdPartyRouter::applyCrosspoint(uint32_t level, uint32_t destination, uint32_t source) {
  bool matched = false;
  for (const MatrixInfo& info : matrices()) {
    bool onLevel = info.levels.empty();
    for (const LevelMask& mask : info.levels) onLevel = onLevel || mask.isAll() || mask.isSet(level);
    if (!onLevel) continue;
    // Each matrix reads the router's own numbers: one whose ranges do not
    // hold them is not the one the router reports on.
    const int64_t output = int64_t{destination} - info.firstOutput;
    const int64_t input = int64_t{source} - info.firstInput;
    if (output < 0 || output >= info.numOutputs || input < 0 || input >= info.numInputs) continue;
    matched = true;
    setCrosspoint(info.type, static_cast<int32_t>(output), static_cast<int32_t>(input));
    sendStatusChange({{info.type, static_cast<int32_t>(output)}});
  }
  return matched;
}
