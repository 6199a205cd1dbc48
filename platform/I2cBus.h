#pragma once
// An I2C bus adapter as Linux's i2c-dev offers it: select the device, then
// plain writes (the first byte is the device's register) and SMBus reads of
// one register byte. The real form is a frame path such as "/dev/i2c-1";
// simulators stand in for it in tests and simulated runs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvix {

class I2cBus {
 public:
  virtual ~I2cBus() = default;
  // Addresses the following transfers to the 7-bit `address`. False (errno
  // set) when the adapter refuses; the previous device stays selected.
  virtual bool selectDevice(uint8_t address) = 0;
  // One write transfer of all the bytes. False (errno set) when it fails.
  virtual bool write(const uint8_t* bytes, size_t length) = 0;
  // SMBus "read byte data": the byte in register `command`, or -1 (errno set).
  virtual int readByteData(uint8_t command) = 0;
};

// Opens the i2c-dev node at the frame path `framePath` read-write; null
// (errno set) when it cannot be opened.
std::unique_ptr<I2cBus> openI2cDevice(const std::string& framePath);

}  // namespace zorvix
