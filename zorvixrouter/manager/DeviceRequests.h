#pragma once
// The manager's handling of GET, SET and UPDATE on the bus object "device":
// the description's views (and the two gates the first queries open), the
// description's SETs carried to the boards, the device operations, and the
// save countdown a change starts. The base's connection-point handling runs
// first; the manager passes its result in.
//
// Rebooting IP boards, the alarm relay and the scanner restart change the
// frame for everyone: only the trusted connIDs may ask (others get 403).
#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "common/connection/ConnectedDevice.h"
#include "zorvixrouter/deviceinfo/DeviceChange.h"
#include "zorvixrouter/manager/MonitorRules.h"
#include "zorvixrouter/manager/PortSettingWriter.h"

namespace zorvix::deviceinfo {
class DeviceInfo;
}

class ITolkInternalClient;

namespace zorvix::router {

// What SET handling needs of the frame model: its boards, its IP boards and
// its audio mixer. This base serves a frame model without boards (a test's):
// no board takes a setting, and IP-board and mixer requests are refused.
class DeviceFrameActions {
 public:
  virtual ~DeviceFrameActions() = default;
  virtual void applyBoardHeadSettings(const deviceinfo::DeviceChange&) {}
  virtual void configureAllBoardsMadiAux(int) {}
  virtual void updateOutputTriggers() {}
  virtual void applyOutputTransition(const deviceinfo::DeviceChange&, bool /*flush*/) {}
  virtual void applyPortTpgColor(const deviceinfo::DeviceChange&) {}
  // Hands a line-sync change to the slot's board; false without one.
  virtual bool applyLineSync(const deviceinfo::DeviceChange&) { return false; }
  // IP-board commands, to the frame's executor whatever boards it holds.
  virtual bool hasIpBoards() const { return false; }
  virtual void executeCommands(cJSON*) {}
  virtual void executeRebootCommands(cJSON*) {}
  // The mixer's SET: -1 no mixer, 0 unchanged, 1 changed, 2 changed and to
  // be saved at once.
  virtual int handleDeviceMixerSet(cJSON*) { return -1; }
};

struct DeviceRequestHooks {
  std::function<void(int)> setFanSpeedPercent;
  std::function<void(int)> setControlBit0;
  std::function<void(int)> setAlarmRelay;
  std::function<void(const std::string&)> restartScanner;
  // The GUI's first frame and slot views open the status gates.
  std::function<void()> frameViewRequested;
  std::function<void()> slotViewRequested;
  // {"mvHeadMap": ...}, owned by the caller; none without a multiviewer.
  std::function<cJSON*()> mvHeadMap;
  // The device test objects {"deviceTest": {...}}, owned by the caller; each
  // announces the frame's temperature first.
  std::function<cJSON*()> deviceTestGET;
  std::function<cJSON*()> deviceTestSET;
  std::function<cJSON*()> deviceTestMISC;
};

class DeviceRequests {
 public:
  // Everything is borrowed and outlives this object. `client` may be null
  // (nothing is announced then).
  DeviceRequests(deviceinfo::DeviceInfo& description, PortSettingWriter& writer, DeviceFrameActions& frame,
                 ITolkInternalClient* client, DeviceRequestHooks hooks);

  bool handleGET(TolkInternalMessage& message, MessageList& responses, bool baseClaimed);
  bool handleSET(TolkInternalMessage& message, MessageList& responses, bool baseClaimed);
  bool handleUPDATE(TolkInternalMessage& message, bool baseClaimed);

  // The full view as GET "deviceInfo" answers it.
  cJSON* getDeviceInfoJSON() const;
  // Sends NOT "device" {"param": param}; takes ownership.
  void notify(cJSON* param);

  bool frameStatusGate() const { return frameGate_; }
  bool slotStatusGate() const { return slotGate_; }
  // -1 while no save is due.
  int saveCountdown() const { return saveCountdown_->value(); }
  // The countdown that the owner's save thread runs down; the object's own
  // until one is given.
  void useSaveCountdown(SaveCountdown& countdown) { saveCountdown_ = &countdown; }
  void setTrustedConnIds(std::set<int> ids) { trusted_ = std::move(ids); }

 private:
  // The answer's "param" for an object name of a GET; null for a name not
  // answered (from the top-level list when `underParam` is false).
  cJSON* answerObject(const std::string& name, bool underParam);
  bool handleDeviceInfo(TolkInternalMessage& message, MessageList& responses, cJSON* param, cJSON* section);
  bool handleDeviceSlot(TolkInternalMessage& message, MessageList& responses, cJSON* param, cJSON* section);
  bool handleDeviceOp(TolkInternalMessage& message, MessageList& responses, cJSON* param, cJSON* section);
  void applyDescriptionChange(deviceinfo::DeviceChange& change);
  void applySlotChange(const cJSON* param, deviceinfo::DeviceChange& change);
  bool trusted(const TolkInternalMessage& message) const;
  void echo(const cJSON* param);
  void openFrameGate();
  void openSlotGate();

  deviceinfo::DeviceInfo& description_;
  PortSettingWriter& writer_;
  DeviceFrameActions& frame_;
  ITolkInternalClient* client_;
  DeviceRequestHooks hooks_;
  std::set<int> trusted_;
  std::atomic<bool> frameGate_{false};
  std::atomic<bool> slotGate_{false};
  SaveCountdown ownSaveCountdown_;
  SaveCountdown* saveCountdown_ = &ownSaveCountdown_;
};

}  // namespace zorvix::router
