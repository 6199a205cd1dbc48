/*
 * Turns dotted addresses into 32-bit numbers and back, and reads and writes the network file's
 * text. Reading runs from parseNetworkConfig through parseIpAddress, so a malformed value arrives
 * as 0. Writing runs from replaceNetworkConfig through networkConfigText to a single atomic
 * replacement, under the one mutex that is the only shared state here.
 */
#include "common/util/NetworkConfig.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix {

namespace {

// A daemon may write the file from more than one thread (bus SETs and a scan).
std::mutex& networkFileMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool parseIpAddress(const std::string& text, uint32_t& out) {
  out = 0;
  uint32_t result = 0;
  size_t pos = 0;
  for (int group = 0; group < 4; ++group) {
    uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      // Tested after each digit, so value never passes 2559 and a long run of digits cannot wrap
      // round to a valid group.
      if (value > 255) return false;
      ++pos;
    }
    if (group < 3) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    result = (result << 8) | value;
  }
  out = result;
  return true;
}

uint32_t parseIpAddress(const std::string& text) {
  uint32_t value = 0;
  parseIpAddress(text, value);
  return value;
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

void parseNetworkConfig(const std::string& text, NetworkAddresses& out) {
  static const char* const kKeys[] = {"IPADDR", "NETMASK", "GATEWAY"};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // An empty key would be a leading part of every name.
    if (eq == std::string::npos || eq == 0) continue;
    for (int k = 0; k < 3; ++k) {
      // "IP=" therefore sets the address, while "IPADDR2=" fails the length test, which also keeps
      // compare from reading past the key's literal.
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

std::string networkConfigText(const NetworkAddresses& values) {
  return "USE_DHCP=0\nIPADDR=" + formatIpAddress(values.address) + "\nNETMASK=" + formatIpAddress(values.netmask) +
         "\nGATEWAY=" + formatIpAddress(values.gateway) + "\n";
}

NetworkConfigWrite replaceNetworkConfig(const std::string& framePath, const NetworkAddresses& values) {
  if (!isUsableAddress(values.address) || !isUsableAddress(values.netmask) || !isUsableAddress(values.gateway)) {
    return NetworkConfigWrite::kRefused;
  }
  std::lock_guard<std::mutex> lock(networkFileMutex());
  // A failure to open and a failure to write both come back as kOpenFailed.
  return replaceFileAtomically(rootedPath(framePath), networkConfigText(values)) == FileWrite::kWritten
             ? NetworkConfigWrite::kWritten
             : NetworkConfigWrite::kOpenFailed;
}

}  // namespace zorvix
