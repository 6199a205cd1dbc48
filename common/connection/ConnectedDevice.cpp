/*
 * Keeps one device's identity and online state and turns a SET on its path into bus answers.
 * handleSwitch first checks the point, its link and the device, then gives each parameter to the
 * subclass's describeSwitch and folds the results into one answer; handleParamResponse builds the
 * later answer for parameters that were only accepted. The mutex covers the details and the
 * missed-check count, while the online flag and the point pointer are atomics that are read
 * without it.
 */
#include "common/connection/ConnectedDevice.h"

#include "common/bus/StatusCodes.h"
#include "common/connection/ConnectionPoint.h"
#include "common/util/Utilities.h"

namespace {

cJSON* errorDetails(const std::string& text) {
  cJSON* details = cJSON_CreateObject();
  cJSON_AddStringToObject(details, "errorMessage", text.c_str());
  return details;
}

}  // namespace

std::unique_ptr<TolkInternalMessage> ConnectedDevice::errorAnswer(const TolkInternalMessage& request, int status,
                                                                  const char* text) {
  return std::make_unique<RSPMessage>(RSPMessage::makeForRequest(request, "param", status, errorDetails(text)));
}

ConnectedDevice::ConnectedDevice(const DeviceConnectionDetails& details) : details_(details) {
  valid = details.isValid();
}

// Parses into a fresh object, so nothing of the old details survives, and goes through the virtual
// setDetails so that an override sees the change too. The result is 0 even for unusable details;
// `valid` tells them apart.
int ConnectedDevice::loadFromJSON(const cJSON* json) {
  DeviceConnectionDetails details;
  details.loadFromJSON(json);
  setDetails(details);
  return 0;
}

cJSON* ConnectedDevice::toJSON() const { return toJSON(false); }

// Works on a copy of the details, so mutex_ is free again when getDetailsJSON runs and an override
// may call the locking getters. Asking the point for its uniqueID takes that point's info lock, so
// the caller must not hold it.
cJSON* ConnectedDevice::toJSON(bool brief) const {
  DeviceConnectionDetails details = getDetails();
  ConnectionPoint* point = getConnectionPoint();
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "name", details.getName().c_str());
  cJSON_AddStringToObject(json, "connectionPoint", point ? point->getUniqueID().c_str() : "");
  cJSON_AddStringToObject(json, "uniqueID", details.getUniqueID().c_str());
  cJSON_AddStringToObject(json, "type", details.getType().c_str());
  cJSON_AddStringToObject(json, "family", details.getFamily().c_str());
  cJSON_AddBoolToObject(json, "online", isOnline());
  if (cJSON* extra = getDetailsJSON(brief)) cJSON_AddItemToObject(json, "details", extra);
  return json;
}

void ConnectedDevice::setDetails(const DeviceConnectionDetails& details) {
  std::lock_guard<std::mutex> lock(mutex_);
  details_ = details;
  valid = details.isValid();
}

bool ConnectedDevice::setConnectionPoint(ConnectionPoint* point) {
  point_ = point;
  return true;
}

DeviceConnectionDetails ConnectedDevice::getDetails() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return details_;
}

std::string ConnectedDevice::getUniqueID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return details_.getUniqueID();
}

std::string ConnectedDevice::getName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return details_.getName();
}

void ConnectedDevice::markAlive() {
  std::lock_guard<std::mutex> lock(mutex_);
  missedChecks_ = 0;
  online_ = true;
}

