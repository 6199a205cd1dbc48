/*
 * Turns changes of system settings into platform commands and network file updates. Public methods
 * build an argument vector and pass it to run(), which waits, or start(), which does not; both map
 * the program path through platformCommand() before the command runner gets it. The edition held
 * by the object picks between the KVR commands and the frame's init scripts, and decides whether
 * bond0 may be switched. An address change writes the file first and restarts services only after
 * the write has succeeded.
 */
#include "statewarden/PlatformSystemActions.h"

#include <cctype>
#include <cstdio>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "statewarden/BuildInfo.h"
#include "statewarden/NetworkConfig.h"
#include "statewarden/SystemState.h"

using zorvix::zlog;

namespace statewarden {

namespace {

constexpr const char* kVirovovovWatcher = "/zelk/bin/virovovov-shutoff.sh";

bool isInterfaceName(const std::string& name) {
  // Linux interface names hold at most 15 characters. "eth0" passes; an empty name or one with a
  // dot or a dash, such as "bond0.1" or "-a", does not, so the result cannot be taken for an
  // option of ifenslave.
  if (name.empty() || name.size() > 15) return false;
  for (char c : name) {
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

PlatformSystemActions::PlatformSystemActions(Edition edition) : edition_(std::move(edition)) {}

std::vector<std::string> PlatformSystemActions::platformCommand(std::vector<std::string> argv) {
  // Only the program is mapped. Later arguments pass through as given, so a frame path among them
  // has to be mapped by the caller, as setVirovovov does for its pkill pattern.
  if (!argv.empty()) argv[0] = zorvix::rootedPath(argv[0]);
  return argv;
}

int PlatformSystemActions::run(std::vector<std::string> argv) {
  const int status = zorvix::commandRunner().run(platformCommand(std::move(argv))).exitStatus;
  // Positive exit codes are returned without a word here; the callers that care about them log
  // them.
  if (status < 0) std::printf("system returned %d\n", status);
  return status;
}

int PlatformSystemActions::start(std::vector<std::string> argv) {
  const int status = zorvix::commandRunner().start(platformCommand(std::move(argv))).exitStatus;
  if (status < 0) std::printf("system returned %d\n", status);
  return status;
}

void PlatformSystemActions::readNetSettings(uint32_t& address, uint32_t& netmask, uint32_t& gateway) {
  // Seeding with the caller's values means that an absent key, or a file that cannot be opened,
  // hands the same values back.
  NetworkAddresses values{address, netmask, gateway};
  readNetworkConfig(values);
  address = values.address;
  netmask = values.netmask;
  gateway = values.gateway;
}

int PlatformSystemActions::configIp(uint32_t address, uint32_t netmask, uint32_t gateway) {
  const NetworkAddresses wanted{address, netmask, gateway};
  zlog(LOG_INFO, "SystemState:config_ip: checking ifconfig ip=%s sub=%s gw=%s...\n", formatIpAddress(address).c_str(),
       formatIpAddress(netmask).c_str(), formatIpAddress(gateway).c_str());
  if (!isUsableAddress(address) || !isUsableAddress(netmask) || !isUsableAddress(gateway)) return kIpNotApplied;

  NetworkAddresses stored;
  // The chain stops at the first failure, so the stored values are examined only after the file
  // was opened.
  const bool fileUsable = readNetworkConfig(stored) && isUsableAddress(stored.address) &&
                          isUsableAddress(stored.netmask) && isUsableAddress(stored.gateway);
  if (fileUsable) {
    zlog(LOG_INFO, "ip address %s\n", formatIpAddress(stored.address).c_str());
    zlog(LOG_INFO, "gateway_ip_address %s\n", formatIpAddress(stored.gateway).c_str());
    zlog(LOG_INFO, "subnet_mask %s\n", formatIpAddress(stored.netmask).c_str());
    // A repeat of the settings already on file ends here, which spares the controller a needless
    // network restart.
    if (stored == wanted) {
      zlog(LOG_INFO, "no changes\n");
      return kIpNotApplied;
    }
  } else {
    // Without a usable file no setting could ever be applied; the file is
    // made from the new values instead.
    zlog(LOG_WARNING, "SystemState: network.conf missing or without valid addresses; writing it afresh.\n");
  }

  zlog(LOG_INFO, "changed. restarting S40network and S81virovovov\n");
  // The values were checked above, so a refusal here is the write itself.
  if (!writeNetworkConfig(wanted)) return kIpWriteFailed;
  run({"/etc/init.d/S40network", "restart"});
  if (!fileUsable || stored.address != address) {
    run({"/etc/init.d/S53slpreg"});
    run({"/etc/init.d/S54openslp", "restart"});
    run({"/etc/init.d/S80node", "restart"});
  }
  return kIpApplied;
}

void PlatformSystemActions::setSshServer(bool on) {
  if (edition_.kvr) {
    const int rv = run({"sudo", "systemctl", on ? "start" : "stop", "ssh"});
    zlog(LOG_INFO, on ? "SSH server started in KVR, rv: %d\n" : "SSH server stopped in KVR, rv: %d\n", rv);
    if (rv != 0) zlog(LOG_ERR, on ? "Error starting SSH Server - status %d" : "Error stopping SSH Server - status %d", rv);
    return;
  }
  // The frame's script gets "restart" for on, so a running server is cycled, whereas systemctl
  // start leaves an active unit as it is.
  const int rv = run({"/etc/init.d/S50dropbear", on ? "restart" : "stop"});
  zlog(LOG_INFO, on ? "SSH server restarted in Zorvix, rv: %d\n" : "SSH server stopped in Zorvix, rv: %d\n", rv);
  if (rv != 0) zlog(LOG_ERR, on ? "Error starting SSH Server - status %d" : "Error stopping SSH Server - status %d", rv);
}

void PlatformSystemActions::setFtpServer(bool on) {
  if (edition_.kvr) {
    const int rv = run({"sudo", "systemctl", on ? "start" : "stop", "vsftpd"});
    zlog(LOG_INFO, on ? "FTP server started in KVR, rv: %d\n" : "FTP server stopped in KVR, rv: %d\n", rv);
    if (rv != 0) zlog(LOG_ERR, on ? "Error starting FTP Server - status %d" : "Error stopping FTP Server - status %d", rv);
    return;
  }
  const int rv = run({"/etc/init.d/S56tcpsvd", on ? "restart" : "stop"});
  zlog(LOG_INFO, on ? "FTP server restarted in Zorvix, rv: %d\n" : "FTP server stopped in Zorvix, rv: %d\n", rv);
  if (rv != 0) zlog(LOG_ERR, on ? "Error starting FTP Server - status %d" : "Error stopping FTP Server - status %d", rv);
}

void PlatformSystemActions::setVirovovov(bool on) {
  int rv;
  if (edition_.kvr) {
    zlog(LOG_DEBUG, "disabling virovovov in Zorvicore KVR...\n");
    run({"pkill", "walksrvtst"});
    // pkill compares against the process name, which Linux cuts to 15 characters, so
    // "kvr-virovovov-shutoff.sh" has to be matched as "kvr-virovovov-s".
    rv = run({"pkill", "kvr-virovovov-s"});
  } else {
    zlog(LOG_DEBUG, "disabling virovovov in Zorvix...\n");
    run({"/etc/init.d/S81virovovov", "stop"});
    // The watcher runs as "/bin/sh <script>"; match exactly that command line.
    rv = run({"pkill", "-f", "/bin/sh " + zorvix::rootedPath(kVirovovovWatcher)});
  }
  if (rv != 0) zlog(LOG_ERR, "Error stopping Virovovov - status %d", rv);
  // The stop half runs for both values of the flag, so that switching on does not put a second
  // daemon and watcher beside running ones.
  if (!on) return;

  if (edition_.kvr) {
    zlog(LOG_DEBUG, "enabling virovovov in Zorvicore KVR...\n");
    start({"/zelk/bin/walksrvlaunch.sh"});
    rv = start({"/zelk/bin/kvr-virovovov-shutoff.sh"});
  } else {
    zlog(LOG_DEBUG, "enabling virovovov in Zorvix...\n");
    start({"/etc/init.d/S81virovovov", "start"});
    // The watcher path goes in unmapped because start() maps it; the pkill pattern above had to do
    // so itself.
    rv = start({kVirovovovWatcher});
  }
  if (rv != 0) zlog(LOG_ERR, "Error starting Virovovov - status %d", rv);
}

int PlatformSystemActions::restartNetworking() {
  const int rv = run({"/zelk/bin/restartNetworking.sh"});
  if (rv != 0) zlog(LOG_ERR, "Error restarting networking - status %d", rv);
  return rv;
}

int PlatformSystemActions::generateReport() {
  const int rv = run({"/zelk/bin/easy_button.js", "easy"});
  if (rv != 0) zlog(LOG_ERR, "Error calling generateReport - status %d", rv);
  return rv;
}

int PlatformSystemActions::setActiveEthernet(const EthernetInterfaceStatus& port) {
  return setActiveInterface(port.name);
}

int PlatformSystemActions::setActiveInterface(const std::string& interfaceName) {
  if (!edition_.ethernetSwapOver) {
    zlog(LOG_ERR, "Active ethernet port swapover not supported on %.32s\n", edition_.product.c_str());
    return 0;
  }
  if (!isInterfaceName(interfaceName)) return 0;
  // The exit status is not passed on: the 1 returned below means that the change was requested,
  // not that it took effect.
  run({"/sbin/ifenslave", "--change-active", "bond0", interfaceName});
  return 1;
}

// The namespace qualification is needed: an unqualified call would find this member and recurse
// without end. The same holds for detectFrameType below.
std::string PlatformSystemActions::readBuildVersion() { return statewarden::readBuildVersion(); }

int PlatformSystemActions::detectFrameType() { return statewarden::detectFrameType(); }

}  // namespace statewarden
