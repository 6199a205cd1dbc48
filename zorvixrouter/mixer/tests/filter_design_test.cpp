// Equaliser designs checked by the response of the quantised words, as the
// hardware computes it, evaluated in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "zorvixrouter/mixer/IIRFilterDesigner.h"
#include "zorvixrouter/mixer/tests/MixerTestSupport.h"

using namespace zorvix::mixer;
using namespace zorvix::mixer::testing;

namespace {

// Turns settings into coefficient buffers through Equalizer and measures them: design queues one
// band for one port, and responseDb rebuilds the filter from the integer words, so rounding errors
// count as well. A buffer starts with port, band and section count, followed by five words per
// section and zeros to the end. The last test works on a whole strip instead and checks which
// bands are queued at all.
constexpr double kPi = 3.14159265358979323846;

// Words are 27-bit two's complement with 24 fraction bits. Shifting left by 5 puts bit 26 in the
// sign place and shifting back extends it: 0x07000000 becomes -16777216, or -1.0.
double fraction27(uint32_t word) {
  const int32_t value = int32_t(word << 5) >> 5;  // sign of bit 26
  return value / 16777216.0;
}

// |H| in dB at `hz` of the buffer's cascade.
double responseDb(const CoefficientBuffer& buffer, double hz) {
  // One sample of delay at 48 kHz. It is 1 at 0 Hz and -1 at 24000 Hz, so those two frequencies
  // test the ends of the range.
  const std::complex<double> e1 = std::polar(1.0, -2 * kPi * hz / 48000.0);
  const std::complex<double> e2 = e1 * e1;
  std::complex<double> h = 1.0;
  for (uint32_t s = 0; s < buffer[2]; ++s) {
    const uint32_t* w = buffer.data() + 3 + 5 * s;
    const std::complex<double> num = 1.0 + fraction27(w[2]) * e1 + fraction27(w[3]) * e2;
    const std::complex<double> den = 1.0 + fraction27(w[0]) * e1 + fraction27(w[1]) * e2;
    // The fifth word scales the section with 20 fraction bits, so 1048576 is unity. Sections are
    // in series, hence the product.
    h *= w[4] / 1048576.0 * num / den;
  }
  return 20 * std::log10(std::abs(h));
}

// Band `band` of a strip on input 9 with these settings, designed.
CoefficientBuffer design(int band, double gain, double frequency, double q) {
  Equalizer eq(nullptr, 1);
  eq.setBand(band, gain, frequency, q);
  RecordingQueue queue;
  EXPECT_TRUE(eq.designBand(band, {9}, queue));
  EXPECT_EQ(queue.buffers.size(), 1u);
  // EXPECT does not stop the helper, so an empty queue must not be indexed.
  return queue.buffers.empty() ? CoefficientBuffer{} : queue.buffers[0];
}

}  // namespace

TEST(MixerFilterDesign, AFlatBandHasZerosOnItsPolesAndUnityGain) {
  for (int band = 0; band < 4; ++band) {
    // Bands 0 and 3 are shelves with one section, 1 and 2 are mid bands with two; band % 3 is 0
    // just for the shelves.
    const CoefficientBuffer b = design(band, 0, band == 0 ? 75 : band == 3 ? 7500 : 1000, band % 3 ? 1.4 : 0);
    ASSERT_EQ(b[2], band % 3 ? 2u : 1u) << band;
    for (uint32_t s = 0; s < b[2]; ++s) {
      const uint32_t* w = b.data() + 3 + 5 * s;
      EXPECT_EQ(w[0], w[2]) << band << " a1q = b1q";
      EXPECT_EQ(w[1], w[3]) << band << " a2q = b2q";
      // Rounding may leave the scale one step under unity.
      EXPECT_GE(w[4], 1048575u) << band;
      EXPECT_LE(w[4], 1048576u) << band;
    }
  }
}

TEST(MixerFilterDesign, ShelvesAreOneSectionWithTheirGainAtTheFarEnd) {
  const CoefficientBuffer high = design(3, 6, 7500, 0);
  EXPECT_EQ(high[0], 9u);
  EXPECT_EQ(high[1], 3u);
  EXPECT_EQ(high[2], 1u);
  // One section ends at word 3 + 5 = 8, and the rest must be zero so that no stale coefficients
  // are sent.
  for (int i = 8; i < 19; ++i) EXPECT_EQ(high[i], 0u) << i;
  EXPECT_NEAR(responseDb(high, 0), 0, 0.01);
  EXPECT_NEAR(responseDb(high, 24000), 6, 0.1);
  EXPECT_NEAR(responseDb(high, 200), 0, 0.1);

  const CoefficientBuffer low = design(0, -9, 250, 0);
  EXPECT_EQ(low[2], 1u);
  EXPECT_NEAR(responseDb(low, 24000), 0, 0.01);
  EXPECT_NEAR(responseDb(low, 0), -9, 0.1);
  EXPECT_NEAR(responseDb(low, 10000), 0, 0.1);
}

