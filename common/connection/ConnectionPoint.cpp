/*
 * Represents one link of a daemon together with the devices reached through it, and reports
 * changes of both as notifications on the bus path "device". Link changes come in through
 * setConnected, which passes the new state to the devices; device reports come in through
 * updateDevice and updateOrAddDevice, and SETs through handleDeviceSET. infoMutex_ guards the
 * type, name, uniqueID and phys, deviceMutex_ the device map. Neither is recursive, and where both
 * are needed deviceMutex_ is taken first. Notifications are sent with both released.
 */
#include "common/connection/ConnectionPoint.h"

#include <cstdio>
#include <utility>

#include "common/bus/StatusCodes.h"
#include "common/client/ITolkInternalClient.h"
#include "common/connection/AbstractConnectionPointManager.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

ConnectionPoint::ConnectionPoint(std::string type, ITolkInternalClient* busClient,
                                 AbstractConnectionPointManager* manager)
    : type_(std::move(type)), busClient_(busClient), manager_(manager) {}

// The map is walked without deviceMutex_, so no other thread may still be using the point here. No
// removal notices are sent.
ConnectionPoint::~ConnectionPoint() {
  // A device still held elsewhere must not reach back into a dead point.
  for (auto& entry : devices_) entry.second->setConnectionPoint(nullptr);
  if (zorvix::verbose()) {
    printTimestamp();
    printf("%s - %p\n", "~ConnectionPoint", static_cast<void*>(this));
  }
}

// Members are stored as they are read, so after -1 the point may be partly filled. Invalid phys
// are skipped, and one valid phy is enough: of three entries with one invalid, two are kept and
// loading goes on.
int ConnectionPoint::loadFromJSON(const cJSON* json) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  if (!getStringItem(json, "type", type_)) {
    zlog(LOG_WARNING, "ConnectionPointDetails::loadFromJSON - type not specified.\n");
    return -1;
  }
  const cJSON* phys = cJSON_GetObjectItemCaseSensitive(json, "phy");
  if (phys == nullptr) {
    zlog(LOG_WARNING, "ConnectionPointDetails::loadFromJSON - phy not specified.\n");
    return -1;
  }
  size_t accepted = 0;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, phys) {
    std::unique_ptr<ConnectionPointPhy> phy = ConnectionPointPhy::createFromJSON(entry);
    if (!phy) {
      zlog(LOG_WARNING, "ConnectionPointDetails::loadFromJSON - invalid phy details.\n");
      continue;
    }
    phys_.push_back(std::move(phy));
    ++accepted;
  }
  if (accepted == 0) {
    zlog(LOG_WARNING, "ConnectionPointDetails::loadFromJSON - no valid phy found.\n");
    return -1;
  }
  if (!getStringItem(json, "name", name_)) {
    zlog(LOG_WARNING, "ConnectionPointDetails::loadFromJSON - name not specified.\n");
    return -1;
  }
  if (!getStringItem(json, "uniqueID", uniqueID_)) {
    zlog(LOG_WARNING, "ConnectionPointDetails::loadFromJSON - uniqueID not specified.\n");
    return -1;
  }
  // A missing "enabled" keeps the current setting. Only a JSON true enables the point; the number
  // 1 disables it.
  if (const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(json, "enabled")) enabled_ = cJSON_IsTrue(enabled);
  return 0;
}

// getType() locks infoMutex_ itself, so it has to be called before the block below; inside it the
// thread would block on its own lock.
cJSON* ConnectionPoint::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", getType().c_str());
  cJSON* phys = cJSON_CreateArray();
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    cJSON_AddStringToObject(json, "name", name_.c_str());
    cJSON_AddStringToObject(json, "uniqueID", uniqueID_.c_str());
    for (const auto& phy : phys_) cJSON_AddItemToArray(phys, phy->toJSON());
  }
  cJSON_AddItemToObject(json, "phy", phys);
  cJSON_AddBoolToObject(json, "enabled", isEnabled());
  cJSON_AddBoolToObject(json, "connected", isConnected());
  cJSON_AddBoolToObject(json, "showInUI", showInUI());
  return json;
}

std::string ConnectionPoint::getName() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return name_;
}

void ConnectionPoint::setName(const std::string& name) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  name_ = name;
}

std::string ConnectionPoint::getType() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return type_;
}

std::string ConnectionPoint::getUniqueID() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return uniqueID_;
}

void ConnectionPoint::setUniqueID(const std::string& uniqueID) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  uniqueID_ = uniqueID;
}

