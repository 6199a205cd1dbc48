#pragma once
// Test-local stand-in for the SRAM window: a plain file under the scratch
// root mapped MAP_SHARED, which behaves as the /dev/uio device does on the
// frame, so two processes share the words. Used by the store tests and their
// probe program until the shared window seam is in the tree.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace statustest {

class SramFileMapping {
 public:
  static constexpr size_t kBytes = 4u << 20;
  static constexpr size_t kRouteStatusOffset = 0;
  static constexpr size_t kDestFollowOffset = 0x200000;
  static constexpr size_t kPartitionBytes = 0x200000;

  // With `create` the file is made (or emptied) at kBytes of zeros.
  SramFileMapping(const std::string& hostPath, bool create) {
    fd_ = ::open(hostPath.c_str(), create ? (O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDWR | O_CLOEXEC), 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + hostPath);
    if (create && ::ftruncate(fd_, static_cast<off_t>(kBytes)) != 0) throw std::runtime_error("cannot size " + hostPath);
    base_ = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (base_ == MAP_FAILED) throw std::runtime_error("cannot map " + hostPath);
  }
  ~SramFileMapping() {
    ::munmap(base_, kBytes);
    ::close(fd_);
  }
  SramFileMapping(const SramFileMapping&) = delete;
  SramFileMapping& operator=(const SramFileMapping&) = delete;

  void* routeStatus() const { return static_cast<uint8_t*>(base_) + kRouteStatusOffset; }
  void* destFollow() const { return static_cast<uint8_t*>(base_) + kDestFollowOffset; }

 private:
  int fd_ = -1;
  void* base_ = nullptr;
};

}  // namespace statustest
