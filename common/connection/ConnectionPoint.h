#pragma once
// One configured link from a daemon to the devices behind it: a uniqueID, a
// type, a display name, one or more phys, an enabled flag and a connected
// state, and the devices reached through it.
//
// A point announces its own changes and those of its devices as NOT
// "device" ({"param": ...} or {"paramDelete": ...}), and subscribes each
// device's path "device.<uniqueID>" so the dispatcher routes that path here.
// A SET on the path reaches the device through handleDeviceSET.
//
// Locking: the device mutex guards the device map; the info mutex guards the
// identity texts and the phys. Notifications are sent after both are
// released. A point owned by a manager is only removed under the manager's
// points mutex, so code running under that mutex (stop, removeAllDevices,
// handleDeviceSET) must not call back into the manager's locked operations.
#include <cjson/cJSON.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/connection/ConnectedDevice.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/connection/DeviceConnectionDetails.h"
#include "common/json/AbstractJSONBackedData.h"

class AbstractConnectionPointManager;
class ITolkInternalClient;

class ConnectionPoint : public AbstractJSONBackedData {
 public:
  // `busClient` and `manager` are not owned and may be null (nothing is then
  // sent, subscribed or reported to a manager).
  ConnectionPoint(std::string type, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  ~ConnectionPoint() override;
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // Requires "type", "phy" (at least one valid phy), "name" and "uniqueID";
  // -1 with a log line otherwise. Phys are appended, so load a fresh point.
  int loadFromJSON(const cJSON* json) override;
  // {"type", "name", "uniqueID", "phy": [...], "enabled", "connected", "showInUI"}.
  cJSON* toJSON() const override;

  virtual std::string getName() const;
  virtual void setName(const std::string& name);
  virtual std::string getType() const;
  // Takes the other point's settings (the caller decides about start/stop).
  virtual void update(ConnectionPoint& other);
  // Stores the state; a change sets every device online/offline and
  // announces the point.
  virtual void setConnected(bool connected);
  virtual bool isConnected() const { return connected_.load(); }
  // Derived points open their links here.
  virtual int start() { return 0; }
  // Disconnects; derived points close their links here.
  virtual void stop() { setConnected(false); }
  virtual cJSON* devicesToJSON() const;
  // Appends every device's JSON (brief when asked) to `array`; the count.
  virtual int appendDeviceConnections(cJSON* array, bool brief) const;
  virtual std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) = 0;
  // Takes the device (a device with the same uniqueID is replaced), subscribes
  // its path and marks it alive, announcing it when `notify` is set.
  virtual void addDevice(std::unique_ptr<ConnectedDevice> device, bool notify);
  // Removes the device (announced by "paramDelete"); false when absent.
  virtual bool removeDevice(const std::string& uniqueID);
  // 1 when a SET reached a device of this point (its answers are added),
  // 0 when the message is not for this point.
  virtual int handleDeviceSET(const std::string& deviceID, TolkInternalMessage& message, MessageList& responses);
  virtual void notifyDeleted();
  virtual void notifyChanged();
  virtual bool showInUI() const { return true; }

  std::string getUniqueID() const;
  void setUniqueID(const std::string& uniqueID);
  bool isEnabled() const { return enabled_.load(); }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // True when the first phy is a "tcp" or "udp" IP phy whose device side
  // connects to this system (server flag 0).
  bool isServerConnectionPoint() const;
  bool isDeletable() const { return deletable_.load(); }
  // Only deletable points take the mark.
  void markForDeletion(int value);
  bool isMarkedForDeletion() const { return deletable_.load() && deletionMark_.load() != 0; }
  // Replaces every phy by this one.
  void setPhy(std::unique_ptr<ConnectionPointPhy> phy);
  size_t phyCount() const;
  // A copy of the phy at `index` in JSON form, or null.
  cJSON* phyToJSON(size_t index) const;

  // Marks the device alive; with `notify`, announces it.
  void sendDeviceNOT(ConnectedDevice& device, bool notify);
  // Takes new details for a held device: 1 (and announced) when it was
  // offline, 0 when it was online or is not held.
  int updateDevice(const DeviceConnectionDetails& details);
  // updateDevice, or a new device (taken off every other point of the
  // manager); 1 when the device is new or came back online.
  int updateOrAddDevice(const DeviceConnectionDetails& details);
  void setDevicesOnline(bool online);
  // One periodic check; auto-offline devices without news go offline on the
  // third missed check (one notification for all of them).
  void checkDevicesOnline();
  void removeAllDevices();

  bool hasDevice(const std::string& uniqueID) const;
  size_t deviceCount() const;
  ITolkInternalClient* getBusClient() const { return busClient_; }
  AbstractConnectionPointManager* getManager() const { return manager_; }

 protected:
  void setDeletable(bool deletable) { deletable_ = deletable; }
  // Sends NOT "device" {key: {member: array}}; takes the array.
  void sendNotification(const char* key, const char* member, cJSON* array) const;
  std::shared_ptr<ConnectedDevice> findDevice(const std::string& uniqueID) const;
  // The devices held now; each stays valid for its holder after removal.
  std::vector<std::shared_ptr<ConnectedDevice>> devices() const;

 private:
  mutable std::mutex infoMutex_;  // phys_, uniqueID_, type_, name_
  std::vector<std::unique_ptr<ConnectionPointPhy>> phys_;
  std::string uniqueID_;
  std::string type_;
  std::string name_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> connected_{false};

  // Devices are shared so that one being handled on the bus thread outlives
  // its removal from the map by another thread.
  mutable std::mutex deviceMutex_;
  std::map<std::string, std::shared_ptr<ConnectedDevice>> devices_;

  ITolkInternalClient* const busClient_;
  std::atomic<int> deletionMark_{0};
  std::atomic<bool> deletable_{false};
  AbstractConnectionPointManager* const manager_;
};
