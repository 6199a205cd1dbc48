#pragma once
// The manager's own connection point and its router device until the
// router's take engine comes: a point of type "zorvixInternal" on an
// "internal" phy holding one router device, "zorvixDevice_<host id>",
// announced on the bus and renamed with the frame's name. The device takes
// no crosspoints yet: every pair of a SET on its path is refused.
#include <memory>
#include <string>

#include "common/connection/ConnectedDevice.h"
#include "common/connection/ConnectionPoint.h"

namespace zorvix::router {

// What the frame name reaches: the point that names the router device.
class RouterDisplayName {
 public:
  virtual ~RouterDisplayName() = default;
  // Takes the text as the point's display name and the router device's name.
  virtual void setDisplayName(const std::string& name) = 0;
};

class InterimRouterPoint : public ConnectionPoint, public RouterDisplayName {
 public:
  InterimRouterPoint(ITolkInternalClient* client, const std::string& name, const std::string& displayName,
                     const std::string& type, const std::string& deviceID, AbstractConnectionPointManager* manager);

  // Adds the router device (once).
  int start() override;
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;
  void setDisplayName(const std::string& name) override;

  const std::string& deviceID() const { return deviceID_; }

 private:
  DeviceConnectionDetails routerDetails(const std::string& name) const;
  const std::string deviceID_;
};

}  // namespace zorvix::router
