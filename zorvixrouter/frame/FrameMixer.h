#pragma once
// What the frame needs of the audio mixer: whether a mixer port exists, and
// writing all its settings to the hardware at start-up.
#include <string>

namespace zorvix::frame {

class FrameMixer {
 public:
  virtual ~FrameMixer() = default;
  // `type` is a port type holding "mixer-" or "mixerd-"; `index` from 1.
  virtual bool isPortIndexInRange(const std::string& type, int index) const = 0;
  virtual void writeSettingsToHW() = 0;
};

}  // namespace zorvix::frame
