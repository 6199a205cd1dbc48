/*
 * Holds the unit's settings and serves them by parameter index through get, set and reset. init
 * has to come first: it fills the settings from the EEPROM data, the network file and the device
 * name file. An address change goes from the settings to the network file and then to configIp,
 * which compares eth0 with the settings and restarts the network only if they differ. Locating
 * runs on a count-down that tickLocate lowers by one per call. The hooks carry the effects outside
 * this class, and an unset hook is skipped.
 */
#include "virovovov/UnitParameters.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/util/EepromFile.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "virovovov/Console.h"
#include "virovovov/PlatformCommand.h"

using zorvix::formatIpAddress;
using zorvix::zlog;

namespace virovovov {

namespace {

// Addresses are kept in host byte order. The network's low byte is zero so that the default host
// byte can be OR-ed in.
constexpr uint32_t kDefaultNetwork = 0xC0A81400u;  // 192.168.20.0
constexpr uint32_t kDefaultNetmask = 0xFFFFFF00u;
constexpr uint32_t kDefaultGateway = 0xC0A81401u;  // 192.168.20.1
constexpr int kDefaultLocateTime = 60;
constexpr int kDefaultSlpPort = 5000;

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  // Any run of white space separates fields and leading blanks vanish, so an indented ifconfig
  // line still has "inet" as its first field.
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

std::string afterLastColon(const std::string& field) {
  const size_t colon = field.rfind(':');
  return colon == std::string::npos ? field : field.substr(colon + 1);
}

// inet_network() of the text: -1 (all ones) for one that is no address, so a
// setting that cannot be read always counts as a change.
uint32_t networkNumber(const std::string& text) {
  return static_cast<uint32_t>(inet_network(text.c_str()));
}

// The address and netmask eth0 shows: the second and fourth fields of the
// "inet" line of ifconfig, each after its last colon ("addr:10.0.0.2",
// "Mask:255.255.255.0"; newer tools print them bare).
void readIfconfig(const std::string& output, std::string& address, std::string& netmask) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto f = fields(line);
    // The whole field is compared, so an "inet6" line is passed over. The first "inet" line ends
    // the search; without one both texts stay as they were.
    if (f.empty() || f[0] != "inet") continue;
    if (f.size() > 1) address = afterLastColon(f[1]);
    if (f.size() > 3) netmask = afterLastColon(f[3]);
    return;
  }
}

// The default gateway: the second field of route -n's 0.0.0.0 line.
std::string readDefaultGateway(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0.0.0.0", 0) != 0) continue;
    const auto f = fields(line);
    return f.size() > 1 ? f[1] : std::string();
  }
  return {};
}

