#pragma once
// The compressor / limiter ("complimiter"). "gainReduction" and "clip" are
// status values; the clip flag is set by the mixer's poller.
#include <cstdint>

#include "zorvixrouter/mixer/Processor.h"

namespace zorvix::mixer {

class Compressor : public Processor {
 public:
  static constexpr uint32_t kPeakAttackWord = 0x1FFFF;

  using Processor::Processor;

  bool isClipping() const override { return clip_; }
  bool getBoolParam(const std::string& name) const override;
  int getIntParam(const std::string& name) const override;
  double getDoubleParam(const std::string& name) const override;
  bool setIntParam(const std::string& name, int value) override;
  bool setDoubleParam(const std::string& name, double value) override;
  // All six settings are required.
  bool loadFromJSON(const cJSON* object) override;
  cJSON* toJSON(int mode) const override;

  // The word of a register by name ("peakAttackTime", "peakReleaseTime",
  // "gainAttackTime", "gainReleaseTime", "threshold", "compression",
  // "makeup"); 0 for any other name.
  uint32_t registerValue(const std::string& name) const;
  // A SET of one parameter (`key` without "complimiter."): stores it and
  // writes its words at every port; true when it changed.
  bool handleSet(const cJSON* item, const std::string& key, const std::vector<int>& ports);

  bool clip() const { return clip_; }
  bool setClip(bool on) { return storeFlag(clip_, on); }

 private:
  double threshold_ = 0;
  int attack_ = 2;
  int release_ = 5;
  double compression_ = 1;
  double makeup_ = 0;
  double gainReduction_ = 0;
  std::atomic<bool> clip_{false};
};

}  // namespace zorvix::mixer
