/*
 * Selects, maps and checks one region, then serves word access bounded by wordCount(), which is 0
 * while nothing is mapped.
 */
#include "zorvixrouter/hardware/ZorvixMemoryInterface.h"

#include <cstdio>
#include <cstdlib>

namespace zorvix::router {

int ZorvixMemoryInterface::open() {
  selectDevice();
  if (window_.isMapped()) return 0;
  error_.clear();
  if (!window_.open(device_, map_)) {
    error_ = window_.error();
    std::printf("%s\n", error_.c_str());
    return -1;
  }
  std::printf("map size %zx\n", window_.size());
  std::string why;
  // The check runs while the window is mapped, so an override can measure it with wordCount(); a
  // refusal unmaps it again, and a later open() starts afresh.
  if (!acceptMapping(why)) {
    window_.close();
    error_ = uioDevicePath(device_) + ": " + why;
    std::printf("%s\n", error_.c_str());
    return -1;
  }
  return 0;
}

void ZorvixMemoryInterface::openOrExit() {
  if (open() != 0) std::exit(255);
}

uint32_t ZorvixMemoryInterface::readWord(size_t index) const {
  return index < wordCount() ? window_.words()[index] : 0;
}

void ZorvixMemoryInterface::writeWord(size_t index, uint32_t value) {
  if (index < wordCount()) window_.words()[index] = value;
}

void ZorvixMemoryInterface::clearWords(size_t first, size_t count) {
  const size_t end = wordCount();
  // Comparing i - first with count avoids first + count, which could wrap for a huge count.
  for (size_t i = first; i < end && i - first < count; ++i) window_.words()[i] = 0;
}

}  // namespace zorvix::router
