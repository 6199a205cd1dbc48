#pragma once
// The noise gate ("noisegate"): opens above a threshold, with attack and
// release times and a floor while closed. "active" is the gate's open
// status, set by the mixer's poller.
#include <array>
#include <cstdint>

#include "zorvixrouter/mixer/Processor.h"

namespace zorvix::mixer {

class NoiseGate : public Processor {
 public:
  // The seven register words, in the order of blocks 340, 338, 339, 337,
  // 341, 342 and 344.
  enum Word { kAttackWord, kOpenWord, kCloseWord, kOpenPerSampleWord, kReleaseWord, kFloorWord, kHoldWord };
  static constexpr std::array<uint16_t, 7> kBlocks{340, 338, 339, 337, 341, 342, 344};
  static constexpr uint32_t kHold = 174;

  NoiseGate(router::ZorvixQSLIDirect* link, int channel);

  bool getBoolParam(const std::string& name) const override;
  int getIntParam(const std::string& name) const override;
  double getDoubleParam(const std::string& name) const override;
  bool setIntParam(const std::string& name, int value) override;
  bool setDoubleParam(const std::string& name, double value) override;
  // "enable", "attack" and "release" are required.
  bool loadFromJSON(const cJSON* object) override;
  cJSON* toJSON(int mode) const override;

  std::array<uint32_t, 7> registerWords() const;
  // A SET of one parameter (`key` without "noisegate."): stores it and
  // writes its words at every port; true when it changed.
  bool handleSet(const cJSON* item, const std::string& key, const std::vector<int>& ports);

  bool active() const { return active_; }
  // True when the flag changed.
  bool setActive(bool on) { return storeFlag(active_, on); }

 private:
  void derive();

  double threshold_ = -60;
  int attack_ = 2;
  int release_ = 5;
  double gainReduction_ = -120;
  std::atomic<bool> active_{false};

  float attackStep_ = 0;
  float open_ = 0;
  float close_ = 0;
  float openPerSample_ = 0;
  float floor_ = 0;
  float releaseStep_ = 0;
};

}  // namespace zorvix::mixer
