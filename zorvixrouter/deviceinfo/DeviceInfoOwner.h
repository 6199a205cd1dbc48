#pragma once
// What the device description needs of its owner, the frame device manager:
// a way to tell the user interface what changed, the save countdown, and the
// reference-mismatch flag of the hardware. The description never calls these
// with its own lock held, so an owner may call back into it.
#include <cjson/cJSON.h>

namespace zorvix::deviceinfo {

class DeviceInfoOwner {
 public:
  virtual ~DeviceInfoOwner() = default;

  // Sends NOT "device" with the body {"param": param}; takes ownership.
  virtual void sendDeviceNotification(cJSON* param) = 0;
  // (Re)starts the save countdown: the description is saved some ticks later.
  virtual void scheduleSave() = 0;
  // Writes the trigger's reference-format mismatch flag to the hardware.
  virtual void writeRefMismatch(bool mismatch) = 0;
};

}  // namespace zorvix::deviceinfo
