#pragma once
// The MDIO buses of the controller's Ethernet interfaces: one 16-bit register
// of a PHY address on the bus of a named interface ("eth0", "eth1").
//
// On the frame this is the kernel's MII register ioctls (SIOCGMIIREG,
// SIOCSMIIREG) on an AF_INET datagram socket. Under a path root with
// ZORVIX_SIMULATED=1 it is the simulated buses kept in files under the root
// instead; the tools' command lines stay the same.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zorvix {

class MiiBus {
 public:
  virtual ~MiiBus() = default;
  // 0, or the errno of the failure (the socket could not be opened).
  virtual int open() = 0;
  // 0 and the register's value, or the errno of the refused access. Nothing
  // is stored on failure.
  virtual int read(const std::string& interface, uint16_t phy, uint16_t reg, uint16_t* value) = 0;
  virtual int write(const std::string& interface, uint16_t phy, uint16_t reg, uint16_t value) = 0;
};

// The kernel's MII ioctls.
std::unique_ptr<MiiBus> makeKernelMiiBus();

// The kernel's buses, or, when the simulation settings ask for it, what
// `simulated` makes. Throws SimulationSettingsError on a bad setting.
std::unique_ptr<MiiBus> chooseMiiBus(const std::function<std::unique_ptr<MiiBus>()>& simulated);

// chooseMiiBus, opened, for a tool: a bad setting ("program: ...") or a
// socket that cannot be opened (perror "socket") is reported on standard
// error and gives nullptr, for the tool to exit with status 1.
std::unique_ptr<MiiBus> openToolMiiBus(const char* program,
                                       const std::function<std::unique_ptr<MiiBus>()>& simulated);

}  // namespace zorvix
