#pragma once
// The controller's network file, /zelk/etc/network.conf: KEY=value lines of
// which statewarden reads IPADDR, NETMASK and GATEWAY and writes exactly
//
//   USE_DHCP=0
//   IPADDR=<dotted quad>
//   NETMASK=<dotted quad>
//   GATEWAY=<dotted quad>
//
// virovovov writes the same file and zorvixrouter reads it. Addresses are
// unsigned 32-bit values, first dotted group in the most significant byte;
// 0 and 0xFFFFFFFF stand for "no valid address".
#include <cstdint>
#include <string>

namespace statewarden {

constexpr const char* kNetworkConfPath = "/zelk/etc/network.conf";

struct NetworkAddresses {
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;

  bool operator==(const NetworkAddresses& o) const {
    return address == o.address && netmask == o.netmask && gateway == o.gateway;
  }
  bool operator!=(const NetworkAddresses& o) const { return !(*this == o); }
};

// Four runs of decimal digits (each possibly empty, value 0) separated by
// "."; whatever follows the fourth group is ignored. A group above 255 or a
// missing "." gives 0.
uint32_t parseIpAddress(const std::string& text);
// "%d.%d.%d.%d", most significant byte first.
std::string formatIpAddress(uint32_t address);

// Neither 0 nor 0xFFFFFFFF.
bool isUsableAddress(uint32_t value);
// What may be written as IPADDR or GATEWAY: a unicast address outside
// 0.0.0.0/8 and 127.0.0.0/8 (first group 1 to 223, not 127).
bool isHostAddress(uint32_t value);
// What may be written as NETMASK: one to 31 leading one bits, then zeros.
bool isNetmask(uint32_t value);
// Why the value cannot be the named parameter ("ipAddress", "netmask" or
// "gateway"), or "" when it can.
std::string addressProblem(const std::string& name, uint32_t value);

// Reads the file into `out`: a line whose key (the text before the first
// "=") is a leading part of IPADDR, NETMASK or GATEWAY (tested in this order)
// sets that value; later lines win; absent keys leave `out` as it was.
// False, with a LOG_CRIT line, when the file cannot be opened.
bool readNetworkConfig(NetworkAddresses& out);
// The same, from the file's text.
void parseNetworkConfig(const std::string& text, NetworkAddresses& out);

// The file's four lines for the values.
std::string networkConfigText(const NetworkAddresses& values);
// Writes the four lines through a temporary file and a rename, under the
// process-wide network file lock, so that a reader never sees half a file.
// Refuses (LOG_ERR "Error loading network params.\n", false) when a value is
// not usable. False, with the opening error logged, when the file cannot be
// written; the old file is then left as it was.
bool writeNetworkConfig(const NetworkAddresses& values);

}  // namespace statewarden
