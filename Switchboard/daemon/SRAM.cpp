/*
 * Finds the route controller's status memory once, at construction, and hands out named slices of
 * it. The constructor keeps what map() returns, either the device window or the heap buffer, and
 * partition() only adds a table offset to that base. The handles own nothing, so they must not be
 * used after the SRAM object is gone.
 */
#include "Switchboard/daemon/SRAM.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

using zorvix::zlog;

const SRAMPartition SRAM::kPartitions[3] = {
    {"routeStatus", 0x000000, 0x200000},
    {"destFollow", 0x200000, 0x200000},
    {"takeMarks", 0x300000, 0x10000},
};

SRAM::SRAM() {
  const SRAMRegion whole = map();
  base_ = whole.data;
  size_ = whole.size;
}

SRAM::~SRAM() = default;

SRAMRegion SRAM::map() {
  if (window_.open(kDevice, kMap)) {
    return SRAMRegion{static_cast<uint8_t*>(window_.data()), window_.size()};
  }
  if (window_.failedStep() == zorvix::UioStep::kNoSizeFile) {
    // Copied first, because building the path and logging can themselves change errno.
    const int error = errno;
    const std::string sizePath = zorvix::uioSizePath(kDevice, kMap);
    zlog(LOG_ERR, "Error opening %s: %s\nUsing RAM buffer.\n", sizePath.c_str(), std::strerror(error));
    constexpr size_t kWords = kHeapBytes / sizeof(uint32_t);
    heap_.reset(new uint32_t[kWords]);
    for (size_t i = 0; i < kWords; ++i) heap_[i] = kHeapFill;
    std::printf("Error opening SRAM mmap file. Using ram buffer @%p\n", static_cast<void*>(heap_.get()));
    std::fflush(stdout);
    return SRAMRegion{reinterpret_cast<uint8_t*>(heap_.get()), kHeapBytes};
  }
  // The status would land nowhere: better not to run at all.
  zlog(LOG_EMERG, "mmap: %s\n", window_.error().c_str());
  std::fprintf(stderr, "mmap: %s\n", window_.error().c_str());
  std::abort();
}

SRAMRegion SRAM::partition(const std::string& name) const {
  for (const SRAMPartition& row : kPartitions) {
    if (name != row.name) continue;
    // A partition may end exactly where the memory ends: destFollow ends at 0x200000 + 0x200000 =
    // 0x400000, which the heap buffer just holds.
    if (size_ < row.offset + row.size) {
      zlog(LOG_ERR, "Error, requested partition size is out of range.\n");
      return SRAMRegion{};
    }
    return SRAMRegion{base_ + row.offset, row.size};
  }
  return SRAMRegion{};
}
