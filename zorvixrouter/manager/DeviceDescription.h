#pragma once
// What the frame device manager needs of the device description (the file
// "/media/mmcblk0p1/data/deviceInfo" and its views) in its start-up and its
// control-card notice. The manager holds the description through this
// interface.
#include <cjson/cJSON.h>

#include "zorvixrouter/frame/FrameDeviceInfo.h"

namespace zorvix::router {

class FrameModel;

class DeviceDescription {
 public:
  static constexpr const char* kFileBase = "/media/mmcblk0p1/data/deviceInfo";

  virtual ~DeviceDescription() = default;
  // What the frame model reads and changes of the description; null for none.
  virtual frame::FrameDeviceInfo* frameDeviceInfo() { return nullptr; }
  // The frame model the description reads its slots and ports from.
  virtual void attachFrame(FrameModel& frame) = 0;
  // The "param" bodies of the control-card notice for card 0 or 1, each new
  // and owned by the caller; null for none.
  virtual cJSON* createJSONHVKIState(int card) = 0;
  virtual cJSON* createJSONHVKICardStatus(int card) = 0;
  virtual cJSON* createJSONHVKIAddress(int card) = 0;
};


}  // namespace zorvix::router
