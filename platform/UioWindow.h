#pragma once
// A memory window of the kernel's userspace-I/O devices (/dev/uioN, map M):
// the frame-control registers (device 0) and the battery-backed SRAM
// (device 1). The size comes from the sysfs file
// /sys/class/uio/uioN/maps/mapM/size (hexadecimal text); the device is mapped
// shared, so every process that maps it sees the same memory. Both paths are
// frame paths: under a path root the "device" is a plain file of the window's
// size, which behaves the same under MAP_SHARED.
//
// Errors are reported, never acted on: each caller decides whether a window
// it cannot map ends the process, falls back to a buffer, or goes on.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvix {

// Frame paths of device `device`'s node and of its map's size file.
std::string uioDevicePath(int device);
std::string uioSizePath(int device, int map);

enum class UioStep {
  kNone,         // mapped
  kNoSizeFile,   // the size file cannot be opened (errno)
  kBadSize,      // it holds no hexadecimal number, or 0
  kNoDevice,     // the device cannot be opened read-write (errno)
  kShortDevice,  // a plain file stands in for the device and is smaller than the size
  kMapFailed,    // mmap refused (errno)
};

// The map's size in bytes from its size file ("0x400000\n", "400000");
// 0 with `failed` set to kNoSizeFile or kBadSize (errno kept) when there is none.
size_t readUioMapSize(int device, int map, UioStep* failed = nullptr);

class UioWindow {
 public:
  UioWindow() = default;
  ~UioWindow() { close(); }
  UioWindow(const UioWindow&) = delete;
  UioWindow& operator=(const UioWindow&) = delete;
  UioWindow(UioWindow&& other) noexcept { *this = std::move(other); }
  UioWindow& operator=(UioWindow&& other) noexcept;

  // Maps the window, after unmapping any earlier one. False when a step
  // fails: failedStep() names it, error() is one line saying which file and
  // why, and errno is the step's.
  bool open(int device, int map = 0);
  // Unmaps and closes; nothing when not mapped.
  void close();

  bool isMapped() const { return base_ != nullptr; }
  // Size in bytes and the mapped memory (null while not mapped).
  size_t size() const { return size_; }
  volatile uint32_t* words() const { return static_cast<volatile uint32_t*>(base_); }
  size_t wordCount() const { return size_ / 4; }
  void* data() const { return base_; }

  UioStep failedStep() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(UioStep step, const std::string& text);

  void* base_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  UioStep failed_ = UioStep::kNone;
  std::string error_;
};

}  // namespace zorvix