TEST(MixerFilterDesign, MidBandsAreTwoSectionsWithTheirGainAtTheCentre) {
  struct Case {
    int band;
    double gain, frequency, q;
  } cases[] = {{1, 6, 500, 1.4}, {2, -10, 1500, 1.4}, {2, 12, 3000, 4}, {1, 3, 9000, 2}};
  for (const Case& c : cases) {
    const CoefficientBuffer b = design(c.band, c.gain, c.frequency, c.q);
    EXPECT_EQ(b[2], 2u);
    for (int i = 13; i < 19; ++i) EXPECT_EQ(b[i], 0u) << i;
    EXPECT_NEAR(responseDb(b, c.frequency), c.gain, 0.1) << c.frequency;
    // Unity at the reference (Nyquist below 12 kHz) and far from the centre.
    EXPECT_NEAR(responseDb(b, 24000), 0, 0.01) << c.frequency;
    EXPECT_NEAR(responseDb(b, c.frequency / 20), 0, 0.3) << c.frequency;
  }
}

TEST(MixerFilterDesign, AHighMidBandIsLimitedTo20kHzAndNormalisedAtDC) {
  const CoefficientBuffer wide = design(1, 6, 20000, 0.5);
  EXPECT_EQ(wide[2], 2u);
  // The bandwidth is frequency / Q, so 0.5 asks for 40000 Hz and is cut to the 20000 Hz that Q 1
  // gives; the buffers must match word for word.
  EXPECT_EQ(wide, design(1, 6, 20000, 1.0)) << "20000 / 0.5 is limited to 20000 Hz";
  EXPECT_EQ(design(1, 6, 20000, 0), design(1, 6, 20000, 1.0)) << "Q 0 has no bandwidth limit but 20 kHz";
  EXPECT_NEAR(responseDb(wide, 0), 0, 0.01);
  EXPECT_NEAR(responseDb(wide, 24000), 6, 0.2);
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++. The check is only
// that each of the 48 combinations yields one buffer.
TEST(MixerFilterDesign, DegenerateSettingsGiveWordsNotUndefinedConversions) {
  // Stored values are not clamped: a zero, negative or huge setting still
  // has to give some buffer without a trap.
  for (double frequency : {0.0, -100.0, 24000.0, 1e30}) {
    for (double gain : {-1000.0, 0.0, 400.0}) {
      for (int band = 0; band < 4; ++band) design(band, gain, frequency, band % 3 ? -1.0 : 0.0);
    }
  }
}

TEST(MixerFilterDesign, FlatBandsAreSkippedWithTheirDefaultFrequencyUnlessAMidBandHasItsOwnQ) {
  auto strip = inputStrip(nullptr, 1, {3, 4});
  Equalizer& eq = *strip->equalizer();
  RecordingQueue queue;
  eq.setBand(2, 0, 3000, 1.4);
  // A skipped band also gets its default frequency back, so the call changes the equaliser even
  // when it returns false.
  EXPECT_FALSE(strip->queueEQBand(2, queue, false));
  EXPECT_TRUE(queue.buffers.empty());
  EXPECT_EQ(eq.band(2).frequency, 1500);

  eq.setBand(2, 0, 3000, 2);
  EXPECT_TRUE(strip->queueEQBand(2, queue, false));
  ASSERT_EQ(queue.buffers.size(), 2u) << "one buffer per port";
  EXPECT_EQ(queue.buffers[0][0], 3u);
  EXPECT_EQ(queue.buffers[1][0], 4u);
  EXPECT_EQ(eq.band(2).frequency, 3000);

  eq.setBand(0, 0, 100, 2);  // a shelf's Q does not matter
  EXPECT_FALSE(strip->queueEQBand(0, queue, false));
  EXPECT_EQ(eq.band(0).frequency, 75);
  EXPECT_TRUE(strip->queueEQBand(0, queue, true));  // forced
  eq.setBand(3, 1, 9000, 0);
  EXPECT_TRUE(strip->queueEQBand(3, queue, false));
  // Two ports each for band 2, the forced band 0 and band 3 make six. Forcing does not admit a
  // band outside 0..3.
  EXPECT_EQ(queue.buffers.size(), 6u);
  EXPECT_FALSE(strip->queueEQBand(4, queue, true));
  EXPECT_FALSE(strip->queueEQBand(-1, queue, false));
  EXPECT_EQ(queue.buffers.size(), 6u);
}
