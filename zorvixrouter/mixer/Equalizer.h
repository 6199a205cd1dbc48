#pragma once
// The four-band equaliser ("eq"): band 0 a low shelf, bands 1 and 2 band
// filters, band 3 a high shelf. Gains, frequencies and Qs are stored as
// given; each band's design goes to the coefficient queue, one buffer per
// port of the strip. The band clip flags are set by the mixer's poller.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "zorvixrouter/mixer/CoefficientQueue.h"
#include "zorvixrouter/mixer/Processor.h"

namespace zorvix::mixer {

class Equalizer : public Processor {
 public:
  static constexpr int kBands = 4;
  struct Band {
    std::string name;
    std::atomic<bool> clip{false};
    double gain = 0;
    double frequency = 0;
    double qvalue = 0;
  };

  Equalizer(router::ZorvixQSLIDirect* link, int channel);

  // "bands" is required, "enable" optional.
  bool loadFromJSON(const cJSON* object) override;
  cJSON* toJSON(int mode) const override;

  // A SET of "eq.enable", or of "eq.gain", "eq.frequency" or "eq.qvalue"
  // for the band in oid part 7, which must be 0..3; true when it changed.
  bool handleSet(const cJSON* item, const std::vector<std::string>& oidParts, const std::string& parameter);

  // Designs band `band` and pushes one buffer per port; false for a band
  // outside 0..3.
  bool designBand(int band, const std::vector<int>& ports, CoefficientQueue& queue) const;
  // The same unless the band is flat (gain 0): a flat band gets its default
  // frequency back and is skipped, except a mid band whose Q is not the
  // default, which is designed. True when designed.
  bool designBandUnlessFlat(int band, const std::vector<int>& ports, CoefficientQueue& queue);

  const Band& band(int i) const { return bands_[i]; }
  // True when the band's clip flag changed.
  bool setBandClip(int i, bool on) { return storeFlag(bands_[i].clip, on); }
  // Test and tool access to a band's settings, unchecked.
  void setBand(int i, double gain, double frequency, double qvalue);

 private:
  std::array<Band, kBands> bands_;
};

}  // namespace zorvix::mixer
