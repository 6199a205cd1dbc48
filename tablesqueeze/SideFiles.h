#pragma once
// The database's device labels and port labels ("dbpack_deviceLabels.json",
// "dbpack_portLabels.json"), which both conversions need to name devices and
// ports as the user sees them.
#include <cjson/cJSON.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tablesqueeze/LogicalIORow.h"

namespace tablesqueeze {

struct DeviceLabel {
  std::string id;
  std::string label;
  std::string serial;
};

using PortLabels = std::map<std::string, std::string, std::less<>>;
using DeviceMapper = std::function<std::string(const std::string&)>;

// In file order. Throws readFile's errors, "parseDeviceLabels root is not
// object", "deviceLabels not found", "deviceLabels is not array" and
// jsonGetString's messages for an entry.
std::vector<DeviceLabel> parseDeviceLabels(const std::string& path);

// Port text -> label (reverse: label -> port text). With a mapper, the device
// part of a key (up to its first ".") is replaced by the mapper's non-empty
// answer. Throws readFile's errors, "loadPortLabels root is not object",
// "portLabels not found", "portLabels is not object",
// "portLabel entry value is not string".
PortLabels loadPortLabels(const std::string& path, bool reverse, const DeviceMapper& mapper = nullptr);

// The label of the first entry with that id, else `fallback`.
std::string findDeviceLabel(const std::vector<DeviceLabel>& labels, const std::string& id,
                            const std::string& fallback);
// A mapper giving a device id's label, or the name unchanged. `labels` must
// outlive it.
DeviceMapper deviceIdToLabel(const std::vector<DeviceLabel>& labels);

// Throws "CatEntry JSON obj is null", "CatEntry JSON string value is null",
// "CatEntry JSON invalid object type".
CatEntry readCatEntry(const cJSON* item);

// A cJSON number's integer value, low 32 bits (a fraction cut toward zero);
// 0 for anything else.
int32_t cjsonInt32(const cJSON* item);

}  // namespace tablesqueeze
