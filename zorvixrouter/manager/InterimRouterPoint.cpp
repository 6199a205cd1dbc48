/*
 * Keeps one placeholder router device on the bus under a fixed device id. start() has the device
 * created through createDevice(), and a later setDisplayName() renames the point first, then hands
 * the device new details and sends its notice. Both paths build those details in routerDetails().
 */
#include "zorvixrouter/manager/InterimRouterPoint.h"

namespace zorvix::router {

namespace {

class InterimRouterDevice : public ConnectedRouter {
 public:
  explicit InterimRouterDevice(const DeviceConnectionDetails& details) : ConnectedRouter(details) {
    setAutoOffline(false);
  }
  Frame buildFrame() const override { return Frame(); }
  int describeSwitch(DeviceParam&) override { return SWITCH_REFUSED; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return -1; }
};

}  // namespace

InterimRouterPoint::InterimRouterPoint(ITolkInternalClient* client, const std::string& name,
                                       const std::string& displayName, const std::string& type,
                                       const std::string& deviceID, AbstractConnectionPointManager* manager)
    : ConnectionPoint(type, client, manager), deviceID_(deviceID) {
  setUniqueID(name);
  setName(displayName);
}

DeviceConnectionDetails InterimRouterPoint::routerDetails(const std::string& name) const {
  return DeviceConnectionDetails(getUniqueID(), deviceID_, "router", getType(), name);
}

int InterimRouterPoint::start() {
  // A second start() finds the id already present and adds nothing, so the point keeps a single
  // router device.
  if (!hasDevice(deviceID_)) addDevice(createDevice(routerDetails(getName())), true);
  return 0;
}

std::unique_ptr<ConnectedDevice> InterimRouterPoint::createDevice(const DeviceConnectionDetails& details) {
  return std::make_unique<InterimRouterDevice>(details);
}

void InterimRouterPoint::setDisplayName(const std::string& name) {
  setName(name);
  std::shared_ptr<ConnectedDevice> device = findDevice(deviceID_);
  // Before start() there is no device to rename; the name set on the point is what start() later
  // passes on through getName().
  if (!device) return;
  device->setDetails(routerDetails(name));
  sendDeviceNOT(*device, true);
}

}  // namespace zorvix::router
