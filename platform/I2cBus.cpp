/*
 * Implements I2cBus over one i2c-dev descriptor, which the bus object owns and closes. The kernel
 * keeps the selected address with that descriptor, so selectDevice must come before the transfers
 * meant for a device.
 */
#include "platform/I2cBus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"

namespace zorvix {
namespace {

class I2cDevBus : public I2cBus {
 public:
  explicit I2cDevBus(int fd) : fd_(fd) {}
  ~I2cDevBus() override { ::close(fd_); }

  bool selectDevice(uint8_t address) override { return ::ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(address)) >= 0; }

  bool write(const uint8_t* bytes, size_t length) override {
    const ssize_t n = ::write(fd_, bytes, length);
    if (n < 0) return false;
    // A short count leaves errno unset, so EIO is given.
    if (static_cast<size_t>(n) != length) {
      errno = EIO;
      return false;
    }
    return true;
  }

  int readByteData(uint8_t command) override {
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data args{};
    args.read_write = I2C_SMBUS_READ;
    args.command = command;
    args.size = I2C_SMBUS_BYTE_DATA;
    // The kernel stores the answer through this pointer during the ioctl.
    args.data = &data;
    if (::ioctl(fd_, I2C_SMBUS, &args) < 0) return -1;
    // The byte is 0 to 255, so it cannot be confused with -1.
    return data.byte;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<I2cBus> openI2cDevice(const std::string& framePath) {
  const int fd = ::open(rootedPath(framePath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<I2cDevBus>(fd);
}

}  // namespace zorvix
