/*
 * Loads and stores the controller's network file for statewarden, wrapping the shared parsing and
 * replacing helpers in statewarden's own checks and log lines. Reading takes in the whole text
 * before parsing it into the caller's struct. Writing tests all three values first, so a refused
 * set never reaches the file.
 */
#include "statewarden/NetworkConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

namespace statewarden {

std::string addressProblem(const std::string& name, uint32_t value) {
  // Only the name "netmask" gets the mask test; every other name, known or not, is judged as a
  // host address.
  if (name == "netmask") {
    return isNetmask(value) ? std::string() : formatIpAddress(value) + " is not a network mask";
  }
  return isHostAddress(value) ? std::string() : formatIpAddress(value) + " is not a host address";
}

bool readNetworkConfig(NetworkAddresses& out) {
  std::ifstream in(zorvix::rootedPath(kNetworkConfPath));
  if (!in) {
    zlog(LOG_CRIT, "WARNING: %s: zelk/etc/network.conf missing or unable to be opened\n",
         "void SystemState::get_net_settings(unsigned int*, unsigned int*, unsigned int*)");
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  parseNetworkConfig(text.str(), out);
  return true;
}

bool writeNetworkConfig(const NetworkAddresses& values) {
  zlog(LOG_INFO, "SystemState:writing network config\n");
  bool usable = true;
  const std::pair<const char*, uint32_t> checks[] = {
      {"system.ipAddress", values.address}, {"system.netmask", values.netmask}, {"system.gateway", values.gateway}};
  // The loop carries on past a bad value, so one refused write prints a line for each unusable
  // value, not just the first.
  for (const auto& [oid, value] : checks) {
    if (!isUsableAddress(value)) {
      printTimestamp();
      std::printf("IP Address Error: %s=%x\n", oid, value);
      usable = false;
    }
  }
  if (!usable) {
    zlog(LOG_ERR, "Error loading network params.\n");
    return false;
  }
  if (zorvix::replaceNetworkConfig(kNetworkConfPath, values) != zorvix::NetworkConfigWrite::kWritten) {
    std::printf("Error opening /zelk/etc/network.conf for writing\n");
    zlog(LOG_ERR, "Error opening /zelk/etc/network.conf for writing \n");
    return false;
  }
  zlog(LOG_INFO, "ok\n");
  return true;
}

}  // namespace statewarden
