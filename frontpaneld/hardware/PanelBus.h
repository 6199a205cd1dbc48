#pragma once
// The front panel's I2C bus as the device code uses it: register writes and
// reads on a 7-bit device address. Two forms: Linux's i2c-dev (I2cDevPanelBus)
// and the I2C master controller in the frame's register window (AxiIic).
// Only one thread drives a bus at a time.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/I2cBus.h"

namespace zorvix::frontpanel {

class PanelBus {
 public:
  virtual ~PanelBus() = default;
  // Writes `length` data bytes after the register address (`regLength`
  // bytes, most significant first). 0 on success, non-zero on failure.
  virtual int writeRegisters(uint8_t address, uint32_t reg, int regLength, const uint8_t* data, size_t length) = 0;
  // Reads `count` bytes from `reg` on. 0 on success, non-zero on failure.
  virtual int readRegisters(uint8_t address, uint32_t reg, int regLength, uint8_t* out, size_t count) = 0;

  int writeByte(uint8_t address, uint8_t reg, uint8_t value) { return writeRegisters(address, reg, 1, &value, 1); }
};

// i2c-dev: every transfer selects its device first. A selection the adapter
// refuses fails the transfer rather than sending the bytes to whichever
// device was selected before. Reads are one SMBus byte, whatever the count.
class I2cDevPanelBus : public PanelBus {
 public:
  explicit I2cDevPanelBus(std::unique_ptr<I2cBus> bus) : bus_(std::move(bus)) {}
  int writeRegisters(uint8_t address, uint32_t reg, int regLength, const uint8_t* data, size_t length) override;
  int readRegisters(uint8_t address, uint32_t reg, int regLength, uint8_t* out, size_t count) override;

 private:
  bool select(uint8_t address);
  std::unique_ptr<I2cBus> bus_;
};

}  // namespace zorvix::frontpanel
