#pragma once
// The device labels file of a database, "dbpack_deviceLabels.json":
//   {"deviceLabels": [{"id": "...", "label": "...", "serial": "..."}, ...]}
#include <map>
#include <string>

namespace db {

struct DeviceLabel {
  std::string label;
  std::string serial;
};

// By device id; a repeated id keeps the last entry.
using DeviceLabels = std::map<std::string, DeviceLabel>;

// Reads the file with TlkDB::readFile (its errors pass through) and parses
// it. Throws std::runtime_error "deviceLabels not found", "deviceLabels is
// not array", "array entry is not object", or "id not found",
// "label not found", "serial not found" for a member that is missing or not
// a string.
DeviceLabels readDeviceLabels(const std::string& path);
// The same from the file's text.
DeviceLabels deviceLabelsFromText(const std::string& text);

}  // namespace db