// After markAlive the count is 0: two checks raise it to 1 and 2 and return false, the third makes
// it 3, takes the device offline and returns true. Later checks return false because the device is
// already offline, so the change is reported once.
bool ConnectedDevice::missCheck() {
  if (!autoOffline_.load()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (++missedChecks_ > 2 && online_.load()) {
    online_ = false;
    return true;
  }
  return false;
}

bool ConnectedDevice::handleSwitch(DeviceParamList& params, TolkInternalMessage& message, MessageList& responses) {
  ConnectionPoint* point = getConnectionPoint();
  if (point == nullptr) {
    responses.push_back(errorAnswer(message, STATUS_CONNECTION_POINT_NOT_FOUND, "IPS Not Found"));
    return false;
  }
  if (!point->isConnected()) {
    responses.push_back(errorAnswer(message, STATUS_CONNECTION_POINT_DISCONNECTED, "IPS Not Connected"));
    return false;
  }
  if (!isOnline()) {
    responses.push_back(errorAnswer(message, STATUS_DEVICE_NOT_FOUND, "ThirdPartyRouter offline"));
    return false;
  }

  const std::string uniqueID = getUniqueID();
  DeviceParamList::Params group;
  // A list may carry other devices' parameters; those are not ours to answer.
  if (!params.find(uniqueID, group)) return true;

  // SWITCH_APPLIED replaces only the start value, so it can't hide a refusal or a pending result.
  // Applied, refused, applied ends as SWITCH_REFUSED, with the first and third parameters in
  // `applied` and the second in `refused`.
  int aggregate = SWITCH_NOT_MINE;
  bool result = true;
  DeviceParamList applied;
  DeviceParamList refused;
  for (DeviceParam& param : group) {
    switch (describeSwitch(param)) {
      case SWITCH_APPLIED:
        if (aggregate == SWITCH_NOT_MINE) aggregate = SWITCH_APPLIED;
        applied.add(uniqueID, param);
        break;
      case SWITCH_REFUSED:
        aggregate = SWITCH_REFUSED;
        result = false;
        refused.add(uniqueID, param);
        break;
      case SWITCH_ACCEPTED:
        aggregate = SWITCH_ACCEPTED;
        break;
      default:
        break;
    }
  }

  if (aggregate == SWITCH_ACCEPTED) responses.push_back(std::make_unique<ACKMessage>(message));
  // Independent of the final answer: parameters that took effect are announced even when another
  // one in the same SET was refused.
  if (applied.size() > 0) {
    responses.push_back(std::make_unique<NOTMessage>("device." + uniqueID, "param", applied.toJSON("")));
  }
  if (aggregate == SWITCH_APPLIED) {
    responses.push_back(std::make_unique<RSPMessage>(message, STATUS_OK));
  } else if (aggregate == SWITCH_REFUSED) {
    // Without this the requester would hear only of the applied parameters,
    // or get a plain 200 when every one was refused.
    responses.push_back(std::make_unique<RSPMessage>(message.getPath(), message.header.src, message.getUniqueID(),
                                                     message.getVerb(), "param", STATUS_BAD_REQUEST,
                                                     refused.toJSON(uniqueID),
                                                     errorDetails("Parameter refused")));
  } else if (aggregate == SWITCH_NOT_MINE) {
    // Reached when no parameter of the group was accepted, applied or refused, as the aggregate
    // then still has its start value.
    result = false;
    responses.push_back(errorAnswer(message, STATUS_NOT_FOUND, "No parameter applies to this device"));
  }
  return result;
}

// The answer takes its path, destination, ID and verb from `request`, so the caller must keep that
// message until the result is known. Nothing is added when `params` holds nothing for this device.
void ConnectedDevice::handleParamResponse(DeviceParamList& params, const TolkInternalMessage& request,
                                          MessageList& responses, int status, const std::string& errorText) {
  const std::string uniqueID = getUniqueID();
  DeviceParamList::Params group;
  if (!params.find(uniqueID, group) || group.empty()) return;
  DeviceParamList copy;
  copy.sequence = 1;  // a copy keeps repeated parameters
  for (const DeviceParam& param : group) copy.add(uniqueID, param);
  responses.push_back(std::make_unique<RSPMessage>(request.getPath(), request.header.src, request.getUniqueID(),
                                                   request.getVerb(), nullptr, status, copy.toJSON(""),
                                                   errorDetails(errorText)));
}

// The brief form gives an empty object, not null, so "details" still appears in the device's JSON.
// The point lists devices with its device lock held, so buildFrame must not call the point's
// device functions.
cJSON* ConnectedRouter::getDetailsJSON(bool brief) const {
  cJSON* details = cJSON_CreateObject();
  if (!brief) cJSON_AddItemToObject(details, "frame", buildFrame().toJSON());
  return details;
}
