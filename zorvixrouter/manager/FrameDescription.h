#pragma once
// The device description the manager runs with: the persisted DeviceInfo,
// loaded from deviceInfo.json or, when that cannot be read, built from the
// detected hardware and saved. Small adapters let each layer reach the other
// through its own interface:
//   DeviceInfoFrameView   the description as the frame model's FrameDeviceInfo
//   FrameDescriptionView  the frame model as the description's DescriptionFrame
//   ManagerInfoOwner      the manager as the description's DeviceInfoOwner
#include <memory>
#include <string>
#include <vector>

#include "zorvixrouter/deviceinfo/DeviceInfo.h"
#include "zorvixrouter/frame/FrameDeviceInfo.h"
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/manager/DeviceDescription.h"

class ITolkInternalClient;

namespace zorvix::router {

class DeviceInfoFrameView : public frame::FrameDeviceInfo {
 public:
  explicit DeviceInfoFrameView(deviceinfo::DeviceInfo& info) : info_(info) {}

  // The description's own slot list: the frame changes it on the threads
  // that also change the description, as the description's views do.
  std::vector<boards::ZorvixSlot>& slotRecords() override;
  // The frame writes the board temperatures here; publishTemperatures hands
  // them to the description.
  std::vector<int>& temperatures() override;
  void publishTemperatures();

  int getPortIntParam(const std::string& slotName, const std::string& portName, const std::string& key) override {
    return info_.getPortIntParam(slotName, portName, key);
  }
  int setPortIntParam(const std::string& slotName, const std::string& portName, const std::string& key,
                      int value) override {
    return info_.setPortIntParam(slotName, portName, key, value) ? 1 : 0;
  }
  void setFrameTypeName(int frameId) override { info_.setFrameTypeName(frameId); }
  void setSlotSoftware(const std::string& slotName, const std::string& text) override {
    info_.setSlotSoftware(slotName, text);
  }
  void clearAudioInfo() override { info_.resetAudioInfo(); }
  void addAudioInfo(const std::string& name, int size) override { info_.addAudioInfo(name, size); }
  bool isAuxPortMadi(const std::string& slotName, const std::string& portName) override {
    return info_.isAuxPortMadi(slotName, portName);
  }
  uint32_t getSlotReferenceMask(int slotIndex, int) override { return info_.getSlotReferenceMask(slotIndex); }

 private:
  deviceinfo::DeviceInfo& info_;
  std::vector<int> temperatures_;
};

class FrameDescriptionView : public deviceinfo::DescriptionFrame {
 public:
  explicit FrameDescriptionView(frame::ZorvixFrame& frame) : frame_(frame) {}

  std::shared_ptr<deviceinfo::DescriptionMixer> mixer() override { return nullptr; }
  void fillNameTables(boards::SlotNameTable& slots, std::map<int, std::string>& fanNames) override;
  bool hasBoard(int slotNumber) const override { return frame_.hasBoard(slotNumber); }
  std::string boardTypeName(int slotNumber) const override;
  int boardTypeCode(int slotNumber) const override;
  // The boards keep their port settings themselves; nothing travels in the file yet.
  void addBoardMember(int, cJSON*) override {}
  void readBoardMember(int, const cJSON*) override {}
  cJSON* ipSettings(const std::string&) override { return nullptr; }
  cJSON* ipSystemSettings() override { return frame_.emberSettingsToJSON(); }
  cJSON* systemPtpSettings() override { return nullptr; }
  void applyIpSettings(const std::string&, const cJSON*) override {}
  void applySystemPtp(const cJSON*) override {}

 private:
  frame::ZorvixFrame& frame_;
};

class ManagerInfoOwner : public deviceinfo::DeviceInfoOwner {
 public:
  // Any pointer may be null (nothing is sent or written then).
  ManagerInfoOwner(ITolkInternalClient* client, ZorvixQSLIDirect* link, ZorvixFrameControlInterface* frameControl)
      : client_(client), link_(link), frameControl_(frameControl) {}
  void setDescription(deviceinfo::DeviceInfo* info) { info_ = info; }

  void sendDeviceNotification(cJSON* param) override;
  // The description is never called with its lock held here, so it is saved at once.
  void scheduleSave() override;
  void writeRefMismatch(bool mismatch) override;

 private:
  ITolkInternalClient* const client_;
  ZorvixQSLIDirect* const link_;
  ZorvixFrameControlInterface* const frameControl_;
  deviceinfo::DeviceInfo* info_ = nullptr;
};

class FrameDescription : public DeviceDescription {
 public:
  FrameDescription(ITolkInternalClient* client, ZorvixQSLIDirect* link, ZorvixFrameControlInterface* frameControl,
                   const std::string& path = kFileBase);
  ~FrameDescription() override;

  frame::FrameDeviceInfo* frameDeviceInfo() override { return &view_; }
  // Attaches the frame, then loads the file or builds from the hardware.
  void attachFrame(FrameModel& frame) override;
  cJSON* createJSONHVKIState(int card) override { return info_.createJSONHVKIState(card); }
  cJSON* createJSONHVKICardStatus(int card) override { return info_.createJSONHVKICardStatus(card); }
  cJSON* createJSONHVKIAddress(int card) override { return info_.createJSONHVKIAddress(card); }

  deviceinfo::DeviceInfo& info() { return info_; }
  deviceinfo::DeviceInfo* deviceInfo() override { return &info_; }
  // The save countdown's write of deviceInfo.json, keeping the previous file.
  int save() override { return info_.save(true); }
  // The frame scanner's supplies and fans.
  int getFanCount() const override { return info_.getFanCount(); }
  bool setFanState(int n, int32_t state) override { return info_.setFanState(n, state); }
  bool setFanFasterThanMin(int n, int32_t value) override { return info_.setFanFasterThanMin(n, value); }
  int getPsuCount() const override { return info_.getPsuCount(); }
  bool setPsuState(int n, int32_t state) override { return info_.setPsuState(n, state); }
  cJSON* createJSONFanParam(const std::string& key, int n) const override { return info_.createJSONFanParam(key, n); }
  cJSON* createJSONPsuStatus(int n) const override { return info_.createJSONPsuStatus(n); }

 private:
  ZorvixQSLIDirect* const link_;
  ManagerInfoOwner owner_;
  deviceinfo::DeviceInfo info_;
  DeviceInfoFrameView view_;
  std::unique_ptr<FrameDescriptionView> frameView_;
};

}  // namespace zorvix::router
