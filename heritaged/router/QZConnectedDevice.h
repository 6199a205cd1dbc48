#pragma once
// A QZ-family unit that is not a router (a panel, a gateway, another module):
// a device on the bus carrying the unit's identity, taking no switch.
#include <cjson/cJSON.h>

#include "common/connection/ConnectedDevice.h"
#include "heritaged/gdp/GDPDeviceInfo.h"

class QZConnectedDevice : public ConnectedDevice {
 public:
  QZConnectedDevice(const DeviceConnectionDetails& details, const GDPDeviceInfo& info);

  // The shared reading, then the identity from the same object.
  int loadFromJSON(const cJSON* json) override;
  // The shared device object followed by the identity's keys in the same
  // object (so "name" stands twice: the device's, then the unit's).
  cJSON* toJSON(bool brief) const override;
  // Family 9806, device type 1006 or 1007.
  bool checkDeviceType() override;
  int describeSwitch(DeviceParam&) override { return SWITCH_NOT_MINE; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }

  GDPDeviceInfo info() const;

 private:
  mutable std::mutex infoMutex_;
  GDPDeviceInfo info_;
};
