#pragma once
// statewarden's side of the controller's network file (common/util/
// NetworkConfig.h): reading it with statewarden's report of a missing file,
// and writing it with statewarden's log lines.
#include <cstdint>
#include <string>

#include "common/util/NetworkConfig.h"

namespace statewarden {

using zorvix::formatIpAddress;
using zorvix::isHostAddress;
using zorvix::isNetmask;
using zorvix::isUsableAddress;
using zorvix::kNetworkConfPath;
using zorvix::NetworkAddresses;
using zorvix::networkConfigText;
using zorvix::parseIpAddress;
using zorvix::parseNetworkConfig;

// Why the value cannot be the named parameter ("ipAddress", "netmask" or
// "gateway"), or "" when it can.
std::string addressProblem(const std::string& name, uint32_t value);

// Reads the file into `out` (parseNetworkConfig). False, with a LOG_CRIT
// line, when the file cannot be opened.
bool readNetworkConfig(NetworkAddresses& out);

// Writes the four lines in one step (replaceNetworkConfig). Refuses
// (LOG_ERR "Error loading network params.\n", false) when a value is not
// usable. False, with the opening error logged, when the file cannot be
// written; the old file is then left as it was.
bool writeNetworkConfig(const NetworkAddresses& values);

}  // namespace statewarden
