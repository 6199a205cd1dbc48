#pragma once
// The input stage of a strip ("preproc"): pre-gain, phase inversion of each
// side and the sum of both sides. One word of block 336 serves an odd input
// in its low half and the next even input in its high half.
#include "zorvixrouter/mixer/Processor.h"

namespace zorvix::mixer {

class Preprocessor : public Processor {
 public:
  static constexpr int kPreGainMin = -63;
  static constexpr int kPreGainMax = 40;

  using Processor::Processor;

  bool getBoolParam(const std::string& name) const override;
  int getIntParam(const std::string& name) const override;
  bool setBoolParam(const std::string& name, bool value) override;
  bool setIntParam(const std::string& name, int value) override;
  // All four members are required.
  bool loadFromJSON(const cJSON* object) override;
  cJSON* toJSON(int mode) const override;

  // The word for a strip on `ports`: both halves for a stereo strip, one
  // half for a single odd or even input.
  uint32_t registerWord(const std::vector<int>& ports) const;

 private:
  int preGain_ = 0;
  bool leftPhaseInvert_ = false;
  bool rightPhaseInvert_ = false;
  bool inputSum_ = false;
};

}  // namespace zorvix::mixer
