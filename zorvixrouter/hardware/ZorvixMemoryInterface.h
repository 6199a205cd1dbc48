#pragma once
// One userspace-I/O memory region (device N, map M) read and written as
// 32-bit words: the frame-control registers or the SRAM. A subclass names its
// region in selectDevice(). Word access is bounded by the map: outside it,
// or while unmapped, a read gives 0 and a write is dropped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UioWindow.h"

namespace zorvix::router {

class ZorvixMemoryInterface {
 public:
  ZorvixMemoryInterface() = default;
  virtual ~ZorvixMemoryInterface() = default;
  ZorvixMemoryInterface(const ZorvixMemoryInterface&) = delete;
  ZorvixMemoryInterface& operator=(const ZorvixMemoryInterface&) = delete;

  // Chooses the region; the base takes device 0, map 0.
  virtual void selectDevice() { setDevice(0, 0); }

  // Maps the region unless it is mapped: 0, or -1 with error() saying why
  // (the line is also printed).
  int open();
  // open(), and a region that cannot be mapped ends the process with status
  // 255: the daemon cannot run without its register window or its SRAM.
  void openOrExit();
  void close() { window_.close(); }

  bool isMapped() const { return window_.isMapped(); }
  size_t wordCount() const { return window_.isMapped() ? window_.wordCount() : 0; }
  uint32_t readWord(size_t index) const;
  void writeWord(size_t index, uint32_t value);
  // Zeroes the whole map as sysfs reports it.
  void clear() { clearWords(0, wordCount()); }
  // Zeroes `count` words from `first`, cut at the map's end.
  void clearWords(size_t first, size_t count);

  int device() const { return device_; }
  int map() const { return map_; }
  const std::string& error() const { return error_; }

 protected:
  void setDevice(int device, int map) {
    device_ = device;
    map_ = map;
  }
  // Checks a freshly mapped region; false (with `why`) refuses it.
  virtual bool acceptMapping(std::string& /*why*/) { return true; }
  volatile uint32_t* words() const { return window_.words(); }

 private:
  int device_ = 0;
  int map_ = 0;
  UioWindow window_;
  std::string error_;
};

}  // namespace zorvix::router
