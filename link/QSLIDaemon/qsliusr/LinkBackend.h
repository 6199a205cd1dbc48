#pragma once
// What the link user library issues its ioctls to: the link device, or the
// module loaded in this process over simulated boards. The library fills a
// zero-filled 164-byte parameter block; the backend names the data words of a
// transfer (command 21) in the block's pointer field in the way its module
// understands, so callers never put an address there themselves.
#include <cstddef>
#include <memory>
#include <string>

namespace zorvix::link {

class LinkBackend {
 public:
  virtual ~LinkBackend() = default;
  // 0, or a negative errno-style code when the device cannot be opened.
  virtual int open() = 0;
  virtual void close() = 0;
  // The ioctl's result (0 or a negative errno-style code).
  virtual long ioctl(unsigned int cmd, void* block, void* data, size_t dataBytes) = 0;
};

// The rooted link device (default "/dev/zorvix_module").
std::unique_ptr<LinkBackend> makeDeviceBackend(const std::string& framePath = "/dev/zorvix_module");
// zorvix_module in this process over the boards of the frame file under the
// path root (one per process).
std::unique_ptr<LinkBackend> makeSimulatedBackend();

}  // namespace zorvix::link