// Moves the phys out of `other`, which is left without phys and uniqueID and is of no further use
// as a point. The two info locks are never held together, so there is no lock order between points
// to observe.
void ConnectionPoint::update(ConnectionPoint& other) {
  setName(other.getName());
  std::vector<std::unique_ptr<ConnectionPointPhy>> incoming;
  {
    std::lock_guard<std::mutex> lock(other.infoMutex_);
    incoming.swap(other.phys_);
  }
  bool same;
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    same = incoming.size() == phys_.size();
    // Compares by position, so the same phys in another order count as a change and stop the link.
    // When all are equal, the running link and its phys stay untouched.
    for (size_t i = 0; same && i < phys_.size(); ++i) same = phys_[i]->equals(*incoming[i]);
  }
  if (!same) {
    // The link changes: close it on the old phys before they go.
    stop();
    // Taken only after stop(), because a stop that reports the lost link through setConnected
    // needs this lock itself. The old phys end up in `incoming` and are destroyed when the
    // function returns, outside the lock.
    std::lock_guard<std::mutex> lock(infoMutex_);
    phys_.swap(incoming);
  }
  std::string type = other.getType();
  std::string uniqueID = other.getUniqueID();
  // With its uniqueID empty, `other` can no longer announce itself through notifyChanged() under
  // the ID this point now carries.
  other.setUniqueID("");
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    type_ = type;
    uniqueID_ = uniqueID;
  }
  setEnabled(other.isEnabled());
}

// The atomic exchange lets only the call that really changes the state go on, so repeated reports
// of the same state send nothing. Both locks are taken further down, so the caller must hold
// neither.
void ConnectionPoint::setConnected(bool connected) {
  zlog(LOG_DEBUG, "%s, %s = %d\n", "virtual void ConnectionPoint::setConnected(bool)", getUniqueID().c_str(),
       connected ? 1 : 0);
  bool previous = connected_.exchange(connected);
  if (previous != connected) {
    setDevicesOnline(connected);
    notifyChanged();
  }
}

// Each device's toJSON asks this point for its uniqueID, which takes infoMutex_ while deviceMutex_
// is held. Code holding infoMutex_ must therefore never ask for deviceMutex_, or two threads could
// deadlock.
cJSON* ConnectionPoint::devicesToJSON() const {
  cJSON* array = cJSON_CreateArray();
  std::lock_guard<std::mutex> lock(deviceMutex_);
  for (const auto& entry : devices_) cJSON_AddItemToArray(array, entry.second->toJSON(false));
  return array;
}

int ConnectionPoint::appendDeviceConnections(cJSON* array, bool brief) const {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  for (const auto& entry : devices_) cJSON_AddItemToArray(array, entry.second->toJSON(brief));
  return static_cast<int>(devices_.size());
}

void ConnectionPoint::addDevice(std::unique_ptr<ConnectedDevice> device, bool notify) {
  if (!device) return;
  const std::string uniqueID = device->getUniqueID();
  std::shared_ptr<ConnectedDevice> shared(std::move(device));
  // A replaced device goes after the lock: its destructor may wait for its
  // own threads, which may look at this point's devices.
  std::shared_ptr<ConnectedDevice> replaced;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // Set before the device enters the map, so whoever finds it there also finds its point and bus
    // client.
    shared->setConnectionPoint(this);
    shared->setBusClient(busClient_);
    replaced = std::exchange(devices_[uniqueID], shared);
  }
  if (busClient_ != nullptr) busClient_->subscribe("device." + uniqueID);
  if (manager_ != nullptr) manager_->noteDevicePath(uniqueID);
  sendDeviceNOT(*shared, notify);
}

bool ConnectionPoint::removeDevice(const std::string& uniqueID) {
  cJSON* brief = nullptr;
  std::shared_ptr<ConnectedDevice> removed;  // goes after the lock, as in addDevice
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    auto it = devices_.find(uniqueID);
    if (it == devices_.end()) return false;
    // Set before the JSON is built, so that the removal notice shows the device as offline.
    it->second->setOnline(false);
    brief = it->second->toJSON(true);
    removed = std::move(it->second);
    devices_.erase(it);
  }
  cJSON* array = cJSON_CreateArray();
  cJSON_AddItemToArray(array, brief);
  sendNotification("paramDelete", "deviceConnection", array);
  return true;
}

