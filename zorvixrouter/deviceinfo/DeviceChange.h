#pragma once
// The outcome of one "deviceInfo" or "deviceSlot" SET on the description:
// what changed, so that the manager can carry it to the hardware, notify the
// user interfaces and schedule the save. Filled by DeviceInfo's SET
// handlers, read by the manager.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvix::deviceinfo {

struct DeviceChange {
  std::string slot;
  std::string port;
  std::string channel;     // "ch%d" of a channel parameter
  int32_t device = -1;     // the board device of the port; the gearbox group for "gearbox"
  std::string portBase;    // "in" / "out" for the gearbox keys
  std::string key;
  int32_t index = 0;       // trigger register (n + 1), 9 for slot references, line-sync output index
  uint32_t value = 0;
  bool changed = false;
  std::string text;        // "tpg_color"
  std::string oid;
  std::string detail;
  uint32_t slotIndex = 0;  // "slotreferences"
  bool durationForced = false;
  std::vector<std::string> changedIds;
  // Why a value was refused (the requester is told); empty when none was.
  std::string refused;
};

// The fans as the manager sets them (the description's fan speed with the
// frame's headroom). An owner that implements this gets the fans restored
// when the manual override ends.
class FanSpeedOwner {
 public:
  virtual ~FanSpeedOwner() = default;
  virtual void setFanSpeedPercent(int percent) = 0;
};

}  // namespace zorvix::deviceinfo
