#pragma once
// The device description the manager runs with: the persisted DeviceInfo,
// loaded from deviceInfo.json or, when that cannot be read, built from the
// detected hardware by the manager's start-up set-up. Small adapters let
// each layer reach the other through its own interface:
//   DeviceInfoFrameView   the description as the frame model's FrameDeviceInfo
//   FrameDescriptionView  the frame model as the description's DescriptionFrame
//   ManagerInfoOwner      a stand-alone owner, when no manager owns it
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorvixrouter/boards/ZorvixIP.h"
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
  // `mixer` may be null: a frame without an audio mixer.
  FrameDescriptionView(frame::ZorvixFrame& frame, std::shared_ptr<deviceinfo::DescriptionMixer> mixer)
      : frame_(frame), mixer_(std::move(mixer)) {}

  std::shared_ptr<deviceinfo::DescriptionMixer> mixer() override { return mixer_; }
  void fillNameTables(boards::SlotNameTable& slots, std::map<int, std::string>& fanNames) override;
  bool hasBoard(int slotNumber) const override { return frame_.hasBoard(slotNumber); }
  std::string boardTypeName(int slotNumber) const override;
  int boardTypeCode(int slotNumber) const override;
  // Each board's own member of its slot object ("io_port", "ip_port", ...).
  void addBoardMember(int slotNumber, cJSON* slotObject) override;
  void readBoardMember(int slotNumber, const cJSON* slotObject) override;
  cJSON* ipSettings(const std::string& key) override { return frame_.collectPortSettings(key); }
  cJSON* ipSystemSettings() override { return frame_.emberSettingsToJSON(); }
  cJSON* systemPtpSettings() override { return frame_.getSystemPTP().toJSON(); }
  void applyIpSettings(const std::string& key, const cJSON* array) override { frame_.loadPortSettings(key, array); }
  void applySystemPtp(const cJSON* object) override;
  int controllerCpuStatus() override { return frame_.isXpt2BoardPresent(); }

  int addStream(const std::string& slot, const std::string& port, int direction,
                const boards::ZorvixIOStream& stream) override;
  bool updateStreamByPortId(const std::string& slot, const std::string& port, int direction,
                            const std::string& portId, const boards::ZorvixIOStream& stream) override;
  bool deleteStreamByPortId(const std::string& slot, const std::string& port, int direction,
                            const std::string& portId) override;
  uint32_t getEmberPort() override { return frame_.getEmberPort(); }
  bool setEmberPort(uint32_t port) override { return frame_.setEmberPort(port); }
  boards::ZorvixIPSysPTP getSystemPTP() override { return frame_.getSystemPTP(); }
  bool setSystemPTP(const boards::ZorvixIPSysPTP& settings) override { return frame_.setSystemPTP(settings); }
  bool getPortPTP(const std::string& slot, const std::string& port, boards::PTPInfo& out) override;
  bool setPortPTP(const std::string& slot, const std::string& port, const boards::PTPInfo& settings) override;
  bool getPortNetAddress(const std::string& slot, const std::string& port, boards::NetAddress& out) override;
  bool setPortNetAddress(const std::string& slot, const std::string& port,
                         const boards::NetAddress& address) override;

 private:
  frame::ZorvixFrame& frame_;
  const std::shared_ptr<deviceinfo::DescriptionMixer> mixer_;
};

// The IP boards' reports to the description and the frame: port status,
// streams, stored Ember+ port, network settings, saves.
void attachIpBoardHooks(boards::IpBoardOptions& options, deviceinfo::DeviceInfo& info, frame::ZorvixFrame& frame);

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
  [[maybe_unused]] ZorvixQSLIDirect* const link_;
  ZorvixFrameControlInterface* const frameControl_;
  deviceinfo::DeviceInfo* info_ = nullptr;
};

class FrameDescription : public DeviceDescription {
 public:
  // `owner` receives the description's notifications and save requests;
  // without one a small owner of its own sends them and saves at once.
  FrameDescription(ITolkInternalClient* client, ZorvixQSLIDirect* link, ZorvixFrameControlInterface* frameControl,
                   const std::string& path = kFileBase, deviceinfo::DeviceInfoOwner* owner = nullptr);
  ~FrameDescription() override;

  frame::FrameDeviceInfo* frameDeviceInfo() override { return &view_; }
  // Attaches the frame; the start-up set-up loads the file or builds from
  // the hardware.
  void attachFrame(FrameModel& frame) override;
  cJSON* createJSONHVKIState(int card) override { return info_.createJSONHVKIState(card); }
  cJSON* createJSONHVKICardStatus(int card) override { return info_.createJSONHVKICardStatus(card); }
  cJSON* createJSONHVKIAddress(int card) override { return info_.createJSONHVKIAddress(card); }