void ConnectionPoint::removeAllDevices() {
  cJSON* array = cJSON_CreateArray();
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    for (const auto& entry : devices_) {
      ConnectedDevice& device = *entry.second;
      device.setOnline(false);
      cJSON_AddItemToArray(array, device.toJSON(true));
      zlog(LOG_INFO, "Device %s(%s) is offline.\n", device.getName().c_str(), entry.first.c_str());
      ++count;
    }
  }
  // One notice covers all devices. sendNotification takes the array over, so it is deleted here
  // only when nothing is sent.
  if (count > 0) {
    sendNotification("paramDelete", "deviceConnection", array);
  } else {
    cJSON_Delete(array);
  }
  std::lock_guard<std::mutex> lock(deviceMutex_);
  devices_.clear();
}

// Lists every device in full, including those already in the requested state. The devices stay in
// the map, hence "param" and not "paramDelete".
void ConnectionPoint::setDevicesOnline(bool online) {
  cJSON* array = cJSON_CreateArray();
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    for (const auto& entry : devices_) {
      ConnectedDevice& device = *entry.second;
      device.setOnline(online);
      cJSON_AddItemToArray(array, device.toJSON(false));
      if (!online) zlog(LOG_INFO, "Device %s(%s) is offline.\n", device.getName().c_str(), entry.first.c_str());
      ++count;
    }
  }
  if (count > 0) {
    sendNotification("param", "deviceConnection", array);
  } else {
    cJSON_Delete(array);
  }
}

// One pass of the missed-check count. A device last heard before pass 1 is still online after
// passes 1 and 2 and is reported in pass 3; from pass 4 on it is skipped as offline. All devices
// lost in the same pass share one brief notice.
void ConnectionPoint::checkDevicesOnline() {
  cJSON* array = cJSON_CreateArray();
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    for (const auto& entry : devices_) {
      ConnectedDevice& device = *entry.second;
      if (!device.isOnline()) continue;
      if (device.missCheck()) {
        cJSON_AddItemToArray(array, device.toJSON(true));
        zlog(LOG_INFO, "Device %s(%s) is offline.\n", device.getName().c_str(), entry.first.c_str());
        ++count;
      }
    }
  }
  if (count > 0) {
    sendNotification("param", "deviceConnection", array);
  } else {
    cJSON_Delete(array);
  }
}

// Returns 0 when the message isn't for this point (another verb, an unknown device, no "param")
// and adds no answer then. 1 means it was dealt with, even if the device refused it; the outcome
// is in `responses`.
int ConnectionPoint::handleDeviceSET(const std::string& deviceID, TolkInternalMessage& message,
                                     MessageList& responses) {
  if (message.getVerb() != VERB_SET) return 0;
  // The shared pointer keeps the device alive through handleSwitch even if another thread removes
  // it meanwhile, and deviceMutex_ isn't held during the switch.
  std::shared_ptr<ConnectedDevice> device = findDevice(deviceID);
  if (!device) return 0;
  cJSON* body = message.getBody();
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (param == nullptr) return 0;
  if (!cJSON_IsObject(param) || param->child == nullptr) {
    cJSON* details = cJSON_CreateObject();
    cJSON_AddStringToObject(details, "errorMessage", "\"param\" must be an object of device parameters");
    responses.push_back(std::make_unique<RSPMessage>(
        RSPMessage::makeForRequest(message, "param", STATUS_BAD_REQUEST, details)));
    return 1;
  }
  DeviceParamList params(deviceID, body);
  device->handleSwitch(params, message, responses);
  return 1;
}

void ConnectionPoint::notifyChanged() {
  if (getUniqueID().empty()) return;
  cJSON* array = cJSON_CreateArray();
  cJSON_AddItemToArray(array, toJSON());
  sendNotification("param", isServerConnectionPoint() ? "serverConnectionPoint" : "connectionPoint", array);
}

void ConnectionPoint::notifyDeleted() {
  cJSON* array = cJSON_CreateArray();
  cJSON_AddItemToArray(array, toJSON());
  sendNotification("paramDelete", isServerConnectionPoint() ? "serverConnectionPoint" : "connectionPoint", array);
}

// Only the first phy decides. A tcp or udp phy whose getServer() is 0 makes this a server point; a
// nonzero value, another type in first place or no phy at all doesn't. The cast also rejects a phy
// that names such a type without being an IPPhy.
bool ConnectionPoint::isServerConnectionPoint() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  if (phys_.empty()) return false;
  const ConnectionPointPhy& phy = *phys_.front();
  if (phy.getType() != "tcp" && phy.getType() != "udp") return false;
  const auto* ip = dynamic_cast<const IPPhy*>(&phy);
  return ip != nullptr && ip->getServer() == 0;
}

