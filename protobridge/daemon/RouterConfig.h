#pragma once
// The external routers of the active database ("Router.json"):
//
//   {"Router": [{"Config": {"type", "name", "deviceid", "firstoutput",
//     "lastoutput", "firstinput", "lastinput", "level"}}, ...]}
//
// Each valid element becomes the description of a one-matrix router device
// (family "3rdparty", type "matrix") reached through the connection point
// named by "deviceid"; wire numbers are 1-based, the matrix's 0-based. An
// element that does not read is logged and skipped, the others are kept.
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "common/connection/DeviceConnectionDetails.h"

// One element's "Config"; false with the reason when it does not read.
bool readRouterConfig(const cJSON* config, DeviceConnectionDetails& details, std::string& error);
// The routers of a Router.json text; false with the reason when the text is
// not JSON or has no "Router" array (no routers then).
bool parseRouterFile(const std::string& text, std::vector<DeviceConnectionDetails>& routers, std::string& error);
// Reads the file (a frame path): the routers that load, every failure logged.
std::vector<DeviceConnectionDetails> readRouterFile(const std::string& path);
