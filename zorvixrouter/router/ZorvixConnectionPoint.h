#pragma once
// The connection point of the frame daemon's own router device
// ("zorvix_" and the host id, type "zorvixInternal", one "internal" phy, not
// shown in the user interface). It holds exactly one device, the
// ZorvixConnectedRouter, and serves its path "device.zorvixDevice_<id>":
//
//   SET {"param": {output: input, ...}, "seq": [n, total]}  the device's take
//   GET {"objectName": [output, ...]}  RSP "device" {"param": {"physicalStatus":
//       [{output: the input the frame recorded for it, or ""}, ...]}}
//
// A message for another device name, a SET without "param" or a GET without
// an "objectName" array, and every other verb are not claimed. A "param"
// that is not an object is answered 400.
#include <memory>
#include <string>

#include "common/connection/ConnectionPoint.h"
#include "zorvixrouter/router/SwitchEngine.h"

namespace zorvix::router {

class ZorvixConnectionPoint : public ConnectionPoint {
 public:
  static constexpr const char* kType = "zorvixInternal";

  // `client`, `manager` and `engine` are not owned and may be null. The
  // point starts enabled and disconnected; its owner marks it connected.
  ZorvixConnectionPoint(ITolkInternalClient* client, const std::string& hostId, const std::string& displayName,
                        AbstractConnectionPointManager* manager, SwitchEngine* engine);

  // Creates the router device and adds it.
  void addRouterDevice(bool notify);
  std::string routerDeviceId() const;

  // The point's name, and the router device's (announced on the bus).
  void setDisplayName(const std::string& name);
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;
  int handleDeviceSET(const std::string& deviceID, TolkInternalMessage& message, MessageList& responses) override;
  bool handleDeviceMessage(const std::string& deviceName, TolkInternalMessage& message, MessageList& responses);
  bool showInUI() const override { return false; }

 private:
  bool handleGET(ConnectedDevice& device, TolkInternalMessage& message, MessageList& responses);

  const std::string hostId_;
  SwitchEngine* const engine_;
};

}  // namespace zorvix::router
