#pragma once
// zorvixrouter's persisted description of the frame: frame type, references
// and triggers, USB, power supplies, fans, alarms, AUX cards, slots with their
// ports, AUX audio sizes, SFP configuration, per-slot references, the HVKI
// control cards and the mixer's partitions, kept in
// /media/mmcblk0p1/data/deviceInfo.json:
//
//   {"version": n, "deviceInfo": {"type", "firmware", "panel_type", ...}}
//
// It is built from the file (load) or from the detected hardware
// (loadDetectedHardware), kept in step by the scanners and bus handlers, and
// reports status changes as "params.frame..." parameter notifications.
//
// Locking. One description lock (recursive) guards everything the
// description holds; every member function takes it, and so does the save's
// JSON build. The reference, trigger and temperature locks guard their lists
// as before and are only ever taken inside the description lock, never the
// other way round. No notification is sent and nothing is written to disk
// with the description lock held: the save builds its tree under the lock and
// writes the file after releasing it. Saves and loads are serialised among
// themselves; neither may be called with the description lock held.
//
// Setters return true only when they changed a value. Lists are addressed by
// position; a position outside a list changes nothing (false, 0, {}).
#include <cjson/cJSON.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/client/MasterSystemDetails.h"
#include "common/json/AbstractJSONTopLevelContainer.h"
#include "zorvixrouter/boards/ZorvixSlot.h"
#include "zorvixrouter/deviceinfo/DescriptionFrame.h"
#include "zorvixrouter/deviceinfo/DeviceChange.h"
#include "zorvixrouter/deviceinfo/DeviceInfoOwner.h"
#include "zorvixrouter/deviceinfo/FrameStatusRecords.h"
#include "zorvixrouter/deviceinfo/HvkiCardInfo.h"
#include "zorvixrouter/deviceinfo/PortTables.h"
#include "zorvixrouter/deviceinfo/Sync.h"
#include "zorvixrouter/deviceinfo/Trigger.h"
#include "zorvixrouter/deviceinfo/VideoFormatInfo.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"

namespace zorvix::deviceinfo {

// The parameter keys the scanners and handlers pass to the fan, alarm and
// reference builders; any other key selects the field named last in its row.
namespace FrameParamKeys {
constexpr const char* kFanState = "fan_state";
constexpr const char* kFanFasterThanMin = "fan_speed_greater_than_min";
constexpr const char* kAlarmType = "type";
constexpr const char* kAlarmState = "state";
constexpr const char* kAlarmHwNotify = "hwnotify";
constexpr const char* kRefState = "state";
constexpr const char* kRefFormat = "format";
constexpr const char* kRefError = "error";
}  // namespace FrameParamKeys

class DeviceInfo : public AbstractJSONTopLevelContainer {
 public:
  static constexpr const char* kDefaultPath = "/media/mmcblk0p1/data/deviceInfo";
  using HvkiPair = std::pair<HvkiCardInfo, HvkiCardInfo>;

  // `path` without ".json". The frame-control interface and the owner are
  // borrowed and outlive the description.
  DeviceInfo(const std::string& path, router::ZorvixFrameControlInterface* frameControl,
             DeviceInfoOwner* owner);
  ~DeviceInfo() override;

  std::string getObjectName() const override { return "deviceInfo"; }
  cJSON* toJSON() const override;
  // Always 0: whatever the object holds is taken, the rest keeps its value.
  int loadFromJSON(const cJSON* item) override;
  // Builds the file's tree under the lock, writes it after releasing it.
  // Saves are serialised among themselves.
  int save(const std::string& path, bool keepOld) override;
  int save(bool keepOld) override { return AbstractJSONTopLevelContainer::save(keepOld); }
  int load() override;

  // Once, with the frame built: its mixer, name tables and fan names.
  void attachFrame(DescriptionFrame* frame);
  DescriptionFrame* getFrame() const;
  DeviceInfoOwner* getManager() const { return owner_; }
  void scheduleSave();

