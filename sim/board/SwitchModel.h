#pragma once
// The controller's Ethernet switch behind the CPLD's MDIO bridge on lane 15,
// device 0, block 4, as the switch tool sees it. Bridge registers (word
// addresses): 1 ready (1, or 0 while the bridge is never ready), 2 read
// status (0 until the started read's data is there, a set number of polls
// after the start; then 1), 3 read data. Any other address of the block is a
// bridge index: SMI device 0x10..0x16 register r at (d - 15) * 32 + r,
// 0x1B..0x1D at (d - 19) * 32 + r; a write there writes the switch register,
// a read starts an MDIO read of it. Indexes below 32 name no device (reads
// give 0xFFFF, writes are lost).
//
// The switch: each SMI device holds 32 registers of 16 bits. Device 0x1C
// register 0x18 is the SMI PHY command (bit 15 busy; 0x9400 | phy << 5 | reg
// writes register 0x19's value to the PHY, 0x9800 | ... reads the PHY into
// 0x19), done at once and read busy for a set number of polls. PHYs 0..31
// hold 32 registers each: register 0 (control: the reset bit 15 clears
// itself) and register 17 (copper status, read only: set with setCable or
// setPhyStatus).
//
// Everything lives in the board store (lane 15, device 0, blocks kSwitchBlock,
// kPhyBlock, kStateBlock), so simswitch and tests in another process pull
// cables and inject faults while the link runs. The bridge answers only once
// layOut has put the switch in the store. Faults: the bridge never ready, a
// read status that never comes, a PHY command stuck busy, and the link busy
// (another master holds lane 15's lock, so every transfer there is refused).
#include <cstdint>

#include "sim/board/BoardStore.h"
#include "sim/board/WordAddress.h"

namespace zorvix::sim {

class SwitchModel {
 public:
  static constexpr uint32_t kLane = 15;
  static constexpr uint32_t kBridgeBlock = 4;
  static constexpr uint32_t kReady = 1;
  static constexpr uint32_t kReadStatus = 2;
  static constexpr uint32_t kReadData = 3;
  static constexpr uint32_t kSwitchBlock = 0xF40;  // address device * 32 + register
  static constexpr uint32_t kPhyBlock = 0xF41;     // address phy * 32 + register
  static constexpr uint32_t kStateBlock = 0xF42;
  static constexpr uint32_t kPhyCommandDevice = 0x1C;
  static constexpr uint32_t kPhyCommand = 0x18;
  static constexpr uint32_t kPhyData = 0x19;
  static constexpr uint32_t kCopperStatus = 17;
  // Copper status of a PHY with link at 1000 Mb/s, full duplex (speed and
  // duplex resolved), and of one without a cable.
  static constexpr uint32_t kStatusUp1000Full = 0xAC00;
  static constexpr uint32_t kStatusNoLink = 0x0000;

  enum class Fault : uint32_t { kNeverReady = 8, kNoReadStatus = 9, kPhyStuckBusy = 10, kLinkBusy = 11 };

  // The switch as the frame starts: PHYs 3 (eth0) and 4 (eth1) with link at
  // 1000 Mb/s full duplex, a read's status after 2 polls, a PHY command busy
  // for 2 polls, no faults. Replaces whatever the store held of it.
  static void layOut(BoardStore& store);
  static bool present(const BoardStore& store);
  // Whether read() may answer any word of `at`'s block (the bridge's).
  static bool mayRead(const WordAddress& at) { return at.lane == kLane && at.device == 0 && at.block == kBridgeBlock; }

  // eth0 is PHY 3, eth1 PHY 4.
  static void setCable(BoardStore& store, uint32_t phy, bool plugged);
  static void setPhyStatus(BoardStore& store, uint32_t phy, uint32_t status);
  static void setFault(BoardStore& store, Fault fault, bool on);
  // Polls of the read status before a read's data shows (at least 0), and of
  // the PHY command before it finishes.
  static void setReadStatusPolls(BoardStore& store, uint32_t polls);
  static void setPhyBusyPolls(BoardStore& store, uint32_t polls);

  static uint32_t switchRegister(const BoardStore& store, uint32_t device, uint32_t reg);
  static void setSwitchRegister(BoardStore& store, uint32_t device, uint32_t reg, uint32_t value);
  static uint32_t phyRegister(const BoardStore& store, uint32_t phy, uint32_t reg);

  // The SMI device and register a bridge index names; false below 32.
  static bool fromIndex(uint32_t index, uint32_t* device, uint32_t* reg);

  // A transfer's word on the bridge: true when the switch handles it (`value`
  // set for a read).
  static bool read(BoardStore& store, const WordAddress& at, uint32_t* value);
  static bool write(BoardStore& store, const WordAddress& at, uint32_t value);
  // Whether another master holds `lane`'s lock for the link-busy fault.
  static bool laneBusy(const BoardStore& store, uint32_t lane);
};

}  // namespace zorvix::sim
