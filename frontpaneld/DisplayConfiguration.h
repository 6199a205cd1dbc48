#pragma once
// The panel's LED settings, kept as {"version": n, "displayConfiguration":
// {...}} in /zelk/etc/displayConfiguration.json. A new object holds the
// preset values; loading takes each key that is present and acceptable and
// keeps the preset for the rest; setDefaults() gives a fresh panel's values.
// Written at start-up only, read by the UI thread afterwards.
#include <cstdint>
#include <string>

#include "common/alarm/RgbColour.h"
#include "common/json/AbstractJSONTopLevelContainer.h"

namespace zorvix::frontpanel {

class DisplayConfiguration : public AbstractJSONTopLevelContainer {
 public:
  static constexpr const char* kDirectory = "/zelk/etc";

  // The file is <directory>/displayConfiguration.json; saving makes the folder.
  explicit DisplayConfiguration(const std::string& directory = kDirectory);

  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  std::string getObjectName() const override { return "displayConfiguration"; }
  void setDefaults() override;

  // "wavePeriod" as stored: milliseconds above 1000 become seconds, then
  // 0-6, 10, 12, 15, 20, 30 or 60.
  static uint32_t roundWavePeriod(uint32_t period);

  const RgbColour& activeEthernetColour() const { return activeEthernetColour_; }
  const RgbColour& standbyEthernetColour() const { return standbyEthernetColour_; }
  const RgbColour& waveColour() const { return waveColour_; }
  const RgbColour& waveBreakerColour() const { return waveBreakerColour_; }
  uint32_t wavePeriod() const { return wavePeriod_; }
  int waveLedIntensity() const { return waveLedIntensity_; }
  int waveLedSelect() const { return waveLedSelect_; }
  const RgbColour& startingUpColour() const { return startingUpColour_; }

 private:
  RgbColour activeEthernetColour_{0, 255, 255};
  RgbColour standbyEthernetColour_{0, 4, 4};
  RgbColour waveColour_{0, 255, 255};
  RgbColour waveBreakerColour_{255, 0, 0};
  uint32_t wavePeriod_ = 10;
  int waveLedIntensity_ = 2;
  int waveLedSelect_ = 1;
  RgbColour startingUpColour_{200, 200, 0};
};

}  // namespace zorvix::frontpanel
