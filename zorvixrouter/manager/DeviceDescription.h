#pragma once
// What the frame device manager needs of the device description (the file
// "/media/mmcblk0p1/data/deviceInfo" and its views) in its start-up and its
// control-card notice. The manager holds the description through this
// interface; until the full description is attached, the interim one below
// keeps nothing and announces nothing.
#include <cjson/cJSON.h>

namespace zorvix::deviceinfo {
class DeviceInfo;
}

namespace zorvix::router {

class FrameModel;

class DeviceDescription {
 public:
  static constexpr const char* kFileBase = "/media/mmcblk0p1/data/deviceInfo";

  virtual ~DeviceDescription() = default;
  // The frame model the description reads its slots and ports from.
  virtual void attachFrame(FrameModel& frame) = 0;
  // The "param" bodies of the control-card notice for card 0 or 1, each new
  // and owned by the caller; null for none.
  virtual cJSON* createJSONHVKIState(int card) = 0;
  virtual cJSON* createJSONHVKICardStatus(int card) = 0;
  virtual cJSON* createJSONHVKIAddress(int card) = 0;
  // The full description behind the "device" object's views and SETs; null
  // while there is none (the object then answers only the base's requests).
  virtual deviceinfo::DeviceInfo* deviceInfo() { return nullptr; }
};

class InterimDeviceDescription : public DeviceDescription {
 public:
  void attachFrame(FrameModel&) override {}
  cJSON* createJSONHVKIState(int) override { return nullptr; }
  cJSON* createJSONHVKICardStatus(int) override { return nullptr; }
  cJSON* createJSONHVKIAddress(int) override { return nullptr; }
};

}  // namespace zorvix::router
