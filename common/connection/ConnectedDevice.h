#pragma once
// A device reached through a connection point: its identity, whether it is
// online, and how it applies the parameters of a SET on its device path
// ("device.<uniqueID>"). Subclasses implement describeSwitch() for their
// kind of device; ConnectedRouter adds the router's frame description.
//
// Online state: a device counts as alive while something reports for it
// (markAlive); a daemon that expects reports calls the point's
// checkDevicesOnline periodically, and an auto-offline device goes offline
// on the third check without news.
#include <cjson/cJSON.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/connection/DeviceConnectionDetails.h"
#include "common/json/AbstractJSONBackedData.h"
#include "common/router/DeviceParam.h"
#include "common/router/Frame.h"

class ConnectionPoint;
class ITolkInternalClient;

using MessageList = std::vector<std::unique_ptr<TolkInternalMessage>>;

class ConnectedDevice : public AbstractJSONBackedData {
 public:
  // What describeSwitch did with one parameter.
  enum SwitchResult {
    SWITCH_ACCEPTED = 0,  // taken; the result is reported later
    SWITCH_APPLIED = 1,   // applied now
    SWITCH_NOT_MINE = 2,  // nothing to do for this device
    SWITCH_REFUSED = 3,
  };

  explicit ConnectedDevice(const DeviceConnectionDetails& details);
  ~ConnectedDevice() override = default;

  // Takes the details from the object (through setDetails); 0.
  int loadFromJSON(const cJSON* json) override;
  // The full form of toJSON(bool).
  cJSON* toJSON() const override;
  // {"name", "connectionPoint", "uniqueID", "type", "family", "online",
  // "details" when getDetailsJSON gives one}. The brief form is for offline
  // and removal notices.
  virtual cJSON* toJSON(bool brief) const;
  virtual void setDetails(const DeviceConnectionDetails& details);
  virtual bool setConnectionPoint(ConnectionPoint* point);
  virtual bool checkDeviceType() { return false; }

  // Applies the SET's parameters for this device and adds the answers:
  //   480/481/482 when the device has no point, its point is disconnected, or
  //   it is offline; otherwise each parameter goes to describeSwitch and
  //   the applied ones are announced by NOT "device.<uniqueID>". The SET is
  //   answered ACK when a result follows later, RSP 200 when all was applied,
  //   400 (with the refused parameters) when a parameter was refused and
  //   404 when none applies to this device, so a requester always learns the
  //   outcome. True when everything was accepted or applied.
  virtual bool handleSwitch(DeviceParamList& params, TolkInternalMessage& message, MessageList& responses);
  // Adds the later answer to `request` for this device's parameters in
  // `params`, with the given status and error text.
  virtual void handleParamResponse(DeviceParamList& params, const TolkInternalMessage& request,
                                   MessageList& responses, int status, const std::string& errorText);
  virtual int describeSwitch(DeviceParam& param) = 0;
  // Turns a protocol-specific switch request into device parameters.
  virtual int thirdPartyToParam(const cJSON* request, DeviceParamList& params) = 0;
  virtual bool getDeviceFlag() const { return deviceFlag_; }
  // The "details" member of toJSON; null for none.
  virtual cJSON* getDetailsJSON(bool brief) const { return nullptr; }

  DeviceConnectionDetails getDetails() const;
  std::string getUniqueID() const;
  std::string getName() const;
  ConnectionPoint* getConnectionPoint() const { return point_.load(); }
  void setBusClient(ITolkInternalClient* client) { busClient_ = client; }
  ITolkInternalClient* getBusClient() const { return busClient_.load(); }

  bool isOnline() const { return online_.load(); }
  void setOnline(bool online) { online_ = online; }
  bool isAutoOffline() const { return autoOffline_.load(); }
  void setAutoOffline(bool autoOffline) { autoOffline_ = autoOffline; }

  // Something was heard from the device: online, missed-check count 0.
  void markAlive();
  // One periodic check without news; true when this took the device
  // offline (the third missed check of an auto-offline device).
  bool missCheck();

 protected:
  void clearDeviceFlag() { deviceFlag_ = false; }
  // The RSP to `request` with `status` and {"errorMessage": text}.
  static std::unique_ptr<TolkInternalMessage> errorAnswer(const TolkInternalMessage& request, int status,
                                                          const char* text);

 private:
  mutable std::mutex mutex_;  // details and the missed-check count
  DeviceConnectionDetails details_;
  std::atomic<ITolkInternalClient*> busClient_{nullptr};
  std::atomic<ConnectionPoint*> point_{nullptr};
  unsigned missedChecks_ = 0;
  std::atomic<bool> online_{false};
  std::atomic<bool> autoOffline_{true};
  bool deviceFlag_ = true;
};

class ConnectedRouter : public ConnectedDevice {
 public:
  explicit ConnectedRouter(const DeviceConnectionDetails& details) : ConnectedDevice(details) {}

  // Brief: {}; full: {"frame": the router's frame}.
  cJSON* getDetailsJSON(bool brief) const override;
  virtual Frame buildFrame() const = 0;
};