// Only records the mark; nothing is stopped or removed here.
void ConnectionPoint::markForDeletion(int value) {
  if (!isDeletable()) return;
  zlog(LOG_DEBUG, "%s marked for deletion val=%d.\n", getUniqueID().c_str(), value);
  deletionMark_ = value;
}

// Null leaves the point without a phy. Unlike update(), this neither compares the phys nor stops
// the link.
void ConnectionPoint::setPhy(std::unique_ptr<ConnectionPointPhy> phy) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  phys_.clear();
  if (phy) phys_.push_back(std::move(phy));
}

size_t ConnectionPoint::phyCount() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return phys_.size();
}

cJSON* ConnectionPoint::phyToJSON(size_t index) const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return index < phys_.size() ? phys_[index]->toJSON() : nullptr;
}

// Marks the device alive even when no notice is wanted, and does so first so that the JSON shows
// it online.
void ConnectionPoint::sendDeviceNOT(ConnectedDevice& device, bool notify) {
  device.markAlive();
  if (!notify) return;
  cJSON* array = cJSON_CreateArray();
  cJSON_AddItemToArray(array, device.toJSON(false));
  sendNotification("param", "deviceConnection", array);
}

// 1 means the device was offline and is back, which is announced. An unknown device gives 0, as
// does one already online, whose new details are stored without a notice.
int ConnectionPoint::updateDevice(const DeviceConnectionDetails& details) {
  std::shared_ptr<ConnectedDevice> device = findDevice(details.getUniqueID());
  if (!device) return 0;
  bool wasOnline = device->isOnline();
  device->setDetails(details);
  if (!wasOnline) {
    sendDeviceNOT(*device, true);
    return 1;
  }
  device->markAlive();
  return 0;
}

// Returns 1 for a new device or one that was offline, and only then sends a notice. 0 means it was
// already online, or createDevice made none.
int ConnectionPoint::updateOrAddDevice(const DeviceConnectionDetails& details) {
  const std::string uniqueID = details.getUniqueID();
  std::shared_ptr<ConnectedDevice> device = findDevice(uniqueID);
  int result;
  if (!device) {
    std::unique_ptr<ConnectedDevice> created = createDevice(details);
    if (!created) return 0;
    created->setOnline(true);
    // Added without a notice, since the single one is sent at the end, after the manager was asked
    // to take the device from its other points.
    addDevice(std::move(created), false);
    if (manager_ != nullptr) manager_->removeDeviceFromOtherPoints(uniqueID, getUniqueID());
    // Looked up again because `created` was moved away; another thread may have removed the device
    // by now.
    device = findDevice(uniqueID);
    result = 1;
    if (!device) return result;
  } else {
    // Has to be read before sendDeviceNOT, which sets the device online.
    result = device->isOnline() ? 0 : 1;
    device->setDetails(details);
  }
  sendDeviceNOT(*device, result == 1);
  return result;
}

bool ConnectionPoint::hasDevice(const std::string& uniqueID) const { return findDevice(uniqueID) != nullptr; }

size_t ConnectionPoint::deviceCount() const {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  return devices_.size();
}

std::shared_ptr<ConnectedDevice> ConnectionPoint::findDevice(const std::string& uniqueID) const {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  auto it = devices_.find(uniqueID);
  return it == devices_.end() ? nullptr : it->second;
}

// A snapshot: the caller can walk it without deviceMutex_, and the devices in it stay alive even
// if they are removed from the point.
std::vector<std::shared_ptr<ConnectedDevice>> ConnectionPoint::devices() const {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  std::vector<std::shared_ptr<ConnectedDevice>> out;
  out.reserve(devices_.size());
  for (const auto& entry : devices_) out.push_back(entry.second);
  return out;
}

// Owns `array` from here on, also without a bus client, when it is deleted along with its wrapper.
// Callers must not use or free it afterwards.
void ConnectionPoint::sendNotification(const char* key, const char* member, cJSON* array) const {
  cJSON* value = cJSON_CreateObject();
  cJSON_AddItemToObject(value, member, array);
  if (busClient_ == nullptr) {
    cJSON_Delete(value);
    return;
  }
  NOTMessage message("device", key, value);
  busClient_->sendMessage(message);
}
