#pragma once
// What statewarden does to the controller when a setting of the "system"
// device changes, and the platform readers the device starts from: the
// network file, the service switches, the networking restart, the report,
// the bonded-port swap-over, the build version and the frame detection.
//
// SystemState decides when; an implementation of this interface decides how.
// Every operation of the base does nothing and reports "nothing found", so a
// device without platform access (and a test) can run on it.
#include <cstdint>
#include <string>

class EthernetInterfaceStatus;

class SystemActions {
 public:
  virtual ~SystemActions() = default;

  // IPADDR, NETMASK and GATEWAY of the network file; a value whose key is
  // absent is left unchanged.
  virtual void readNetSettings(uint32_t& address, uint32_t& netmask, uint32_t& gateway) {}
  // What configIp did.
  enum ConfigIpResult : int {
    kIpApplied = 0,       // the file was rewritten, the services restarted
    kIpNotApplied = 1,    // nothing to do: the values are not usable or equal the file's
    kIpWriteFailed = -1,  // the file could not be written; it is as it was
  };
  // Rewrites the network file and restarts the network services when the
  // values differ from the file's. A failed write must be told apart from
  // "nothing to do", so that the caller can refuse the change instead of
  // holding values the file does not have.
  virtual int configIp(uint32_t address, uint32_t netmask, uint32_t gateway) { return kIpNotApplied; }
  virtual void setSshServer(bool on) {}
  virtual void setFtpServer(bool on) {}
  // Switches the discovery daemon off, and with `on` on again.
  virtual void setVirovovov(bool on) {}
  // The status of the command.
  virtual int restartNetworking() { return 0; }
  virtual int generateReport() { return 0; }
  // Makes the port the active slave of the bond: 1 when done, 0 when refused.
  virtual int setActiveEthernet(const EthernetInterfaceStatus& port) { return 0; }
  // The text of the version parameter.
  virtual std::string readBuildVersion() { return "read error"; }
  // The detected frame type, -1 when none is known yet.
  virtual int detectFrameType() { return -1; }
};
