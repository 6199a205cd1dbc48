#pragma once
// The user-interface label of this controller on a frame: the entry of
// /zelk/app/tolka/node/deviceLabels.json whose "port" holds the eth0 MAC
// address (without colons), kept in /zelk/etc/deviceName.
#include <string>

namespace statewarden {

constexpr const char* kDeviceLabelsPath = "/zelk/app/tolka/node/deviceLabels.json";
constexpr const char* kDeviceNamePath = "/zelk/etc/deviceName";

// The label, or "" when the MAC address, the file or a matching entry is
// missing. A label that is not one line of printable text is refused
// (logged) and gives "", so it can never add lines to the name file.
std::string findDeviceLabel();
// Writes the label as the whole name file (no line end) when its first line
// differs. Nothing for an empty label.
void syncDeviceNameFile(const std::string& label);

}  // namespace statewarden
