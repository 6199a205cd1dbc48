#include "statewarden/NetworkConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

namespace statewarden {

namespace {

// Bus SETs (main thread) and the periodic scan both end up writing the file.
std::mutex& networkFileMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

uint32_t parseIpAddress(const std::string& text) {
  uint32_t result = 0;
  size_t pos = 0;
  for (int group = 0; group < 4; ++group) {
    uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      if (value > 255) return 0;
      ++pos;
    }
    if (group < 3) {
      if (pos >= text.size() || text[pos] != '.') return 0;
      ++pos;
    }
    result = (result << 8) | value;
  }
  return result;
}

std::string formatIpAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return text;
}

bool isUsableAddress(uint32_t value) { return value != 0 && value != 0xFFFFFFFFu; }

bool isHostAddress(uint32_t value) {
  const uint32_t first = value >> 24;
  return first >= 1 && first <= 223 && first != 127;
}

bool isNetmask(uint32_t value) {
  if (!isUsableAddress(value)) return false;
  const uint32_t inverted = ~value;
  // The zeros of a mask are one run at the bottom: ~mask + 1 is a power of two.
  return (inverted & (inverted + 1)) == 0;
}

std::string addressProblem(const std::string& name, uint32_t value) {
  if (name == "netmask") {
    return isNetmask(value) ? std::string() : formatIpAddress(value) + " is not a network mask";
  }
  return isHostAddress(value) ? std::string() : formatIpAddress(value) + " is not a host address";
}

void parseNetworkConfig(const std::string& text, NetworkAddresses& out) {
  static const char* const kKeys[] = {"IPADDR", "NETMASK", "GATEWAY"};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // An empty key would be a leading part of every name.
    if (eq == std::string::npos || eq == 0) continue;
    for (int k = 0; k < 3; ++k) {
      if (eq <= std::strlen(kKeys[k]) && line.compare(0, eq, kKeys[k], eq) == 0) {
        const uint32_t value = parseIpAddress(line.substr(eq + 1));
        if (k == 0) out.address = value;
        if (k == 1) out.netmask = value;
        if (k == 2) out.gateway = value;
        break;
      }
    }
  }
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

std::string networkConfigText(const NetworkAddresses& values) {
  return "USE_DHCP=0\nIPADDR=" + formatIpAddress(values.address) + "\nNETMASK=" + formatIpAddress(values.netmask) +
         "\nGATEWAY=" + formatIpAddress(values.gateway) + "\n";
}

bool writeNetworkConfig(const NetworkAddresses& values) {
  zlog(LOG_INFO, "SystemState:writing network config\n");
  std::lock_guard<std::mutex> lock(networkFileMutex());
  bool usable = true;
  const std::pair<const char*, uint32_t> checks[] = {
      {"system.ipAddress", values.address}, {"system.netmask", values.netmask}, {"system.gateway", values.gateway}};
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
  if (zorvix::replaceFileAtomically(zorvix::rootedPath(kNetworkConfPath), networkConfigText(values)) !=
      zorvix::FileWrite::kWritten) {
    std::printf("Error opening /zelk/etc/network.conf for writing\n");
    zlog(LOG_ERR, "Error opening /zelk/etc/network.conf for writing \n");
    return false;
  }
  zlog(LOG_INFO, "ok\n");
  return true;
}

}  // namespace statewarden