  // Holds the description lock for a caller that reads or changes several
  // things at once (the views, the SET handlers).
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(mutex_); }
  // Runs `f` on the port tables (slots, AUX cards and sizes, SFP, slot
  // references) under the description lock.
  void withTables(const std::function<void(PortTables&)>& f);

  // ---- plain values ------------------------------------------------------------
  std::string getType() const;
  void setFirmware(const std::string& text);
  int32_t getFanSpeedPercent() const;
  void setFanSpeedPercent(int32_t percent);
  int32_t getDefaultRefStd() const;
  void setDefaultRefStd(int32_t value);
  void setControllerTemperature(int32_t t);
  void setSlotTemperature(int slotIndex, int32_t t);
  int32_t getSlotTemperature(int slotIndex) const;

  // The format code of a multiviewer head by its name ("slot3.head1"); 0 for
  // a head without one.
  void setHeadFormat(const std::string& head, int32_t code);
  int32_t getHeadFormat(const std::string& head) const;

  // Copies of the lists, taken under the lock.
  std::vector<Sync> getSyncs() const;
  std::vector<Trigger> getTriggers() const;
  std::vector<USB> getUsb() const;
  std::vector<PSU> getPsus() const;
  std::vector<Fan> getFans() const;
  std::vector<Alarm> getAlarms() const;
  std::vector<boards::ZorvixSlot> getSlots() const;
  std::vector<AUXInfoSlot> getAuxInfo() const;
  std::vector<AudioInfo> getAudioInfo() const;
  std::vector<SFPInfo> getSfpInfo() const;
  std::vector<int32_t> getSlotReferences() const;
  HvkiPair getHvkiDetails() const;

  cJSON* triggersToJSON() const;  // the "triggers" array
  cJSON* syncsToJSON() const;     // the "ref" array

  // ---- port tables (see PortTables) ---------------------------------------------
  void buildSlotPorts(boards::ZorvixSlot& slot) const;
  bool updatePortTables(bool force);
  void resetSfpInfo();
  void resetAudioInfo();
  void resetSlotReferences();
  void buildPortTables() {}  // the gearbox groups are a fixed table
  int32_t getSlotReference(const std::string& slot) const;
  uint32_t getSlotReferenceMask(int slotIndex) const;
  // The port numbers of the port's gearbox group; empty for none.
  std::vector<int> getPortGroup(int port) const;
  // Sets key on every port of the group of `portRef` ("in[3]", "out[9]") in
  // the slot; true when one changed, with the group (-1 for none) and kind.
  bool applyPortParamToGroup(const std::string& slot, const std::string& portRef, const std::string& key,
                             int value, int& changedGroup, std::string& changedKind);
  // The line structure of reference n's format; empty when none.
  VideoFormatInfo getVideoFormatInfo(int n) const;
  VideoFormatInfo getPortVideoFormat(const std::string& slot, const std::string& port) const;
  bool setPortVideoFormat(const std::string& slot, const std::string& port, const std::string& key, uint32_t code);
  bool applyPortParam(const std::string& slot, const std::string& port, const std::string& channel,
                      const std::string& key, int value);
  int getAudioDelayPorts(const std::string& slot, std::vector<std::string>& names) const;
  void setSlotSoftware(const std::string& slot, const std::string& text);
  std::string getPortChannelParam(const std::string& slot, const std::string& port, const std::string& channel,
                                  const std::string& group, const std::string& key) const;
  uint32_t getChannelPairWord(const std::string& slot, const std::string& port, const std::string& channel) const;
  uint32_t getChannelGroupWord(const std::string& slot, const std::string& port, const std::string& channel) const;
  // The delay of audio channel n of the port; 0 for an unknown slot.
  int getChannelValue(const std::string& slot, const std::string& port, int n) const;
  int getChannelList(const std::string& slot, const std::string& port, std::vector<int>& delays,
                     std::string& type) const;
  uint32_t getPortTpgParam(const std::string& slot, const std::string& port, const std::string& key) const;
  bool setPortIntParam(const std::string& slot, const std::string& port, const std::string& key, int value);
  int getPortIntParam(const std::string& slot, const std::string& port, const std::string& key) const;
  std::string getPortStringParam(const std::string& slot, const std::string& port, const std::string& key) const;
  bool setPortStringParam(const std::string& slot, const std::string& port, const std::string& key,
                          const std::string& text);
  int setPortTiming(const std::string& slot, const std::string& port, const std::string& key, int value);

