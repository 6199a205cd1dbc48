/*
 * Moves bytes between the caller and the I2C controller by queueing commands and data in its two
 * FIFOs and polling the status register between steps. Writes return once their bytes are queued,
 * so a later read first waits for the bus to go idle. Trouble is answered at two levels:
 * initialise retries the bus set-up, while reset also reloads the clock divider and then
 * initialises. Both can be entered again from the idle wait, which is why they share resetDepth_
 * and abandoned_.
 */
#include "frontpaneld/hardware/AxiIic.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/Log.h"

namespace zorvix::frontpanel {
namespace {

constexpr uint32_t kControl = 0x0, kStatus = 0x4, kCommand = 0x8, kData = 0xC;
constexpr uint32_t kBusy = 0x30;
constexpr uint32_t kDataLineLow = 0x80;
constexpr uint32_t kTransferFailed = 0x2;
constexpr uint32_t kStart = 0x13, kRepeatedStart = 0x03, kReadAndStop = 0x1C, kBusInit = 0x10;
constexpr int kInitTries = 16;
constexpr size_t kChunk = 32;

}  // namespace

AxiIic::AxiIic(WordRegisters& window, AxiIicSettings settings) : window_(window), settings_(settings) {}

// At the default 100000 Hz this is 66666666 / 500000 = 133, less 1, giving 132; busSpeed must not
// be 0.
uint32_t AxiIic::clockDivider() const { return 66666666u / (5u * settings_.busSpeed) - 1; }

uint32_t AxiIic::readRegister(uint32_t offset) { return window_.readWord(settings_.firstWord + offset / 4); }
void AxiIic::writeRegister(uint32_t offset, uint32_t value) { window_.writeWord(settings_.firstWord + offset / 4, value); }

void AxiIic::pause() {
  if (settings_.pollMicros) ::usleep(settings_.pollMicros);
}

void AxiIic::reset() {
  // A controller that reports a fatal status while it is being brought up
  // would have reset and initialise call each other for ever.
  if (resetDepth_ >= kMaxNestedResets) {
    // Each initialise nested inside a reset tests this flag and stops its retries while the calls
    // unwind.
    abandoned_ = true;
    zlog(LOG_ERR, "i2c bus=%zu: controller keeps failing while it is reset, giving up until the next request\n",
         settings_.busNumber);
    if (reinitRequest_) reinitRequest_();
    return;
  }
  ++resetDepth_;
  const uint32_t divider = clockDivider();
  // The controller is stopped and held in reset while the divider changes, and runs again only
  // with the third write.
  writeRegister(kControl, (readRegister(kControl) & ~2u) | 1u);
  writeRegister(kControl, (divider << 16) | 1u);
  writeRegister(kControl, (divider << 16) | 2u);
  initialise();
  if (--resetDepth_ == 0) abandoned_ = false;
}

void AxiIic::initialise() {
  bool ready = false;
  for (int attempt = 0; attempt < kInitTries && !abandoned_; ++attempt) {
    writeRegister(kCommand, kBusInit);
    if (!waitIdle(5)) zlog(LOG_WARNING, "i2c init did not idle, try=%d\n", attempt);
    // Idle is not enough here: any status bit still set costs another attempt.
    if (status() == 0) {
      ready = true;
      break;
    }
  }
  if (!ready) std::printf("I2C failed to initialize after 16 attemps\n");
  if (resetDepth_ == 0) abandoned_ = false;
  if (reinitRequest_) reinitRequest_();
}

bool AxiIic::waitIdle(int polls) {
  for (int i = 0; i < polls; ++i) {
    const uint32_t s = status();
    if (s & kFatalBits) {
      std::printf("i2c fatal stat=%08x, resetting...\n", s);
      reset();
      return false;
    }
    if (!(s & kBusy)) return true;
    pause();
  }
  std::printf("I2C Controller Busy Timeout error\n");
  return false;
}

bool AxiIic::waitCommandFifo(int room) {
  for (int i = 0; i < 32 * room + 5; ++i) {
    // With 14 entries queued there is room for 2, so a request for 3 keeps polling.
    if (16 - static_cast<int>((status() >> 8) & 0x1F) >= room) return true;
    pause();
  }
  std::printf("I2C CMD FIFO Timeout error\n");
  return false;
}

bool AxiIic::waitTxFifo(int room) {
  for (int i = 0; i < room + 5; ++i) {
    if (32 - static_cast<int>((status() >> 24) & 0x3F) >= room) return true;
    pause();
  }
  std::printf("I2C TX FIFO Timeout error\n");
  return false;
}

void AxiIic::pushRegisterAddress(uint32_t reg, int length) {
  for (int i = length - 1; i >= 0; --i) writeRegister(kData, (reg >> (8 * i)) & 0xFF);
}

int AxiIic::writeRegisters(uint8_t address, uint32_t reg, int regLength, const uint8_t* data, size_t length) {
  if (!waitCommandFifo(1) || !waitTxFifo(regLength + 1)) return 1;
  // The count covers the device address, register and data: one data byte behind a one-byte
  // register gives 3, command 0x313. Its field has 6 bits, so the sum must stay within 63.
  writeRegister(kCommand, (((length + regLength + 1) & 0x3F) << 8) | kStart);
  writeRegister(kData, static_cast<uint32_t>(address) << 1);
  pushRegisterAddress(reg, regLength);
  for (size_t i = 0; i < length; ++i) {
    if (!waitTxFifo(1)) return 1;
    writeRegister(kData, data[i]);
  }
  return 0;
}

int AxiIic::readRegisters(uint8_t address, uint32_t reg, int regLength, uint8_t* out, size_t count) {
  if (!waitIdle(100)) return kNotIdle;
  if (status() & kDataLineLow) {
    std::printf("i2c bus=%zu: data line driven, resetting device\n", settings_.busNumber);
    initialise();
  }
  // Old latched bits would otherwise be taken for a failure of this read in the check after the
  // loop.
  writeRegister(kStatus, 7);
  const uint32_t cleared = status();
  if (cleared != 0) {
    std::printf("i2c bus=%zu: status 0x%08x, resetting bus...\n", settings_.busNumber, cleared);
    reset();
  }
  // Each chunk fits the 32-byte data FIFO and restarts at its own register: 70 bytes from register
  // 0 go as 32 at 0, 32 at 32 and 6 at 64.
  for (size_t offset = 0; offset < count; offset += kChunk) {
    const size_t chunk = std::min(kChunk, count - offset);
    if (!waitCommandFifo(3) || !waitTxFifo(3)) return kNoRoom;
    writeRegister(kCommand, (((regLength + 1) & 0x3F) << 8) | kStart);
    writeRegister(kData, static_cast<uint32_t>(address) << 1);
    pushRegisterAddress(reg + static_cast<uint32_t>(offset), regLength);
    writeRegister(kCommand, (1u << 8) | kRepeatedStart);
    writeRegister(kData, (static_cast<uint32_t>(address) << 1) | 1u);
    writeRegister(kCommand, (static_cast<uint32_t>(chunk) << 8) | kReadAndStop);
    if (!waitIdle(100)) return kChunkNotIdle;
    for (size_t i = 0; i < chunk; ++i) out[offset + i] = static_cast<uint8_t>(readRegister(kData));
  }
  const uint32_t after = status();
  // A status of 3 counts as a failed transfer here, while 0x80 falls through to the reset.
  if (after & kTransferFailed) {
    std::printf("i2c bus=%zu post status 0x%0x, resetting device...\n", settings_.busNumber, after);
    initialise();
    return kFailedTransfer;
  }
  if (after == 0 || after == 1) return kReadOk;
  std::printf("i2c bus=%zu post status 0x%0x, resetting bus...\n", settings_.busNumber, after);
  reset();
  return kBadStatus;
}

}  // namespace zorvix::frontpanel
