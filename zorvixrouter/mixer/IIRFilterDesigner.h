#pragma once
// Designs one equaliser band as second-order IIR sections: a second-order
// Butterworth shelf prototype (|H(0)| = G, |H(inf)| = 1) mapped by the
// bilinear transform with pre-warping to a low shelf (mode 0) or, through
// the lowpass-to-highpass substitution, a high shelf (mode 1); or mapped
// without pre-warping and then through the digital lowpass-to-bandpass
// substitution to a band (mode 2, two sections). Each quantised section is
// normalised to unity at the reference frequency, where the prototype is 1.
//
// A designer is a workspace for one design at a time: make one per design
// (it lives on the stack and allocates nothing), never share one between
// threads.
#include <complex>
#include <cstdint>

namespace zorvix::mixer {

class IIRFilterDesigner {
 public:
  enum Mode { kLowShelf = 0, kHighShelf = 1, kBand = 2 };
  static constexpr int kMaxPolePairs = 10;
  static constexpr int kMaxSections = 20;
  static constexpr float kSampleRate = 48000.0f;

  struct Section {
    float a[3];  // 1, a1, a2
    float b[3];  // 1, b1, b2
    int32_t aq[3];
    int32_t bq[3];
    float inverseGain;  // 1 / |H| at the reference frequency
    uint32_t g;
  };

  explicit IIRFilterDesigner(Mode mode);

  // Back to a0 = b0 = 1, everything else 0, quantised a0 = b0 = 2^24, g = 2^20.
  void resetSections();
  // The analog roots of an `order` prototype (even, 2..20) of linear gain `gain`.
  void setPrototype(int order, float gain);
  // Modes 0 and 1: `frequency` in units of the sample rate.
  void mapShelf(float frequency, bool low);
  // Mode 2: centre and bandwidth in units of the sample rate.
  void mapBand(float centre, float bandwidth);
  void quantise();

  // The band's design at `frequency` Hz, `gain` linear and `q` (mode 2).
  void design(float gain, float frequency, float q);

  Mode mode() const { return mode_; }
  int sections() const { return sections_; }
  float referenceFrequency() const { return referenceFrequency_; }
  const Section& section(int i) const { return sectionRecords_[i]; }

 private:
  using Complex = std::complex<float>;
  struct RootPair {
    Complex pole, poleConjugate, zero, zeroConjugate;
  };

  Complex mapShelfRoot(Complex root, float scale) const;

  Mode mode_;
  int order_ = 2;
  int polePairs_ = 0;
  int sections_ = 0;
  float referenceFrequency_ = 0;
  RootPair analogRoots_[kMaxPolePairs];
  RootPair digitalRoots_[kMaxSections];
  Section sectionRecords_[kMaxSections];
};

}  // namespace zorvix::mixer
