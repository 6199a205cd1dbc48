#pragma once
// A simulated MDIO bus of one Ethernet interface, kept in a file under the
// path root (/sim/mdio/eth0, /sim/mdio/eth1) and mapped shared, so that the
// tool in one process and the test that set it up in another see the same
// registers.
//
// Every address answers with 32 plain 16-bit registers. One address may hold
// a 98DX switch, which gives indirect access to its 32-bit register space:
// MDIO registers 0/1 and 2/3 are the write address and data (a write to 3
// starts the write), 4/5 the read address (a write to 5 starts the read),
// 6/7 the read data, and 31 the status (bit 0 read done, bit 1 write done),
// which shows its bit only once it has been read a set number of times. Its
// two SMI masters (0x04004054, 0x05004054) each have 32 PHYs behind them: a
// command word written to the master (data 0..15, PHY 16..20, register
// 21..25, read 26) is done at once; reading the master (bit 31 added to its
// address) shows bit 27 (read valid) with the PHY's data, and bit 28 (busy).
//
// Faults a test can set: every access refused with an errno (as a failed
// ioctl), the status never set, the masters stuck busy, a read never valid.
#include <cstdint>
#include <string>

namespace zorvix::sim {

// The bus file of an interface, a frame path.
std::string mdioBusPath(const std::string& interface);

struct MdioFaults {
  static constexpr uint32_t kStatusNeverSet = 1;
  static constexpr uint32_t kMasterStuckBusy = 2;
  static constexpr uint32_t kReadNeverValid = 4;
};

inline constexpr uint32_t kSmiMasterLow = 0x04004054;   // ports 0..11
inline constexpr uint32_t kSmiMasterHigh = 0x05004054;  // ports 12 and up
inline constexpr uint16_t kNoSwitch = 0xFFFF;

class MdioBus {
 public:
  MdioBus() = default;
  ~MdioBus();
  MdioBus(const MdioBus&) = delete;
  MdioBus& operator=(const MdioBus&) = delete;

  // Opens the bus file at a host path; with `create`, a missing file is made
  // as an empty bus (no switch, every register 0). False with `error` set
  // when it cannot be opened or is not a bus file.
  bool open(const std::string& hostPath, bool create, std::string* error);

  // The accesses of an MII ioctl: 0, or the errno it fails with.
  int read(uint16_t phy, uint16_t reg, uint16_t* value);
  int write(uint16_t phy, uint16_t reg, uint16_t value);

  // Setting the bus up and looking at it, without the switch's side effects.
  uint16_t mdioRegister(uint16_t phy, uint16_t reg) const;
  void setMdioRegister(uint16_t phy, uint16_t reg, uint16_t value);
  void placeSwitch(uint16_t address, uint32_t statusAfterReads);
  uint32_t switchRegister(uint32_t address) const;
  bool setSwitchRegister(uint32_t address, uint32_t value);
  // Master 0 is 0x04004054, master 1 0x05004054.
  uint16_t masterPhyRegister(int master, uint16_t phy, uint16_t reg) const;
  void setMasterPhyRegister(int master, uint16_t phy, uint16_t reg, uint16_t value);
  uint32_t lastMasterCommand(int master) const;
  // Reads of the status register since the last operation started.
  uint32_t statusReads() const;
  void setFaults(uint32_t faults);
  void setAccessError(int error);

 private:
  struct Image;
  class Lock;
  uint32_t loadWord(uint32_t address) const;
  bool storeWord(uint32_t address, uint32_t value);
  void startOperation(uint32_t doneBit, bool ok);

  int fd_ = -1;
  Image* image_ = nullptr;
};

// Lays out the buses of the controller under `rootDir` where they are
// missing: PHYs at addresses 0..7 of eth0 and eth1, and on eth1 the 98DX at
// 0x1F (status after 3 reads) with PHYs 0..31 behind both masters. Throws
// std::runtime_error naming a file that cannot be made.
void layOutMdioBuses(const std::string& rootDir);

}  // namespace zorvix::sim