  deviceinfo::DeviceInfo& info() { return info_; }
  deviceinfo::DeviceInfo* deviceInfo() override { return &info_; }

  // ---- the scanners', fan law's and set-up's calls, on the DeviceInfo ------
  bool load() override { return info_.load() == 0; }
  int save() override { return info_.save(true); }
  int getFanCount() const override { return info_.getFanCount(); }
  bool setFanState(int n, int32_t state) override { return info_.setFanState(n, state); }
  bool setFanFasterThanMin(int n, int32_t value) override { return info_.setFanFasterThanMin(n, value); }
  int getPsuCount() const override { return info_.getPsuCount(); }
  bool setPsuState(int n, int32_t state) override { return info_.setPsuState(n, state); }
  int getSyncCount() const override { return info_.getSyncCount(); }
  bool setSyncState(int n, uint32_t state) override { return info_.setSyncState(n, state); }
  bool setSyncFormat(int n, uint32_t format) override { return info_.setSyncFormat(n, format); }
  bool updateSync(int n, int32_t formatErrors, int32_t lineErrors, int32_t pixelErrors) override {
    return info_.updateSync(n, formatErrors, lineErrors, pixelErrors);
  }
  bool notifyTriggerDetected(uint32_t reference, uint32_t format) override {
    return info_.notifyTriggerDetected(reference, format);
  }
  int getAlarmCount() const override { return int(info_.getAlarms().size()); }
  uint32_t getAlarmType(int n) const override;
  uint32_t evaluateAlarm(uint32_t type) override { return info_.evaluateAlarm(type); }
  bool setAlarmState(int n, uint32_t state) override { return info_.setAlarmState(n, state); }
  bool setLinkFailFlag(bool flag) override { return info_.setLinkFailFlag(flag); }
  bool setFpgaLoadFailFlag(bool flag) override { return info_.setFpgaLoadFailFlag(flag); }
  // Card 0's state is 1 while its status flag is set, else 0; card 1's state
  // is the mode. The cards' other fields stay.
  bool setHvkiDetails(bool card0Status, int mode) override;
  bool setFpgaTemperature(int32_t t) override { return info_.setFpgaTemperature(t); }
  int32_t getFpgaTemperature() const override { return info_.getFpgaTemperature(); }
  bool setControllerTemperature(int32_t t) override;
  // The boards' temperatures read now, into the description's slot list.
  void refreshBoardTemperatures() override;
  int32_t getHottestTemperature(bool groupB) const override { return info_.getHottestTemperature(groupB); }
  bool isTemperatureAbove(int level) const override { return info_.isTemperatureAbove(level); }
  bool manualFanOverride() const override { return info_.isManualFanOverride(); }
  int configuredFanPercent() const override { return info_.getFanSpeedPercent(); }
  cJSON* createJSONFanParam(const std::string& key, int n) const override { return info_.createJSONFanParam(key, n); }
  cJSON* createJSONPsuStatus(int n) const override { return info_.createJSONPsuStatus(n); }
  cJSON* createJSONRefParam(const std::string& key, int n) const override { return info_.createJSONRefParam(key, n); }
  cJSON* createJSONAlarmParam(const std::string& key, int n) const override {
    return info_.createJSONAlarmParam(key, n);
  }
  cJSON* createJSONFrameParam(const std::string& key, int32_t value) const override {
    return info_.createJSONFrameParam(key, value);
  }
  cJSON* createJSONTemperature() const override { return info_.createJSONTemperature(); }
  cJSON* createView(const std::string& name) const override { return info_.createJSONView(name); }
  // The slot records follow the boards now in the slots; the port tables
  // are rebuilt with them.
  void updateSlots() override;

  void resetAuxInfo() override { info_.resetAuxInfo(); }
  void loadDetectedHardware(const std::array<uint32_t, 4>& triggerWords) override {
    info_.loadDetectedHardware(triggerWords);
  }
  void loadFans() override { info_.loadFans(); }
  void resetTriggerRefs() override { info_.resetTriggerRefs(); }
  // The AUX audio size flags of slot number `slot`; 0 for a slot the frame
  // does not have.
  int getAuxAudioSize(int slot) const override;
  int getDefaultRefStd() const override { return info_.getDefaultRefStd(); }
  void setContainerVersion(const std::string& version) override;
  void setFirmware(const std::string& text) override { info_.setFirmware(text); }
  // The frame's type name and every slot's board revision.
  void setFrameIdentity(uint32_t frameId) override;

 private:
  [[maybe_unused]] ZorvixQSLIDirect* const link_;
  ManagerInfoOwner owner_;
  deviceinfo::DeviceInfo info_;
  DeviceInfoFrameView view_;
  std::unique_ptr<FrameDescriptionView> frameView_;
  frame::ZorvixFrame* frame_ = nullptr;
};

}  // namespace zorvix::router
