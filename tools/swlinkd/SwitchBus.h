#pragma once
// The Ethernet switch as the controller reaches it: through the CPLD on link
// lane 15, whose MDIO bridge (device 0, block 4) carries accesses to the
// switch's SMI devices, and through the switch's own SMI PHY command and
// data registers to the PHYs behind it. Lane 14 carries the backplane mode.
//
// Every transfer takes the link's semaphore for itself only, so other users
// of lane 15 can come between the steps of one bridge access: the bridge's
// ready register is polled before each step.
//
// Results: 0 success, -1 failure. A failed read leaves its destination as it
// was. Messages go to stderr and stdout as the tool has always printed them,
// log lines to the log sink at LOG_NOTICE.
#include <chrono>
#include <cstdint>

#include "link/QSLIDaemon/qsliusr/qsliusr.h"

namespace swlinkd {

constexpr int kModeLane = 14;
constexpr int kBridgeLane = 15;
constexpr int kBridgeBlock = 4;
constexpr uint32_t kBridgeReady = 1;
constexpr uint32_t kBridgeReadStatus = 2;
constexpr uint32_t kBridgeReadData = 3;
constexpr int kBusyTries = 80;
constexpr int kReadyPolls = 1000;
constexpr int kStatusPolls = 80;
constexpr int kPhyCommandDevice = 0x1C;
constexpr int kPhyCommand = 0x18;
constexpr int kPhyData = 0x19;

// The bridge index of SMI device `device`, register `reg` (0..31).
uint32_t bridgeIndex(int device, int reg);

class SwitchBus {
 public:
  // `ctx` stays the caller's; it must outlive the bus.
  explicit SwitchBus(qsliusr_context* ctx) : ctx_(ctx) {}

  // Opens the link device and initialises lanes 14 and 15: 0; -3 for no
  // context; -1 when the device does not open, -2 when a lane does not
  // start (each with its message on stderr).
  int open();
  // "Releasing QSLI handles" on stderr and the device closed.
  void release();

  // Transfers with up to 80 tries 1 µs apart while the link is busy.
  int qsliWrite(int lane, int dev, int blk, uint32_t addr, const uint32_t* words, uint32_t count);
  int qsliRead(int lane, int dev, int blk, uint32_t addr, uint32_t* dest, uint32_t count);

  // The last ready value read (0: never ready within 1,000 reads, or the link
  // failed the read).
  uint32_t cpldWaitReady();
  int cpldWrite(int device, int reg, uint32_t value);
  int cpldRead(int device, int reg, uint32_t* dest);

  // The bridge accesses whose callers log 0 as their result, whatever came.
  int mv88Write(int device, int reg, uint32_t value);
  int mv88Read(int device, int reg, uint32_t* dest);

  // Waits for the SMI PHY command to finish, for at most phyTimeout: 0, or -1
  // when it did not (a command stuck busy, or a bridge that fails every read).
  int mvphyWaitReady();
  // 0, or -1 when the command did not finish (or, for a read, its data did
  // not come): the destination is then untouched.
  int mvphyWrite(int phy, int reg, uint32_t value);
  int mvphyRead(int phy, int reg, uint32_t* dest);

  // Bits 10..11 of lane 14's register 3: 0..3, or -1 when the read failed.
  int readBackplaneMode();

  // While on, every bridge read logs its index and result.
  void setDebug(bool on) { debug_ = on; }
  bool debug() const { return debug_; }
  // Passes `result` through after switching debugging off.
  int debugOff(int result) {
    debug_ = false;
    return result;
  }

  std::chrono::milliseconds phyTimeout{1000};

 private:
  qsliusr_context* ctx_;
  bool debug_ = false;
};

}  // namespace swlinkd
