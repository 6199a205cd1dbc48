#pragma once
// A list of QLP devices kept in a JSON container file:
//
//   {"version": ..., "<object name>": {"devices": [device JSON, ...]}}
//
// The structure owns its devices.
#include <string>
#include <vector>

#include "common/json/AbstractJSONTopLevelContainer.h"

class QLPDevice;

class QLPPersistedStructure : public AbstractJSONTopLevelContainer {
 public:
  // The file is `name` + ".json" (a frame path).
  explicit QLPPersistedStructure(const std::string& name);
  ~QLPPersistedStructure() override;
  QLPPersistedStructure(const QLPPersistedStructure&) = delete;
  QLPPersistedStructure& operator=(const QLPPersistedStructure&) = delete;

  // -1 without a "devices" item. Each element that loads as a device is
  // appended; one that does not is dropped (see droppedDevices()).
  int loadFromJSON(const cJSON* json) override;
  // {"devices": [...]}, in order.
  cJSON* toJSON() const override;
  std::string getObjectName() const override { return "qlpDeviceStructure"; }

  const std::vector<QLPDevice*>& getDevices() const { return devices; }
  // Takes ownership.
  void addDevice(QLPDevice* device) { devices.push_back(device); }
  // Elements of "devices" that the last loadFromJSON dropped.
  int droppedDevices() const { return dropped_; }

 protected:
  std::vector<QLPDevice*> devices;

 private:
  int dropped_ = 0;
};
