// Feeds status files to the reader of Switchboard's load mode (-l): the
// checks of the whole file, then the writes of a file that passed them, into
// a route status store over heap memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Switchboard/daemon/StatusFile.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint32_t> words = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return std::vector<uint32_t>(FixedSizeSRAMRouteStatus::tableBytes(FixedSizeSRAMRouteStatus::kDestinations,
                                                                      FixedSizeSRAMRouteStatus::kLevels) /
                                 4);
  }();
  static FixedSizeSRAMRouteStatus store(words.data(), words.size() * 4);
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    statusfile::apply(statusfile::parse(text, store), store);
  } catch (const statusfile::StatusFileError&) {
    // Refused as a whole; the store is unchanged.
  }
  return 0;
}
