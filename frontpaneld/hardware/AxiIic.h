#pragma once
// The I2C master controller in the frame's register window (byte 0x900 of
// /dev/uio0), driven register by register:
//
//   +0x0 control   bits 31-16 clock divider, bit 1 run, bit 0 held in reset
//   +0x4 status    bits 29-24 data FIFO level (32 deep), 12-8 command FIFO
//                  level (16 deep), 5-4 busy, 7 data line held low, bit 1 a
//                  failed transfer; any of 0xC0C0C004 is fatal; writing 7
//                  clears the latched bits 2-0
//   +0x8 command   (byte count << 8) | code: 0x13 start and send, 0x03
//                  repeated start, 0x1C read and stop, 0x10 initialise
//   +0xC data      one byte per word, both ways
//
// Every wait is a bounded number of status polls, whatever the status reads.
// Each (re)initialisation calls the re-initialisation request, because the
// devices on the bus may have lost their state with it.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "frontpaneld/hardware/PanelBus.h"
#include "platform/WordRegisters.h"

namespace zorvix::frontpanel {

struct AxiIicSettings {
  uint32_t firstWord = 0x900 / 4;  // the controller's word index in the window
  uint32_t busSpeed = 100000;      // Hz
  unsigned pollMicros = 100;       // pause between status polls
  size_t busNumber = 0;            // for log lines
};

class AxiIic : public PanelBus {
 public:
  // Read results.
  enum ReadResult { kReadOk = 0, kNotIdle = 1, kNoRoom = 3, kChunkNotIdle = 4, kFailedTransfer = 5, kBadStatus = 6 };

  AxiIic(WordRegisters& window, AxiIicSettings settings = {});

  // Called at the end of every initialisation; the panel re-initialises its
  // devices a little later.
  void setReinitRequest(std::function<void()> request) { reinitRequest_ = std::move(request); }

  uint32_t clockDivider() const;
  void reset();
  void initialise();

  // 0, or 1 when a FIFO has no room in time. Does not wait for the transfer.
  int writeRegisters(uint8_t address, uint32_t reg, int regLength, const uint8_t* data, size_t length) override;
  // A ReadResult.
  int readRegisters(uint8_t address, uint32_t reg, int regLength, uint8_t* out, size_t count) override;

  static constexpr uint32_t kFatalBits = 0xC0C0C004;
  // How deep reset and initialise may call each other when the controller
  // reports a fatal status while being brought up.
  static constexpr int kMaxNestedResets = 3;

 private:
  uint32_t readRegister(uint32_t offset);
  void writeRegister(uint32_t offset, uint32_t value);
  uint32_t status() { return readRegister(4); }
  bool waitIdle(int polls);
  bool waitCommandFifo(int room);
  bool waitTxFifo(int room);
  void pushRegisterAddress(uint32_t reg, int length);
  void pause();

  WordRegisters& window_;
  AxiIicSettings settings_;
  std::function<void()> reinitRequest_;
  int resetDepth_ = 0;
  bool abandoned_ = false;  // the nesting limit was hit: stop retrying until the outermost call ends
};

}  // namespace zorvix::frontpanel