  // ---- AUX cards and sizes (see AuxCards) ---------------------------------------
  std::string getAuxCardType(const std::string& slot, int card) const;
  bool isAuxCardMadi(const std::string& slot, int card) const;
  bool isAuxPortMadi(const std::string& slot, const std::string& portName) const;
  bool isAuxCardConfigured(const std::string& slot, int card) const;
  bool getAuxCardFlag(const std::string& slot, int card) const;
  int getAuxCardKind(const std::string& slot, int card) const;
  bool auxCardHasOutput(const std::string& slot, int card) const;
  bool auxCardHasInput(const std::string& slot, int card) const;
  int getAuxCardChannels(const std::string& slot, int card) const;
  bool setAuxCardType(const std::string& slot, int card, const std::string& type);
  void addAudioInfo(const std::string& id, int32_t size);
  bool setAudioInfoSize(const std::string& id, int32_t value);
  void setAudioInfoConfig(const std::string& id, const std::string& text);
  uint32_t getAudioSizeForSlot(const std::string& slot) const;
  int getAuxAudioChannelCount(const std::string& slot, const std::string& cardId) const;

  // ---- built from the detected hardware -------------------------------------------
  // "Zorvix-FR1", ... "Unknown".
  void setFrameTypeName(int frameId);
  // One AUXInfoSlot with two empty cards per slot of the frame.
  void resetAuxInfo();
  // One Fan per fan of the frame, with its name, presence and speed check.
  void loadFans();
  // References, triggers (from the four trigger register words), USB, PSUs,
  // fans, alarms, SFP defaults, slot list and slot references.
  void loadDetectedHardware(const std::array<uint32_t, 4>& triggerWords);
  // Appends the frame's slot records with their ports.
  void buildSlotList();
  // Brings every slot record in line with the board now in its slot.
  void updateSlots();
  // Position of the slot record (plus 1 on the 5-RU frame, whose list starts
  // with "flex"); -1 when none.
  int32_t getSlotIndex(const std::string& slotName) const;

  // ---- status notifications: {"deviceInfo": {"oid": ..., "data": ...}} -------------
  cJSON* createJSONPsuStatus(int n) const;
  cJSON* createJSONFanParam(const std::string& key, int n) const;
  cJSON* createJSONFrameParam(const std::string& key, int32_t value) const;
  cJSON* createJSONAlarmParam(const std::string& key, int n) const;
  cJSON* createJSONRefParam(const std::string& key, int n) const;
  cJSON* createJSONTriggerParam(const std::string& key, int n) const;
  cJSON* createJSONTemperature() const;
  cJSON* createJSONDefaultRefStd(int32_t value) const;
  cJSON* createJSONHVKICardStatus(int n) const;
  cJSON* createJSONHVKIAddress(int n) const;
  cJSON* createJSONHVKIState(int n) const;
  // {"deviceSlot": {"oid", "oidParam", "id": slot "." port, "data"}}
  cJSON* createJSONDeviceSlotParam(const std::string& oid, const std::string& oidParam, const std::string& slot,
                                   const std::string& port, uint32_t value) const;
  // {"oid": {"message": alarm name, "active": false, "severity": "OK"}}
  cJSON* createJSONAlarmCleared(uint32_t index) const;

