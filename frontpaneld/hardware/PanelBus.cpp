/*
 * Carries register transfers over Linux's i2c-dev, selecting the device before each one and
 * turning failures into -1.
 */
#include "frontpaneld/hardware/PanelBus.h"

#include <cstdio>
#include <vector>

namespace zorvix::frontpanel {

bool I2cDevPanelBus::select(uint8_t address) {
  if (bus_->selectDevice(address)) return true;
  std::perror("ioctl I2C_SLAVE");
  return false;
}

int I2cDevPanelBus::writeRegisters(uint8_t address, uint32_t reg, int regLength, const uint8_t* data, size_t length) {
  if (!select(address)) return -1;
  // i2c-dev devices here all take one register byte.
  std::vector<uint8_t> bytes;
  bytes.reserve(length + 1);
  // Register and data go out in one write, so the device sees a single transfer; regLength is not
  // used.
  bytes.push_back(static_cast<uint8_t>(reg));
  bytes.insert(bytes.end(), data, data + length);
  return bus_->write(bytes.data(), bytes.size()) ? 0 : -1;
}

int I2cDevPanelBus::readRegisters(uint8_t address, uint32_t reg, int regLength, uint8_t* out, size_t count) {
  // A count of 0 fails too, as out then has no room for the byte read.
  if (count == 0 || !select(address)) return -1;
  const int value = bus_->readByteData(static_cast<uint8_t>(reg));
  if (value < 0) return -1;
  out[0] = static_cast<uint8_t>(value);
  return 0;
}

}  // namespace zorvix::frontpanel
