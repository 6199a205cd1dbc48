/*
 * Passes the link library's ioctls to the kernel module through a device file. open has to succeed
 * before ioctl does anything but return -EINVAL, and close may be repeated, since it resets the
 * descriptor to -1.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "link/QSLIDaemon/qsliusr/LinkBackend.h"
#include "link/zorvix_module/qlsi_param.h"
#include "platform/Paths.h"

namespace zorvix::link {
namespace {

class DeviceBackend : public LinkBackend {
 public:
  explicit DeviceBackend(std::string framePath) : path_(std::move(framePath)) {}
  ~DeviceBackend() override { close(); }

  int open() override {
    fd_ = ::open(rootedPath(path_).c_str(), O_RDWR | O_CLOEXEC);
    return fd_ < 0 ? -EACCES : 0;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  long ioctl(unsigned int cmd, void* block, void* data, size_t) override {
    if (fd_ < 0) return -EINVAL;
    // Only a transfer carries data, so only its block gets the caller's buffer address written
    // into it.
    if (cmd == QLSI_CMD_DEVICE_TRANSFER && qlsi_param_put_ptr(block, QLSI_OFF_DATA_PTR, data) != 0) return -EINVAL;
    const int rv = ::ioctl(fd_, cmd, block);
    // Turns the C convention of -1 and errno into the negative code LinkBackend promises.
    return rv < 0 ? -errno : rv;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<LinkBackend> makeDeviceBackend(const std::string& framePath) {
  return std::make_unique<DeviceBackend>(framePath);
}

}  // namespace zorvix::link