  // ---- status setters and getters -----------------------------------------------
  bool setAlarmState(int n, uint32_t state);
  bool setAlarmHwNotify(int n, uint32_t value);
  int getPsuCount() const;
  int getFanCount() const;
  bool setPsuState(int n, int32_t state);
  bool setFanState(int n, int32_t state);
  bool setFanFasterThanMin(int n, int32_t value);
  // Alarm 0 ("System Error (readonly)") is 4 while either flag is set.
  bool setLinkFailFlag(bool flag);
  bool setFpgaLoadFailFlag(bool flag);
  bool setFpgaTemperature(int32_t t);
  int32_t getFpgaTemperature() const;

  int getSyncCount() const;
  bool setSyncState(int n, uint32_t value);
  bool setSyncFormat(int n, uint32_t value);
  uint32_t getSyncState(int n) const;
  uint32_t getSyncFormat(int n) const;
  std::string getSyncErrorText(int n) const;
  bool updateSync(int n, int32_t formatErrors, int32_t lineErrors, int32_t pixelErrors);

  int getTriggerCount() const;
  // Keys "format", "ref", "custom", "detected"; others read 0 and set nothing.
  uint32_t getTriggerField(int n, const std::string& key) const;
  bool setTriggerField(int n, const std::string& key, uint32_t value);
  Trigger getTriggerFields(int n) const;
  uint32_t getTriggerWord(int n) const;
  // A SET of a trigger field; a new "ref" also takes that reference's format
  // as detected. On a change the owner writes the mismatch flag.
  bool setTriggerParam(int n, const std::string& key, const cJSON* item);
  void resetTriggerRefs();
  // 5-RU frames only: trigger 0's format does not suit the detected one.
  bool isRefFormatMismatch() const;
  // Sets detected on every trigger following the reference and notifies
  // each; true when one matched.
  bool notifyTriggerDetected(uint32_t reference, uint32_t format);

  int32_t getHottestTemperature(bool includeGroupB) const;
  // Level 0 critical, 1 warning, 2; strictly above the level's limits.
  bool isTemperatureAbove(int level) const;
  // 0 OK, 2 not applicable, 4 fault, 8 warning.
  uint32_t evaluateAlarm(uint32_t type);

  HvkiPair buildHvkiDetails(const MasterSystemDetails& details) const;
  bool setHvkiDetails(const HvkiPair& cards);

  // ---- SETs of the user interface (DeviceSettings.cpp) ------------------------------
  // `param` is the request's "param"; its first member is the request object.
  // True: the manager echoes the request as a notification.
  bool handleSETDeviceInfo(const cJSON* param, DeviceChange& change);
  // True when the request has an "id" (it is consumed).
  bool handleSETDeviceSlot(const cJSON* param, DeviceChange& change);
  bool setAlarmField(int n, const std::string& key, const cJSON* data);
  bool setSlotReference(int n, const std::string& key, const cJSON* data);
  bool setAuxAudioConfig(const std::string& id, const std::string& text);
  cJSON* createJSONSlotReferenceParam(const std::string& key, int n) const;
  // Sends NOT "device" {"param": {"deviceSlot": object}}; takes ownership.
  void notifyDeviceSlot(cJSON* object);
  // While set the automatic fan control stays off.
  bool isManualFanOverride() const;

