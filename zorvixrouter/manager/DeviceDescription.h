#pragma once
// What the frame device manager needs of the device description (the file
// "/media/mmcblk0p1/data/deviceInfo" and its views) in its start-up and its
// control-card notice. The manager holds the description through this
// interface.
#include <cjson/cJSON.h>

namespace zorvix::deviceinfo {
class DeviceInfo;
}
#include <array>
#include <cstdint>
#include <string>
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
  // The full description behind the "device" object's views and SETs; null
  // while there is none (the object then answers only the base's requests).
  virtual deviceinfo::DeviceInfo* deviceInfo() { return nullptr; }

  // ---- what the scanners, the fan law and the start-up set-up use ----------
  // Every setter returns true only when it changed a value; the flag setters
  // return true when alarm 0's state changed. JSON builders return a new
  // tree owned by the caller, or null. The defaults keep nothing.
  virtual bool load() { return false; }
  virtual int save() { return -1; }
  virtual int getFanCount() const { return 0; }
  virtual bool setFanState(int, int32_t) { return false; }
  virtual bool setFanFasterThanMin(int, int32_t) { return false; }
  virtual int getPsuCount() const { return 0; }
  virtual bool setPsuState(int, int32_t) { return false; }
  virtual int getSyncCount() const { return 0; }
  virtual bool setSyncState(int, uint32_t) { return false; }
  virtual bool setSyncFormat(int, uint32_t) { return false; }
  virtual bool updateSync(int, int32_t, int32_t, int32_t) { return false; }
  virtual bool notifyTriggerDetected(uint32_t, uint32_t) { return false; }
  virtual int getAlarmCount() const { return 0; }
  virtual uint32_t getAlarmType(int) const { return 0; }
  virtual uint32_t evaluateAlarm(uint32_t) { return 0; }
  virtual bool setAlarmState(int, uint32_t) { return false; }
  virtual bool setLinkFailFlag(bool) { return false; }
  virtual bool setFpgaLoadFailFlag(bool) { return false; }
  // Card 0's status flag and card 1's mode of the control cards.
  virtual bool setHvkiDetails(bool, int) { return false; }
  virtual bool setFpgaTemperature(int32_t) { return false; }
  virtual int32_t getFpgaTemperature() const { return 0; }
  virtual bool setControllerTemperature(int32_t) { return false; }
  virtual void refreshBoardTemperatures() {}
  virtual int32_t getHottestTemperature(bool) const { return 0; }
  // Level 0 critical, 2 warning.
  virtual bool isTemperatureAbove(int) const { return false; }
  virtual bool manualFanOverride() const { return false; }
  virtual int configuredFanPercent() const { return 65; }
  virtual cJSON* createJSONFanParam(const std::string&, int) const { return nullptr; }
  virtual cJSON* createJSONPsuStatus(int) const { return nullptr; }
  virtual cJSON* createJSONRefParam(const std::string&, int) const { return nullptr; }
  virtual cJSON* createJSONAlarmParam(const std::string&, int) const { return nullptr; }
  virtual cJSON* createJSONFrameParam(const std::string&, int32_t) const { return nullptr; }
  virtual cJSON* createJSONTemperature() const { return nullptr; }
  // A view of the description ("FRAME", "SLOT", "AUDIOMIXER"), null for none.
  virtual cJSON* createView(const std::string&) const { return nullptr; }
  virtual void updateSlots() {}

  // Start-up set-up: from the hardware, or applying the loaded file.
  // One AUX card record per slot of the frame, both cards empty.
  virtual void resetAuxInfo() {}
  virtual void loadDetectedHardware(const std::array<uint32_t, 4>&) {}
  virtual void loadFans() {}
  virtual void resetTriggerRefs() {}
  virtual int getAuxAudioSize(int) const { return 0; }
  virtual int getDefaultRefStd() const { return 0; }
  virtual void setContainerVersion(const std::string&) {}
  virtual void setFirmware(const std::string&) {}
  virtual void setFrameIdentity(uint32_t) {}
};


}  // namespace zorvix::router
