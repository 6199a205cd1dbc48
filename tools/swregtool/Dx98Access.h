#pragma once
// The 98DX switch on eth1's MDIO bus, and the PHYs on its SMI masters.
//
// The 98DX answers at an MDIO address and reaches its 32-bit register space
// through 16-bit MDIO registers: 0/1 write address, 2/3 write data, 4/5 read
// address, 6/7 read data, 31 status (bit 0 read done, bit 1 write done). Its
// SMI master registers take a command word (data 0..15, PHY 16..20, register
// 21..25, read 26) and, read at their address with bit 31 added, show the
// PHY's data with bit 27 (read valid) and bit 28 (busy).
//
// Every refused MII access is reported on standard error ("ioctl read: ...",
// "ioctl write: ...") and fails the step; nothing is stored on failure.
#include <cstdint>

#include "platform/MiiBus.h"

namespace zorvix::swreg {

inline constexpr const char* kInterface = "eth1";
inline constexpr uint32_t kSmiMasterLow = 0x04004054;   // ports 0..11
inline constexpr uint32_t kSmiMasterHigh = 0x05004054;  // ports 12 and up
inline constexpr int kStatusPolls = 32;
inline constexpr int kSmiPolls = 10;

// The master register that serves a switch port.
uint32_t smiMasterOf(uint32_t port);

class Dx98Access {
 public:
  explicit Dx98Access(MiiBus& bus) : bus_(bus) {}

  // One MDIO register of eth1's bus.
  bool miiRead(uint16_t phy, uint16_t reg, uint16_t* value);
  bool miiWrite(uint16_t phy, uint16_t reg, uint16_t value);

  // A 98DX register through the switch at MDIO address `addr`: true once the
  // switch reports the step done within 32 polls of its status, 5 µs apart.
  bool regWrite(uint16_t addr, uint32_t reg, uint32_t value);
  bool regRead(uint16_t addr, uint32_t reg, uint32_t* value);

  // True when the port's SMI master is idle within 10 reads.
  bool smiIdle(uint16_t addr, uint32_t port);
  bool smiPhyWrite(uint16_t addr, uint32_t port, uint32_t phy, uint32_t reg, uint32_t data);
  bool smiPhyRead(uint16_t addr, uint32_t port, uint32_t phy, uint32_t reg, uint16_t* value);

 private:
  bool waitStatus(uint16_t addr, uint16_t doneBit);

  MiiBus& bus_;
};

}  // namespace zorvix::swreg