  // ---- IP boards (IpSettings.cpp) ---------------------------------------------
  // Called by the frame's executor once a stream or settings request's
  // commands have run. A stream request ({"id": "<slot>.<port>", "oidParam":
  // "senders"/"receivers", "data": [...]}) changes the port's list in the
  // frame and is echoed as a "deviceSlot" notification; false without "id".
  bool handleSETPluffIOStreams(const cJSON* request);
  // True when an element added, changed or deleted a stream.
  bool handleSETPluffIOStream(const std::string& portId, const std::string& list, const cJSON* data);
  // One "params.pluff..." item; `apply`: the boards carried it out.
  void handleSETDevicePluffSystem(const cJSON* item, DeviceChange& change, bool apply);
  void applyPluffSystem(const cJSON* data, DeviceChange& change);
  void handleSETPluffSysPTP(const cJSON* data, DeviceChange& change);
  void handleSETPluffPortPTP(const cJSON* element, DeviceChange& change);
  void handleSETPluffNet(const cJSON* element, DeviceChange& change);
  cJSON* createJSONPluffEmberPort(uint32_t port) const;
  cJSON* createJSONPluffPTP(const boards::ZorvixIPSysPTP& settings) const;
  cJSON* createJSONPluffPortPTP(const std::string& slot, const std::string& port,
                                const boards::PTPInfo& settings) const;
  cJSON* createJSONPluffNet(const std::string& slot, const std::string& port,
                            const boards::NetAddress& address) const;
  // What the IP boards report: a stream of a port ("port%d"), a port's PTP
  // lock (status 0 locked).
  void notifyIpStreamChange(const std::string& slot, const std::string& port, const boards::ZorvixIOStream& stream);
  void notifyIpPortStatus(const std::string& slot, const std::string& port, int status, const std::string& text);
  // A notification the IP boards build; takes ownership.
  void sendIpNotification(cJSON* param);
  // True once a user interface has asked for the whole description (the
  // manager's answer to `query`); false before one is set.
  bool isGuiWatching() const;
  void setGuiWatching(std::function<bool()> query);

  // ---- views (DeviceViews.cpp): new trees owned by the caller -------------------------
  cJSON* createJSONFullView() const;
  // "deviceInfoFRAME", "deviceInfoSLOT", "deviceInfoAUDIOMIXER"; {} otherwise.
  cJSON* createJSONView(const std::string& name) const;
  cJSON* createJSONSlotView() const;
  cJSON* createJSONSlotReferences() const;
  cJSON* createJSONFrameCpuStatus() const;

 private:
  // The members the file and the views share, "type" to "sfpports"; with
  // the description lock held.
  void addFrameAndSlotMembers(cJSON* object) const;
  // "params.frameslots.<slot index>.ip_port.<port number - 1>".
  std::string ipPortOid(const std::string& slot, const std::string& port) const;
  struct Hottest {
    bool found = false;
    int slotNumber = 0;
    int32_t temperature = 0;
  };
  // The hottest (or coldest) board of group B (IP and Kelpa) or group A.
  Hottest extremeBoard(bool groupB, bool hottest) const;
  bool isFiveRu() const;
  int frameId() const;
  void normaliseAlarms();
  void normaliseAuxAndSfp();
  bool setLinkOrFpgaFlag(bool& which, bool flag);
  // The reference format of sync n; 0 outside the list. Takes the reference lock.
  uint32_t syncFormat(int n) const;

  mutable std::recursive_mutex mutex_;  // the description lock
  std::function<bool()> guiWatching_;
  mutable std::mutex saveMutex_;        // one save at a time
  mutable std::mutex temperatureMutex_;
  mutable std::mutex referenceMutex_;
  mutable std::mutex triggerMutex_;

  std::string type_ = "Unknown";
  std::string firmware_ = "0.0";
  std::string panelType_ = "Default";
  int32_t defaultRefStd_ = 0;
  std::vector<Sync> syncs_;
  std::vector<Trigger> triggers_;
  std::vector<USB> usb_;
  std::vector<PSU> psus_;
  std::vector<Alarm> alarms_;
  HvkiPair hvki_{HvkiCardInfo(0, 1), HvkiCardInfo(1, 0)};
  int32_t fpgaTemperature_ = 0;
  int32_t controllerTemperature_ = 0;
  std::vector<int32_t> slotTemperatures_ = std::vector<int32_t>(16, 0);
  int32_t fanSpeedPercent_ = 65;
  std::map<int, std::string> fanNames_;
  std::vector<Fan> fans_;
  std::map<std::string, int32_t> headFormats_;
  PortTables tables_;

  router::ZorvixFrameControlInterface* frameControl_;
  DeviceInfoOwner* owner_;
  DescriptionFrame* frame_ = nullptr;
  std::shared_ptr<DescriptionMixer> mixer_;
  bool fpgaLoadFailed_ = false;
  bool linkFailed_ = false;
  bool manualFanOverride_ = false;
};

}  // namespace zorvix::deviceinfo
