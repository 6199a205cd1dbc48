/*
 * Adds a mutex-guarded unit identity to the shared device: reading and writing JSON run the base
 * step first, and readers work on a copy from info().
 */
#include "heritaged/router/QZConnectedDevice.h"

QZConnectedDevice::QZConnectedDevice(const DeviceConnectionDetails& details, const GDPDeviceInfo& info)
    : ConnectedDevice(details), info_(info) {}

int QZConnectedDevice::loadFromJSON(const cJSON* json) {
  const int result = ConnectedDevice::loadFromJSON(json);
  std::lock_guard<std::mutex> lock(infoMutex_);
  info_.fromJSON(json);
  return result;
}

cJSON* QZConnectedDevice::toJSON(bool brief) const {
  cJSON* json = ConnectedDevice::toJSON(brief);
  info().toJSON(json);
  return json;
}

bool QZConnectedDevice::checkDeviceType() {
  // One copy, so both numbers come from the same identity even while loadFromJSON() replaces it.
  const GDPDeviceInfo unit = info();
  return unit.familyNumber == 9806 && (unit.deviceTypeNumber == 1006 || unit.deviceTypeNumber == 1007);
}

GDPDeviceInfo QZConnectedDevice::info() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return info_;
}
