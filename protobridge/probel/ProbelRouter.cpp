/*
 * Turns switch requests into crosspoint connects queued on the Probel connection, and decodes the
 * router's reports into crosspoint updates. A request does not touch the crosspoints itself:
 * describeSwitch() only queues. Both report formats pass through probelMessage() to
 * crosspointConnected().
 */
#include "protobridge/probel/ProbelRouter.h"

#include "common/connection/ConnectionPoint.h"

ProbelConnection* ProbelRouter::connection() const {
  return dynamic_cast<ProbelConnection*>(getConnectionPoint());
}

int ProbelRouter::describeSwitch(DeviceParam& param) {
  ProbelConnection* link = connection();
  if (link == nullptr) return SWITCH_REFUSED;
  const MatrixOutput target = matrixOutputFromOID(param.oid);
  const int32_t input = inputIndexFromValue(param.value.value);
  // A port outside the router has no crosspoint to ask for.
  if (!target.found || target.output < 0 || input < 0) return SWITCH_REFUSED;
  // Level 0 stands when no mask lists a level; otherwise the first non-empty mask decides.
  uint32_t level = 0;
  for (const LevelMask& mask : target.matrix.levels) {
    const std::vector<uint32_t> levels = mask.toLevelList();
    if (!levels.empty()) {
      level = levels.front();
      break;
    }
  }
  if (!link->queueCrosspointConnect(level, static_cast<uint32_t>(target.output), static_cast<uint32_t>(input))) {
    return SWITCH_REFUSED;
  }
  return SWITCH_ACCEPTED;
}

void ProbelRouter::probelMessage(uint8_t command, const std::vector<uint8_t>& frame) {
  // frame: DLE STX command data... BTC CHK DLE ETX; data byte n at n + 2.
  if (command == 4 && frame.size() > 6 + 4) {
    const uint8_t ml = frame[3];
    const uint8_t m = frame[4];
    // The multiplier byte carries the high bits, destination in bits 4-6 and source in bits 0-2: m
    // = 0x12 with low bytes 5 and 3 gives destination 133 and source 259.
    const uint32_t destination = frame[5] + 128u * ((m >> 4) & 7);
    const uint32_t source = frame[6] + 128u * (m & 7);
    crosspointConnected(ml >> 4, ml & 15, destination, source);
  } else if (command == 132 && frame.size() > 8 + 4) {
    const uint32_t destination = (static_cast<uint32_t>(frame[5]) << 8) | frame[6];
    const uint32_t source = (static_cast<uint32_t>(frame[7]) << 8) | frame[8];
    crosspointConnected(frame[3], frame[4], destination, source);
  }
}

bool ProbelRouter::crosspointConnected(uint32_t matrix, uint32_t level, uint32_t destination, uint32_t source) {
  ProbelConnection* link = connection();
  // Must precede applyCrosspoint(), which is given no matrix number.
  if (link != nullptr && link->useMatrixInsteadOfLevel()) level = matrix;
  return applyCrosspoint(level, destination, source);
}
