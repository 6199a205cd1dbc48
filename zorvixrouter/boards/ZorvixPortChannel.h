#pragma once
// One channel of a port in the device description: the port's SDI channel
// (category "sdi") or one of its audio channels (category "audio") with the
// audio settings the user gives it. The "signal" text is live status and is
// not read back from the file.
#include <cjson/cJSON.h>

#include <string>

#include "common/json/AbstractJSONBackedData.h"

namespace zorvix::boards {

class ZorvixPortChannel : public AbstractJSONBackedData {
 public:
  ZorvixPortChannel() = default;
  ZorvixPortChannel(std::string id, std::string label, std::string category);
  ~ZorvixPortChannel() override = default;

  // Reads the members present except "signal"; -1 for a non-object.
  int loadFromJSON(const cJSON* item) override;
  // All ten members: "id", "category", "label", "gain", "invert", "sum",
  // "tonemode", "tonefreq", "signal", "delay".
  cJSON* toJSON() const override;

  std::string id = "ch1";
  std::string label = "ch1";
  std::string category = "sdi";
  std::string signal = "No Signal";
  int gain = 0;
  int invert = 0;
  int sum = 0;
  int tonemode = 0;
  int tonefreq = 0;
  int delay = 0;
};

}  // namespace zorvix::boards