bool hasControlCharacter(const std::string& text) {
  // Read as unsigned char, because with a signed char the bytes of UTF-8 letters would be negative
  // and count as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

UnitParameters::UnitParameters(UnitHooks hooks, std::string networkFile) : hooks_(std::move(hooks)) {
  settings_.networkFile = std::move(networkFile);
}

// The order matters: the EEPROM's product selects the default host byte, which the default network
// file then uses. Returns false only when waitToRetry gives up, and then the device name has not
// been read.
bool UnitParameters::init(const std::function<bool()>& waitToRetry) {
  readEepromFile();
  zlog(LOG_INFO, "PRODUCT = %s\n", settings_.product.c_str());
  // Compares the first six letters without regard to case; a non-zero result means another
  // product.
  if (strncasecmp(settings_.product.c_str(), "zorvix", 6) != 0) settings_.defaultHostByte = 150;

  struct stat st {};
  // Anything but a regular file counts as absent and leads to the defaults being written.
  const bool exists = ::stat(zorvix::rootedPath(settings_.networkFile).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  report(LOG_INFO, "Virovovov: Checking networkFile presence: %s\n", exists ? "YES" : "NO");
  if (exists) {
    // A file that exists but cannot be read is retried, not replaced, so a passing read error does
    // not overwrite configured addresses with the defaults.
    while (readNetworkFile() != 0) {
      if (!waitToRetry()) return false;
    }
    zlog(LOG_CRIT, "Virovovov: Successfully read network settings");
  } else {
    zlog(LOG_WARNING, "network.conf not found. WRITING default file to %s. \n", settings_.networkFile.c_str());
    // With host byte 150 (0x96) the address becomes 0xC0A81400 | 0x96 = 0xC0A81496.
    settings_.network = {kDefaultNetwork | settings_.defaultHostByte, kDefaultNetmask, kDefaultGateway};
    writeNetworkFile();
  }
  readDeviceName();

  const auto& s = settings_;
  zlog(LOG_INFO, "NAME = %s\n", s.name.c_str());
  zlog(LOG_INFO, "MAC = %.2x:%.2x:%.2x:%.2x:%.2x:%.2x\n", s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4], s.mac[5]);
  zlog(LOG_INFO, "Serial Num = %s\n", s.serial.c_str());
  zlog(LOG_INFO, "ip address %s\n", formatIpAddress(s.network.address).c_str());
  zlog(LOG_INFO, "subnet mask %s\n", formatIpAddress(s.network.netmask).c_str());
  zlog(LOG_INFO, "gateway ip %s\n", formatIpAddress(s.network.gateway).c_str());
  return true;
}

void UnitParameters::readEepromFile() {
  const auto identity = zorvix::readEeprom();
  if (!identity) {
    zlog(LOG_WARNING, "/temp/eeprom not found.");
    return;
  }
  // Each item is taken only when present, so a partly filled EEPROM leaves the other settings at
  // their earlier values.
  if (!identity->product.empty()) settings_.product = identity->product;
  if (!identity->serial.empty()) settings_.serial = identity->serial;
  if (identity->mac) settings_.mac = *identity->mac;
}

int UnitParameters::readNetworkFile() {
  const auto text = zorvix::readWholeFile(zorvix::rootedPath(settings_.networkFile));
  if (!text) return -1;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // Logs the length and not the content; the 1 stands for the newline that getline removed.
    zlog(LOG_INFO, "Retrieved line of length %zu :\n", line.size() + 1);
  }
  zorvix::parseNetworkConfig(*text, settings_.network);
  return 0;
}

void UnitParameters::writeNetworkFile() {
  const auto& n = settings_.network;
  zlog(LOG_INFO, "writing network config to %s\n", settings_.networkFile.c_str());
  zlog(LOG_INFO, "writing ip address %s\n", formatIpAddress(n.address).c_str());
  zlog(LOG_INFO, "writing netmask %s\n", formatIpAddress(n.netmask).c_str());
  zlog(LOG_INFO, "writing gateway %s\n", formatIpAddress(n.gateway).c_str());
  // The outcome is only logged: callers go on with the settings in memory whether or not the file
  // was written.
  switch (zorvix::replaceNetworkConfig(settings_.networkFile, n)) {
    case zorvix::NetworkConfigWrite::kWritten:
      zlog(LOG_INFO, "ok");
      break;
    case zorvix::NetworkConfigWrite::kRefused:
      // Settings read from a damaged file: writing them would leave the
      // controller without an address at the next start.
      zlog(LOG_ERR, "Not writing network.conf (%s): the settings hold no usable address\n",
           settings_.networkFile.c_str());
      break;
    case zorvix::NetworkConfigWrite::kOpenFailed:
      zlog(LOG_ERR, "Error opening network.conf (%s) for writing\n", settings_.networkFile.c_str());
      break;
  }
}

void UnitParameters::readDeviceName() {
  const auto text = zorvix::readWholeFile(zorvix::rootedPath(kDeviceNamePath));
  if (!text) {
    settings_.name = "Tolka-X";
    zlog(LOG_WARNING, "/zelk/etc/deviceName not found.");
    return;
  }
  std::istringstream words(*text);
  std::string name;
  // Takes the first word, which also drops a trailing newline. An empty file gives an empty name;
  // the default name is for a file that cannot be read.
  words >> name;
  settings_.name = name.substr(0, kMaxName);
}

void UnitParameters::writeDeviceName() {
  if (zorvix::replaceFileAtomically(zorvix::rootedPath(kDeviceNamePath), settings_.name) !=
      zorvix::FileWrite::kWritten) {
    zlog(LOG_WARNING, "/zelk/etc/deviceName could not be written.");
  }
  // Announced even when the file could not be written, since the new name is already in force in
  // memory.
  if (hooks_.frameName) hooks_.frameName->announceFrameName(settings_.name);
}

