/*
 * Turns transfers on the bridge block into register accesses of a switch and its PHYs, all held as
 * board-store words. A register write takes effect at once, and a write of the PHY command also
 * moves data between the switch and a PHY. A register read is split: the first access latches the
 * value, the status word then counts down its polls, and the data word returns what was latched.
 * The counters, their settings, the fault flags and the presence mark share the state block, which
 * layOut must fill before read or write handles anything.
 */
#include "sim/board/SwitchModel.h"

namespace zorvix::sim {

namespace {

// Words of the state block.
constexpr uint32_t kPresent = 0;
constexpr uint32_t kReadPending = 1;   // a read was started
constexpr uint32_t kStatusLeft = 2;    // polls of the read status before it shows
constexpr uint32_t kLatched = 3;       // the started read's data
constexpr uint32_t kStatusPolls = 4;   // setting: polls before a read's status shows
constexpr uint32_t kBusyLeft = 5;      // polls of the PHY command still busy
constexpr uint32_t kBusyPolls = 6;     // setting: polls a PHY command stays busy

constexpr uint32_t kPresentMark = 0x5A17C4;
constexpr uint32_t kBusyBit = 0x8000;
constexpr uint32_t kPhyWrite = 0x0400;
constexpr uint32_t kPhyRead = 0x0800;

WordAddress state(uint32_t word) { return {SwitchModel::kLane, 0, SwitchModel::kStateBlock, word}; }
// The masks wrap numbers above 31 instead of spilling into a neighbour's registers. Device 0x1C
// register 0x18 is word 28 * 32 + 24 = 920.
WordAddress switchWord(uint32_t device, uint32_t reg) {
  return {SwitchModel::kLane, 0, SwitchModel::kSwitchBlock, (device & 31) * 32 + (reg & 31)};
}
WordAddress phyWord(uint32_t phy, uint32_t reg) {
  return {SwitchModel::kLane, 0, SwitchModel::kPhyBlock, (phy & 31) * 32 + (reg & 31)};
}
// A Fault's enumerator is its word number in the state block, 8 to 11, clear of the counters and
// settings in words 0 to 6.
bool fault(const BoardStore& store, SwitchModel::Fault f) { return store.read(state(uint32_t(f))) != 0; }

bool isBridge(const WordAddress& at) {
  return at.lane == SwitchModel::kLane && at.device == 0 && at.block == SwitchModel::kBridgeBlock;
}

// A switch register as an MDIO read returns it; reads of the PHY command count down its busy polls.
uint32_t readSwitch(BoardStore& store, uint32_t device, uint32_t reg) {
  uint32_t value = store.read(switchWord(device, reg)) & 0xFFFF;
  if (device != SwitchModel::kPhyCommandDevice || reg != SwitchModel::kPhyCommand) return value;
  // The stored command keeps busy as it was written, so the bit shown comes from the fault and the
  // counter alone.
  value &= ~kBusyBit;
  if (fault(store, SwitchModel::Fault::kPhyStuckBusy)) return value | kBusyBit;
  const uint32_t left = store.read(state(kBusyLeft));
  if (left == 0) return value;
  // Every read uses up one poll: with a setting of 2, two reads show busy and the third shows the
  // command done.
  store.write(state(kBusyLeft), left - 1);
  return value | kBusyBit;
}

void writePhy(BoardStore& store, uint32_t phy, uint32_t reg, uint32_t value) {
  if (reg == SwitchModel::kCopperStatus) return;  // read only
  // The PHY's reset bit is also bit 15, so kBusyBit serves as its mask: 0x9140 is stored as
  // 0x1140.
  if (reg == 0) value &= ~kBusyBit;               // the reset is over at once
  store.write(phyWord(phy, reg), value & 0xFFFF);
}

void writeSwitch(BoardStore& store, uint32_t device, uint32_t reg, uint32_t value) {
  value &= 0xFFFF;
  store.write(switchWord(device, reg), value);
  // Only a PHY command written with its busy bit starts an operation; any other write just stays
  // in the register.
  if (device != SwitchModel::kPhyCommandDevice || reg != SwitchModel::kPhyCommand || !(value & kBusyBit)) return;
  // For example 0x9871 gives PHY 3, register 17 and the read operation 0x0800.
  const uint32_t phy = (value >> 5) & 31;
  const uint32_t phyReg = value & 31;
  const uint32_t op = value & (kPhyWrite | kPhyRead);
  if (op == kPhyWrite)
    writePhy(store, phy, phyReg, store.read(switchWord(device, SwitchModel::kPhyData)));
  else if (op == kPhyRead)
    store.write(switchWord(device, SwitchModel::kPhyData), store.read(phyWord(phy, phyReg)) & 0xFFFF);
  // The data has moved already, so the count delays only the busy indication. It starts even when
  // both or neither of the operation bits are set and nothing moved.
  store.write(state(kBusyLeft), store.read(state(kBusyPolls)));
}

}  // namespace

void SwitchModel::layOut(BoardStore& store) {
  for (uint32_t w = 0; w < 16; ++w) store.write(state(w), 0);
  store.write(state(kStatusPolls), 2);
  store.write(state(kBusyPolls), 2);
  // Words never written read 0 anyway, so zeroing only those present takes no new room in the
  // store.
  for (uint32_t device = 0; device < 32; ++device)
    for (uint32_t reg = 0; reg < 32; ++reg)
      if (store.contains(switchWord(device, reg))) store.write(switchWord(device, reg), 0);
  for (uint32_t phy = 0; phy < 32; ++phy)
    for (uint32_t reg = 0; reg < 32; ++reg)
      if (store.contains(phyWord(phy, reg))) store.write(phyWord(phy, reg), 0);
  for (uint32_t phy : {3u, 4u}) {
    store.write(phyWord(phy, 0), 0x1140);
    setCable(store, phy, true);
  }
  // The first loop cleared this mark and it comes back last, so present() is false while the words
  // are being replaced.
  store.write(state(kPresent), kPresentMark);
}

bool SwitchModel::present(const BoardStore& store) { return store.read(state(kPresent)) == kPresentMark; }

void SwitchModel::setCable(BoardStore& store, uint32_t phy, bool plugged) {
  setPhyStatus(store, phy, plugged ? kStatusUp1000Full : kStatusNoLink);
}

void SwitchModel::setPhyStatus(BoardStore& store, uint32_t phy, uint32_t status) {
  store.write(phyWord(phy, kCopperStatus), status & 0xFFFF);
}

void SwitchModel::setFault(BoardStore& store, Fault f, bool on) { store.write(state(uint32_t(f)), on ? 1 : 0); }

// Copied into the running count when a read starts, so a change leaves a read already under way as
// it is.
void SwitchModel::setReadStatusPolls(BoardStore& store, uint32_t polls) { store.write(state(kStatusPolls), polls); }

void SwitchModel::setPhyBusyPolls(BoardStore& store, uint32_t polls) { store.write(state(kBusyPolls), polls); }

uint32_t SwitchModel::switchRegister(const BoardStore& store, uint32_t device, uint32_t reg) {
  return store.read(switchWord(device, reg));
}

// Stores the word without going through writeSwitch, so setting the PHY command here runs nothing.
void SwitchModel::setSwitchRegister(BoardStore& store, uint32_t device, uint32_t reg, uint32_t value) {
  store.write(switchWord(device, reg), value & 0xFFFF);
}

uint32_t SwitchModel::phyRegister(const BoardStore& store, uint32_t phy, uint32_t reg) {
  return store.read(phyWord(phy, reg));
}

bool SwitchModel::fromIndex(uint32_t index, uint32_t* device, uint32_t* reg) {
  *reg = index % 32;
  // Index 312 is group 9 with register 24, hence device 28, the PHY command.
  const uint32_t group = index / 32;
  if (group >= 1 && group <= 7) *device = group + 15;
  else if (group >= 8 && group <= 10) *device = group + 19;
  else return false;
  return true;
}

bool SwitchModel::read(BoardStore& store, const WordAddress& at, uint32_t* value) {
  if (!isBridge(at) || !present(store)) return false;
  switch (at.address) {
    case kReady: *value = fault(store, Fault::kNeverReady) ? 0 : 1; return true;
    case kReadStatus: {
      if (store.read(state(kReadPending)) == 0 || fault(store, Fault::kNoReadStatus)) {
        *value = 0;
        return true;
      }
      const uint32_t left = store.read(state(kStatusLeft));
      // The pending mark stays set after the count reaches 0, so the status keeps reading 1 until
      // another read starts.
      if (left > 0) store.write(state(kStatusLeft), left - 1);
      *value = left > 0 ? 0 : 1;
      return true;
    }
    case kReadData: *value = store.read(state(kLatched)); return true;
    default: break;
  }
  uint32_t device = 0, reg = 0;
  // The value is taken now, not when the status shows, so later register changes do not reach it.
  // Reading the PHY command also uses up its busy poll here.
  store.write(state(kLatched), fromIndex(at.address, &device, &reg) ? readSwitch(store, device, reg) : 0xFFFF);
  store.write(state(kStatusLeft), store.read(state(kStatusPolls)));
  store.write(state(kReadPending), 1);
  *value = 0;
  return true;
}

bool SwitchModel::write(BoardStore& store, const WordAddress& at, uint32_t value) {
  if (!isBridge(at) || !present(store)) return false;
  uint32_t device = 0, reg = 0;
  if (at.address > kReadData && fromIndex(at.address, &device, &reg)) writeSwitch(store, device, reg, value);
  return true;
}

bool SwitchModel::laneBusy(const BoardStore& store, uint32_t lane) {
  return lane == kLane && fault(store, Fault::kLinkBusy);
}

}  // namespace zorvix::sim
