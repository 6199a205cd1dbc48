#pragma once
// What a change of a "system" setting does to the controller: the network
// file and the restarts after an address change, the SSH and FTP servers,
// the discovery daemon virovovov, the networking restart, the report, and the
// swap-over of bond0's active port; and the platform files the device starts
// from (network file, build version, frame detection).
//
// Every command goes through zorvix::commandRunner() as an argument vector;
// programs named by an absolute frame path are run under the path root. The
// KVR edition of the control system uses systemd units and its own scripts in
// place of the frame's init scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"
#include "statewarden/SystemActions.h"

namespace statewarden {

// The product facts the commands depend on.
struct Edition {
  std::string product;           // for log lines
  bool kvr = false;              // the KVR edition
  bool ethernetSwapOver = false; // the product can change bond0's active port
};

class PlatformSystemActions : public SystemActions {
 public:
  explicit PlatformSystemActions(Edition edition = Edition());
  void setEdition(Edition edition) { edition_ = std::move(edition); }
  const Edition& edition() const { return edition_; }

  // IPADDR, NETMASK and GATEWAY of the network file; a value whose key is
  // absent is left unchanged.
  void readNetSettings(uint32_t& address, uint32_t& netmask, uint32_t& gateway) override;
  // kIpApplied when the values were written to the network file and the
  // network services restarted; kIpNotApplied when there was nothing to do
  // (the values are not usable or equal the file's); kIpWriteFailed when the
  // file cannot be written (nothing is restarted then). A missing network
  // file, or one without usable values, is written afresh.
  int configIp(uint32_t address, uint32_t netmask, uint32_t gateway) override;
  void setSshServer(bool on) override;
  void setFtpServer(bool on) override;
  // Switches virovovov off, and with `on` starts it again (in the
  // background, with the watcher script beside it).
  void setVirovovov(bool on) override;
  int restartNetworking() override;
  int generateReport() override;
  // Makes the port's interface ("eth0", "eth1") bond0's active slave: 1 when
  // asked for, 0 when the product cannot or the name is not an interface name.
  int setActiveEthernet(const EthernetInterfaceStatus& port) override;
  int setActiveInterface(const std::string& interfaceName);

  std::string readBuildVersion() override;
  int detectFrameType() override;

  // A command line of the platform: argv[0] under the path root when it is
  // an absolute frame path.
  static std::vector<std::string> platformCommand(std::vector<std::string> argv);

 private:
  // Runs (waits for) the command; prints "system returned %d" when it could
  // not run at all, as a shell's system() would report.
  int run(std::vector<std::string> argv);
  // Starts the command in the background.
  int start(std::vector<std::string> argv);

  Edition edition_;
};

}  // namespace statewarden