std::string UnitParameters::macText() const {
  // Twelve hex digits and the closing NUL.
  char text[13];
  const auto& m = settings_.mac;
  std::snprintf(text, sizeof text, "%.2X%.2X%.2X%.2X%.2X%.2X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// Indexes 6 and 13 succeed with an empty text, so a request for them is answered with length 0.
// Index 12 fails here because DiscoveryProtocol handles it as an echo without asking the unit.
int UnitParameters::get(int index, std::string& text) const {
  const auto& s = settings_;
  text.clear();
  switch (index) {
    case 1: text = std::string(1, s.state); return 0;
    case 2: text = macText(); return 0;
    case 3: text = formatIpAddress(s.network.address); return 0;
    case 4: text = formatIpAddress(s.network.netmask); return 0;
    case 5: text = formatIpAddress(s.network.gateway); return 0;
    case 6: return 0;
    case 7: text = s.product; return 0;
    case 8: text = s.name; return 0;
    case 9: text = s.serial; return 0;
    case 10: text = s.locateActive ? "1" : "0"; return 0;
    case 11: {
      char hex[16];
      // Hexadecimal without a prefix: the default of 60 seconds reads "3c".
      std::snprintf(hex, sizeof hex, "%x", s.locateTime);
      text = hex;
      return 0;
    }
    case 13: return 0;
    default: return -1;
  }
}

// Indexes without a case, among them the MAC (2), the product (7) and the serial number (9), are
// refused with -1.
int UnitParameters::set(int index, const std::string& text) {
  switch (index) {
    case 1:
      if (text == "1") {
        settings_.state = '1';
      } else if (text == "0") {
        // Stored before the hook runs, so a get made from within it already reads "0".
        settings_.state = '0';
        if (hooks_.stopAndReboot) hooks_.stopAndReboot();
      }
      return 0;
    case 3:
    case 4:
    case 5:
      return changeAddress(index, text);
    case 8:
      // Checked before anything is stored, so a refused name leaves the old one in memory and in
      // the file.
      if (text.size() > kMaxName || hasControlCharacter(text)) return -1;
      settings_.name = text;
      writeDeviceName();
      return 0;
    case 10:
      if (text == "1") {
        locate(true);
      } else if (text == "0") {
        locate(false);
      } else {
        return -1;
      }
      return 0;
    case 11: {
      const long value = std::strtol(text.c_str(), nullptr, 10);
      // Both -1 and 70000 become 65535, and text without a leading number becomes 0. A count-down
      // already running keeps its remaining time; the new value applies from the next locate.
      settings_.locateTime = value < 0 || value > 65535 ? 65535 : static_cast<int>(value);
      return 0;
    }
    default:
      return -1;
  }
}

int UnitParameters::reset(int index) {
  switch (index) {
    case 1:
      settings_.state = '1';
      return 0;
    case 3:
      return resetAddress(index, kDefaultNetwork | settings_.defaultHostByte);
    case 4:
      return resetAddress(index, kDefaultNetmask);
    case 5:
      return resetAddress(index, kDefaultGateway);
    case 6:
      return 0;
    case 8:
      writeNetworkFile();
      return 0;
    case 10:
      // Tested first so that resetting an idle unit sends no alarm over the bus.
      if (settings_.locateActive) locate(false);
      return 0;
    case 11:
      settings_.locateTime = kDefaultLocateTime;
      return 0;
    case 13:
      if (settings_.slpPort == kDefaultSlpPort) return 0;
      settings_.slpPort = kDefaultSlpPort;
      writeNetworkFile();
      configIp();
      return 0;
    default:
      return -1;
  }
}

// Returns a reference into settings_, so assigning to it changes the setting. Every index but 3
// and 4 means the gateway, so callers must pass 3 to 5 only.
uint32_t& UnitParameters::addressField(int index) {
  auto& n = settings_.network;
  return index == 3 ? n.address : index == 4 ? n.netmask : n.gateway;
}

int UnitParameters::changeAddress(int index, const std::string& text) {
  uint32_t value = 0;
  // Text that is no dotted quad would read as 0.0.0.0, and a gateway is not
  // checked below: either would take the controller off the network.
  if (!zorvix::parseIpAddress(text, value) || (index == 5 && !zorvix::isUsableAddress(value))) {
    report(LOG_ERR, "ERROR: not an address: %s\n", text.c_str());
    return -1;
  }
  // An unchanged value ends here, before the file is written or the network possibly restarted.
  if (value == addressField(index)) return 0;
  // The change is tried on a copy because address and netmask are judged as a pair. A bad pair
  // leaves settings_ alone, and the steps below then write and compare the old values.
  zorvix::NetworkAddresses candidate = settings_.network;
  (index == 3 ? candidate.address : index == 4 ? candidate.netmask : candidate.gateway) = value;
  if (const char* problem = netmaskProblem(candidate.address, candidate.netmask)) {
    report(LOG_ERR, "ERROR: %s\n", problem);
  } else {
    settings_.network = candidate;
  }
  writeNetworkFile();
  configIp();
  return 0;
}

int UnitParameters::resetAddress(int index, uint32_t value) {
  // A repeated reset does no work: the file is written and eth0 compared only when the value
  // differs from the default.
  if (addressField(index) == value) return 0;
  addressField(index) = value;
  writeNetworkFile();
  configIp();
  return 0;
}

// Returns the reason a pair is unusable, or null when it passes. The texts are literals, so the
// caller need not free them.
const char* UnitParameters::netmaskProblem(uint32_t address, uint32_t netmask) {
  const uint32_t zeros = ~netmask;
  // A proper mask has its zeros together at the low end, so adding 1 to them carries past them
  // all. For 0xFFFFFF00, 0xFF & 0x100 is 0; for 0xFF00FF00, 0x00FF00FF & 0x00FF0100 leaves
  // 0x00FF0000 and the mask is bad.
  if ((zeros & (zeros + 1)) != 0) return "Bad mask";
  // Has to precede the host test: this mask has no host bits, so that test would match every
  // address and give the wrong reason.
  if (netmask == 0xFFFFFFFFu) return "mask = -1";
  // Also catches a netmask of 0, which passes the first test because its zeros plus 1 wrap around
  // to 0.
  if ((address & netmask) == 0) return "net = 0";
  // All host bits set is the broadcast address, as in 0xC0A814FF with mask 0xFFFFFF00.
  if ((address & zeros) == zeros) return "host = -1";
  return nullptr;
}

// Returns 1 when eth0 already shows the settings and 0 after a restart. Callers write the network
// file first, so file and memory have been brought together before the script runs.
int UnitParameters::configIp() {
  zlog(LOG_INFO, "config_ip: checking ifconfig...");
  std::string address, netmask;
  readIfconfig(runPlatform({"/sbin/ifconfig", "eth0"}).output, address, netmask);
  const std::string gateway = readDefaultGateway(runPlatform({"/sbin/route", "-n"}).output);
  zlog(LOG_INFO, "ip address %s\n", address.c_str());
  zlog(LOG_INFO, "gateway_ip_address %s\n", gateway.c_str());
  zlog(LOG_INFO, "subnet_mask %s\n", netmask.c_str());
  // inet_network gives host byte order, the same as settings_, so the values compare directly. One
  // value that cannot be read is enough to cause a restart.
  const zorvix::NetworkAddresses shown{networkNumber(address), networkNumber(netmask), networkNumber(gateway)};
  if (shown == settings_.network) {
    zlog(LOG_INFO, "no changes");
    return 1;
  }
  // The restart comes before the SLP registration, so the address is applied to eth0 before it is
  // advertised.
  runPlatform({"/etc/init.d/S40network", "restart"});
  if (hooks_.slp) hooks_.slp->registerService(settings_.network.address, settings_.slpPort, settings_.serial);
  return 0;
}

void UnitParameters::locate(bool on) {
  settings_.locateActive = on;
  // Switching on again while active reloads the full time. Both fields are set before the notice,
  // which may block while it connects.
  settings_.locateRemaining = on ? settings_.locateTime : 0;
  if (hooks_.locate) hooks_.locate->sendLocate(on);
}

void UnitParameters::tickLocate() {
  if (!settings_.locateActive) return;
  if (settings_.locateRemaining > 0) --settings_.locateRemaining;
  // With a time of 60 the sixtieth tick switches off, and with a time of 0 the first one does.
  // locate(false) clears the active flag, so the alarm is ended once and later ticks return at the
  // top.
  if (settings_.locateRemaining == 0) locate(false);
}

}  // namespace virovovov
