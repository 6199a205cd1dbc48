#pragma once
// What the device description needs of the audio mixer whose partitions
// deviceInfo.json keeps.
#include <cjson/cJSON.h>

namespace zorvix::deviceinfo {

class DescriptionMixer {
 public:
  virtual ~DescriptionMixer() = default;
  // The channel strips (mode 1: the form kept in the file); null when none.
  virtual cJSON* channelStripsToJSON(int mode) = 0;
  // True when at least one partition was read from the object.
  virtual bool loadPartitions(const cJSON* object) = 0;
  // The default partitions for `units` mixer units.
  virtual void buildPartitions(int units) = 0;
};

}  // namespace zorvix::deviceinfo
