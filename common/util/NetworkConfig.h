#pragma once
// The controller's network file, /zelk/etc/network.conf, which statewarden
// and virovovov both write and zorvixrouter reads: KEY=value lines of which
// IPADDR, NETMASK and GATEWAY are read, written as exactly
//
//   USE_DHCP=0
//   IPADDR=<dotted quad>
//   NETMASK=<dotted quad>
//   GATEWAY=<dotted quad>
//
// Addresses are unsigned 32-bit values, first dotted group in the most
// significant byte; 0 and 0xFFFFFFFF stand for "no valid address".
#include <cstdint>
#include <string>

namespace zorvix {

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
// "."; whatever follows the fourth group is ignored. False (and `out` 0) for
// a text of another form: a group above 255 or a missing ".".
bool parseIpAddress(const std::string& text, uint32_t& out);
// The same, giving 0 for a text of another form.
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

// Reads the file's text into `out`: a line whose key (the text before the
// first "=", not empty) is a leading part of IPADDR, NETMASK or GATEWAY
// (tested in this order) sets that value; later lines win; absent keys leave
// `out` as it was.
void parseNetworkConfig(const std::string& text, NetworkAddresses& out);

// The file's four lines for the values.
std::string networkConfigText(const NetworkAddresses& values);

enum class NetworkConfigWrite {
  kWritten,
  kRefused,     // a value is not usable: nothing was written
  kOpenFailed,  // the file could not be written (errno); the old one is intact
};
// Replaces the file at `framePath` (under the path root) with the four lines
// in one step, under a process-wide lock, so that a reader polling it never
// sees half a file. Values that are not usable are refused.
NetworkConfigWrite replaceNetworkConfig(const std::string& framePath, const NetworkAddresses& values);

}  // namespace zorvix
