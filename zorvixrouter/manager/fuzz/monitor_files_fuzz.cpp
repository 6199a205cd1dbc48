// The fan units' configuration file and the controller's temperature text
// are read from files anyone with a shell on the frame may write. Any text
// must leave the fan-unit values within 0..100 (the curve divides by what is
// left above the threshold), and a temperature is either no reading or the
// one integer the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zorvixrouter/manager/FanLaw.h"

using namespace zorvix::router;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FanUnitConfig config;
  std::vector<std::string> logs;
  const bool changed = config.apply(text, logs);
  const int lower = config.lowerThreshold;
  const int lowest = config.lowestFansSpeedPercent;
  if (lower < 0 || lower > 100 || lowest < 0 || lowest > 100) std::abort();
  if (changed != !logs.empty()) std::abort();
  for (int percent : {-1, 0, lower, 99, 100, 101}) {
    const int speed = fanUnitSpeed(percent, lower, lowest);
    if (speed < 0 || speed > 100) std::abort();
  }
  if (auto t = parseControllerTemperature(text)) {
    if (std::to_string(*t) != std::to_string(std::strtol(text.c_str(), nullptr, 10))) std::abort();
  }
  return 0;
}
