/*
 * Puts the local frame on the bus as one router device and answers the messages sent to it. A SET
 * is checked for its "param" here and then handed to the ZorvixConnectedRouter made by
 * createDevice, which runs the pairs through the switch engine. A GET is answered here, straight
 * from the port status the engine's frame recorded. Both find the device by name first, so
 * addRouterDevice has to run before a message can be claimed.
 */
#include "zorvixrouter/router/ZorvixConnectionPoint.h"

#include <cstdio>

#include "common/connection/ConnectionPointPhy.h"
#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/router/ZorvixConnectedRouter.h"

namespace zorvix::router {

ZorvixConnectionPoint::ZorvixConnectionPoint(ITolkInternalClient* client, const std::string& hostId,
                                             const std::string& displayName, AbstractConnectionPointManager* manager,
                                             SwitchEngine* engine)
    : ConnectionPoint(kType, client, manager), hostId_(hostId), engine_(engine) {
  setUniqueID("zorvix_" + hostId);
  setName(displayName);
  setPhy(std::make_unique<InternalPhy>());
  setEnabled(true);
}

std::string ZorvixConnectionPoint::routerDeviceId() const { return boards::localRouterDeviceName(hostId_); }

void ZorvixConnectionPoint::addRouterDevice(bool notify) {
  // The device starts under kInitialName, not under the point's display name, until setDisplayName
  // is called.
  const DeviceConnectionDetails details(getUniqueID(), routerDeviceId(), ZorvixConnectedRouter::kFamily,
                                        ZorvixConnectedRouter::kType, ZorvixConnectedRouter::kInitialName);
  std::unique_ptr<ConnectedDevice> device = createDevice(details);
  // Nothing reports for the local frame: it stays online for the whole run.
  device->setAutoOffline(false);
  addDevice(std::move(device), notify);
}

// The point is renamed even when the device is not there yet. A device added later still starts
// with kInitialName, so the name has to be set again after addRouterDevice.
void ZorvixConnectionPoint::setDisplayName(const std::string& name) {
  setName(name);
  std::shared_ptr<ConnectedDevice> device = findDevice(routerDeviceId());
  if (!device) return;
  const DeviceConnectionDetails old = device->getDetails();
  device->setDetails(DeviceConnectionDetails(old.getConnectionPoint(), old.getUniqueID(), old.getFamily(),
                                             old.getType(), name));
  // Clients show the device by its name: they learn the new one at once.
  sendDeviceNOT(*device, true);
}

std::unique_ptr<ConnectedDevice> ZorvixConnectionPoint::createDevice(const DeviceConnectionDetails& details) {
  return std::make_unique<ZorvixConnectedRouter>(details, engine_, hostId_);
}

// Returns 1 for a claimed message, also when pairs were refused, and 0 for an unclaimed one. The
// verb is not checked here, so a GET passed in is served as a GET.
int ZorvixConnectionPoint::handleDeviceSET(const std::string& deviceID, TolkInternalMessage& message,
                                           MessageList& responses) {
  return handleDeviceMessage(deviceID, message, responses) ? 1 : 0;
}

bool ZorvixConnectionPoint::handleDeviceMessage(const std::string& deviceName, TolkInternalMessage& message,
                                                MessageList& responses) {
  const unsigned verb = message.getVerb();
  if (verb != VERB_SET && verb != VERB_GET) return false;
  std::shared_ptr<ConnectedDevice> device = findDevice(deviceName);
  if (!device) return false;
  if (verb == VERB_GET) return handleGET(*device, message, responses);

  cJSON* body = message.getBody();
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (param == nullptr) return false;
  if (!cJSON_IsObject(param)) {
    cJSON* details = cJSON_CreateObject();
    cJSON_AddStringToObject(details, "errorMessage", "\"param\" must be an object of port pairs");
    responses.push_back(
        std::make_unique<RSPMessage>(RSPMessage::makeForRequest(message, "param", STATUS_BAD_REQUEST, details)));
    return true;
  }
  DeviceParamList params(deviceName, body);
  // The result tells whether a NOT was added, which does not matter here: the message is claimed
  // either way, and refusals are named in the RSP.
  device->handleSwitch(params, message, responses);
  return true;
}

bool ZorvixConnectionPoint::handleGET(ConnectedDevice&, TolkInternalMessage& message, MessageList& responses) {
  std::printf("\n\n****GET PHY STAT");
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(message.getBody(), "objectName");
  if (!cJSON_IsArray(names)) return false;
  cJSON* status = cJSON_CreateArray();
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    // Entries that are not strings are dropped without a placeholder, so ["a", 5] gives one status
    // entry, not two.
    if (!cJSON_IsString(name)) continue;
    const std::string output = name->valuestring;
    // Without an engine each output reads "", the same as an output with no recorded input.
    const std::string input = engine_ != nullptr ? engine_->frame().getPortStatus(output) : std::string();
    std::printf("%s <- %s\n", output.c_str(), input.c_str());
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, output.c_str(), input.c_str());
    cJSON_AddItemToArray(status, entry);
  }
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToObject(param, "physicalStatus", status);
  responses.push_back(std::make_unique<RSPMessage>("device", message.header.src, message.getUniqueID(), VERB_GET,
                                                   nullptr, STATUS_OK, param));
  return true;
}

}  // namespace zorvix::router
