#pragma once
// The battery-backed SRAM of the controller board (userspace-I/O device 1,
// map 0), shared with the frame device daemon, and the route controller's
// two partitions in it. The memory is mapped for the life of the object,
// which main keeps for the life of the process.
//
// When the map's size file cannot be opened (no such device) a 4 MiB heap
// buffer stands in, so the daemon still runs, with status lasting only as
// long as the process. The buffer starts as "no source, unprotected" words
// (0xFFFC0000) rather than zeros, which would read as routed to source 0.
// Any other mapping failure (an unreadable size, no device node, mmap
// refused) logs LOG_EMERG "mmap: ..." and aborts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/UioWindow.h"

struct SRAMPartition {
  const char* name;
  size_t offset;
  size_t size;
};

// A partition handle: the memory and its length; (nullptr, 0) for none.
struct SRAMRegion {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool empty() const { return data == nullptr; }
};

class SRAM {
 public:
  static constexpr int kDevice = 1;
  static constexpr int kMap = 0;
  static constexpr size_t kHeapBytes = 0x400000;
  // What the heap buffer is filled with: source bits all ones, no protect.
  static constexpr uint32_t kHeapFill = 0xFFFC0000u;

  // "routeStatus" [0, 2 MiB) and "destFollow" [2 MiB, 4 MiB); "takeMarks"
  // [3 MiB, 3 MiB + 64 KiB), the crosspoints whose take outcome is not
  // settled (UnsettledCells), lies in the part of destFollow's span that the
  // follow table (its first 65,540 bytes) leaves unused.
  static const SRAMPartition kPartitions[3];

  SRAM();
  virtual ~SRAM();
  SRAM(const SRAM&) = delete;
  SRAM& operator=(const SRAM&) = delete;

  // The whole memory: mapped, or the heap buffer.
  SRAMRegion map();
  // The partition with exactly this name; the empty handle for an unknown
  // name or one that the memory does not hold whole (logged at LOG_ERR).
  SRAMRegion partition(const std::string& name) const;

  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  bool onHeap() const { return heap_ != nullptr; }

 private:
  zorvix::UioWindow window_;
  std::unique_ptr<uint32_t[]> heap_;
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};
