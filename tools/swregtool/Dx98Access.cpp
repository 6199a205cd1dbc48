/*
 * Reaches registers in three layers: a 16-bit MDIO register through the bus, a 32-bit switch
 * register through several of those, and a PHY register through command words written to a switch
 * register. A refused write stops the steps after it, while the polling loops count a failed read
 * as one more try. Nothing is rolled back, so a failed operation may leave its first registers
 * written.
 */
#include "tools/swregtool/Dx98Access.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zorvix::swreg {

namespace {
constexpr uint16_t kWriteAddressHigh = 0, kWriteAddressLow = 1, kWriteDataHigh = 2, kWriteDataLow = 3,
                   kReadAddressHigh = 4, kReadAddressLow = 5, kReadDataHigh = 6, kReadDataLow = 7, kStatus = 31;
constexpr uint16_t kReadDone = 1, kWriteDone = 2;
constexpr uint32_t kStatusView = 1u << 31;
constexpr uint32_t kReadCommand = 1u << 26, kReadValid = 1u << 27, kBusy = 1u << 28;

// perror takes its text from errno, so the code the bus returned must be stored there first.
void report(const char* what, int error) {
  errno = error;
  std::perror(what);
}
}  // namespace

uint32_t smiMasterOf(uint32_t port) { return port < 12 ? kSmiMasterLow : kSmiMasterHigh; }

bool Dx98Access::miiRead(uint16_t phy, uint16_t reg, uint16_t* value) {
  const int error = bus_.read(kInterface, phy, reg, value);
  if (error != 0) report("ioctl read", error);
  return error == 0;
}

bool Dx98Access::miiWrite(uint16_t phy, uint16_t reg, uint16_t value) {
  const int error = bus_.write(kInterface, phy, reg, value);
  if (error != 0) report("ioctl write", error);
  return error == 0;
}

// The first poll comes without a delay, so a full wait sleeps 31 times.
bool Dx98Access::waitStatus(uint16_t addr, uint16_t doneBit) {
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    if (poll > 0) ::usleep(5);
    uint16_t status = 0;
    if (miiRead(addr, kStatus, &status) && (status & doneBit)) return true;
  }
  return false;
}

bool Dx98Access::regWrite(uint16_t addr, uint32_t reg, uint32_t value) {
  return miiWrite(addr, kWriteAddressHigh, uint16_t(reg >> 16)) && miiWrite(addr, kWriteAddressLow, uint16_t(reg)) &&
         miiWrite(addr, kWriteDataHigh, uint16_t(value >> 16)) && miiWrite(addr, kWriteDataLow, uint16_t(value)) &&
         waitStatus(addr, kWriteDone);
}

bool Dx98Access::regRead(uint16_t addr, uint32_t reg, uint32_t* value) {
  if (!miiWrite(addr, kReadAddressHigh, uint16_t(reg >> 16)) || !miiWrite(addr, kReadAddressLow, uint16_t(reg)) ||
      !waitStatus(addr, kReadDone))
    return false;
  uint16_t high = 0, low = 0;
  if (!miiRead(addr, kReadDataHigh, &high) || !miiRead(addr, kReadDataLow, &low)) return false;
  *value = uint32_t(high) << 16 | low;
  return true;
}

// Each poll is a whole regRead with its own status wait; a failed one counts as busy.
bool Dx98Access::smiIdle(uint16_t addr, uint32_t port) {
  for (int poll = 0; poll < kSmiPolls; ++poll) {
    uint32_t word = 0;
    if (regRead(addr, smiMasterOf(port) | kStatusView, &word) && !(word & kBusy)) return true;
  }
  return false;
}

// The fields are added unmasked, so phy and reg must stay below 32 and data below 0x10000: PHY 6,
// register 0, data 0x1200 gives 0x00061200. True means the command was written, not that the PHY
// has taken it.
bool Dx98Access::smiPhyWrite(uint16_t addr, uint32_t port, uint32_t phy, uint32_t reg, uint32_t data) {
  return smiIdle(addr, port) && regWrite(addr, smiMasterOf(port), data + (phy << 16) + (reg << 21));
}

bool Dx98Access::smiPhyRead(uint16_t addr, uint32_t port, uint32_t phy, uint32_t reg, uint16_t* value) {
  if (!smiIdle(addr, port) || !regWrite(addr, smiMasterOf(port), (phy << 16) + (reg << 21) + kReadCommand))
    return false;
  for (int poll = 0; poll < kSmiPolls; ++poll) {
    uint32_t word = 0;
    // The cast below keeps data bits 0..15 and drops the flags.
    if (regRead(addr, smiMasterOf(port) | kStatusView, &word) && (word & kReadValid)) {
      *value = uint16_t(word);
      return true;
    }
  }
  return false;
}

}  // namespace zorvix::swreg
