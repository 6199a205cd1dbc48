#pragma once
// The audio mixer as the frame sees it: 128 inputs ("mixer-in"), 64 outputs
// ("mixer-out") and 128 direct outputs ("mixerd-out").
#include <atomic>
#include <cstring>
#include <string>

#include "zorvixrouter/frame/FrameMixer.h"

namespace zorvix::frame::testing {

class StandInMixer : public FrameMixer {
 public:
  bool isPortIndexInRange(const std::string& type, int index) const override {
    int count = 0;
    if (type.find("mixer-in") != std::string::npos) count = 128;
    else if (type.find("mixer-out") != std::string::npos) count = 64;
    else if (type.find("mixerd-out") != std::string::npos) count = 128;
    return index >= 1 && index <= count;
  }
  void writeSettingsToHW() override { ++settingsWrites; }
  std::atomic<int> settingsWrites{0};
};

}  // namespace zorvix::frame::testing
