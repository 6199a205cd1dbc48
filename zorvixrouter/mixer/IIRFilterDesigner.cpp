/*
 * Designs shelving and peaking filters as second-order sections in fixed point. design() runs the
 * steps in a fixed order: setPrototype places analog poles and zeros, mapShelf or mapBand moves
 * them to the z-plane, and quantise turns each root pair into coefficients and a gain. The steps
 * pass their results through members such as the root arrays, sections_ and referenceFrequency_,
 * so one object cannot serve two designs at once.
 */
#include "zorvixrouter/mixer/IIRFilterDesigner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorvixrouter/mixer/FixedPoint.h"

namespace zorvix::mixer {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kSmallestNormal = 1.1754944e-38f;

using Complex = std::complex<float>;

// |x| without overflow in the squares.
float magnitude(Complex x) {
  // Dividing by the larger component keeps the squares near 1; the zero test avoids 0/0.
  const float c = std::max(std::fabs(x.real()), std::fabs(x.imag()));
  if (c == 0.0f) return 0.0f;
  const float re = x.real() / c;
  const float im = x.imag() / c;
  return c * std::sqrt(re * re + im * im);
}

// The principal square root.
Complex principalSqrt(Complex d) {
  const float x = d.real();
  const float y = d.imag();
  if (x == 0.0f) {
    const float v = std::sqrt(std::fabs(y) / 2.0f);
    return {v, std::copysign(v, y)};
  }
  // Adding |x| avoids the cancellation that subtracting nearly equal numbers would cause. For
  // 3+4i, a = sqrt(2 x (5+3)) = 4 and the result is 2+i; for -4 the last line gives 2i.
  const float a = std::sqrt(2.0f * (magnitude(d) + std::fabs(x)));
  if (x > 0.0f) return {a / 2.0f, y / a};
  return {std::fabs(y) / a, std::copysign(a / 2.0f, y)};
}

bool isInfinite(Complex r) { return r.real() > std::numeric_limits<float>::max() && r.imag() == 0.0f; }

}  // namespace

IIRFilterDesigner::IIRFilterDesigner(Mode mode) : mode_(mode) {
  for (RootPair& r : analogRoots_) r = RootPair{};
  for (RootPair& r : digitalRoots_) r = RootPair{};
  resetSections();
}

// Resets to pass-through sections: 1 << 24 is 1.0 with 24 fraction bits and 1 << 20 is a gain of
// 1.0.
void IIRFilterDesigner::resetSections() {
  for (Section& s : sectionRecords_) {
    s = Section{{1, 0, 0}, {1, 0, 0}, {1 << 24, 0, 0}, {1 << 24, 0, 0}, 0, 1u << 20};
  }
}

void IIRFilterDesigner::setPrototype(int order, float gain) {
  // Rounds an odd order down and keeps the result between 2 and the array capacity.
  order_ = std::clamp(order - order % 2, 2, 2 * kMaxPolePairs);
  const int n = order_;
  polePairs_ = n / 2;
  // A band filter needs twice the sections because mapBand makes two digital roots from each
  // analog one.
  sections_ = mode_ == kBand ? n : n / 2;
  // Poles lie on the unit circle and zeros at radius b^2, so the gain is the requested one at
  // frequency 0 and tends to 1 far above. With order 2 and gain 4, b is about 1.414 and the zero
  // radius 2; the pair contributes 2^2 = 4.
  const float b = std::pow(gain, 1.0f / float(2 * n));
  for (int i = 0; i < polePairs_; ++i) {
    const float theta = (0.5f - float(2 * i + 1) / float(2 * n)) * kPi;
    const Complex unit(std::cos(theta), std::sin(theta));
    RootPair& r = analogRoots_[i];
    r.pole = -unit;
    r.zero = -(b * b) * unit;
    r.poleConjugate = std::conj(r.pole);
    r.zeroConjugate = std::conj(r.zero);
  }
}

IIRFilterDesigner::Complex IIRFilterDesigner::mapShelfRoot(Complex root, float scale) const {
  const bool low = mode_ == kLowShelf;
  if (isInfinite(root)) return low ? Complex(-1, 0) : Complex(1, 0);
  const Complex s = root * scale;
  // The bilinear transform takes the left half-plane inside the unit circle, so poles stay stable.
  // Negating z swaps the two ends of the spectrum, which turns a low shelf into a high one.
  const Complex z = (Complex(1, 0) + s) / (Complex(1, 0) - s);
  return low ? z : -z;
}

void IIRFilterDesigner::mapShelf(float frequency, bool low) {
  mode_ = low ? kLowShelf : kHighShelf;
  const float t = std::tan(kPi * frequency);
  // Mirroring moves the corner f to 0.5 - f, and tan(pi x (0.5 - f)) is 1/t.
  const float scale = low ? t : 1.0f / t;
  // Picks the end of the spectrum that the shelf leaves at gain 1, in cycles per sample; quantise
  // normalises there.
  referenceFrequency_ = low ? 0.5f : 0.0f;
  for (int i = 0; i < polePairs_; ++i) {
    RootPair& d = digitalRoots_[i];
    d.pole = mapShelfRoot(analogRoots_[i].pole, scale);
    d.zero = mapShelfRoot(analogRoots_[i].zero, scale);
    d.poleConjugate = std::conj(d.pole);
    d.zeroConjugate = std::conj(d.zero);
  }
}

void IIRFilterDesigner::mapBand(float centre, float bandwidth) {
  const float half = bandwidth * kTwoPi * 0.5f;
  // Band edges in radians per sample are held between just above 0 and pi. When one edge is cut
  // off, the band is no longer symmetric about the centre.
  const float hi = std::min(kTwoPi * centre + half, kPi);
  const float lo = std::max(kTwoPi * centre - half, 0.00000001f);
  const float alpha = std::cos((hi + lo) / 2.0f) / std::cos((hi - lo) / 2.0f);
  const float k = 1.0f / std::tan((hi - lo) / 2.0f);
  const float h = k * k * (alpha * alpha - 1.0f);
  // Both digital roots of one analog root.
  auto map = [&](Complex r, Complex& first, Complex& second) {
    if (isInfinite(r)) {
      first = Complex(-1, 0);
      second = Complex(1, 0);
      return;
    }
    const Complex q = (Complex(1, 0) + r) / (Complex(1, 0) - r);
    // Discriminant of the quadratic in z that the lowpass-to-bandpass substitution yields; its two
    // solutions become first and second. Poles and zeros go through the same order, which decides
    // the pairing within each section.
    const Complex d = 4.0f * (h + 1.0f) * q * q + 8.0f * (h - 1.0f) * q + Complex(4.0f * (h + 1.0f), 0);
    const Complex root = principalSqrt(d);
    const Complex numerator = 2.0f * alpha * k * (q + 1.0f);
    const Complex denominator = 2.0f * (k - 1.0f) * q + Complex(2.0f * (k + 1.0f), 0);
    first = (numerator - root) / denominator;
    second = (numerator + root) / denominator;
  };
  for (int i = 0; i < polePairs_ && 2 * i + 1 < kMaxSections; ++i) {
    RootPair& a = digitalRoots_[2 * i];
    RootPair& b = digitalRoots_[2 * i + 1];
    map(analogRoots_[i].pole, a.pole, b.pole);
    map(analogRoots_[i].zero, a.zero, b.zero);
    for (RootPair* d : {&a, &b}) {
      d->poleConjugate = std::conj(d->pole);
      d->zeroConjugate = std::conj(d->zero);
    }
  }
  // Takes whichever end of the spectrum is farther from the centre, where the peak has faded to
  // gain 1.
  referenceFrequency_ = centre < 0.25f ? 0.5f : 0.0f;
}

void IIRFilterDesigner::quantise() {
  const float w = kTwoPi * referenceFrequency_;
  const Complex e1(std::cos(w), -std::sin(w));
  const Complex e2(std::cos(2.0f * w), -std::sin(2.0f * w));
  for (int i = 0; i < sections_; ++i) {
    const RootPair& d = digitalRoots_[i];
    Section& s = sectionRecords_[i];
    const float poleMagnitude = magnitude(d.pole);
    const float zeroMagnitude = magnitude(d.zero);
    s.a[0] = 1.0f;
    // A root p and its conjugate multiply out to 1 - 2 Re(p) z^-1 + |p|^2 z^-2, so the
    // coefficients are real.
    s.a[1] = -2.0f * d.pole.real();
    s.a[2] = poleMagnitude * poleMagnitude;
    s.b[0] = 1.0f;
    s.b[1] = -2.0f * d.zero.real();
    s.b[2] = zeroMagnitude * zeroMagnitude;
    for (int j = 0; j < 3; ++j) {
      s.aq[j] = truncToInt32(kCoefficientScale * s.a[j]);
      s.bq[j] = truncToInt32(kCoefficientScale * s.b[j]);
    }
    // The response is taken from the quantised coefficients, so the section gain also makes up for
    // their truncation.
    const Complex numerator = Complex(1, 0) + (float(s.bq[1]) / kCoefficientScale) * e1 +
                              (float(s.bq[2]) / kCoefficientScale) * e2;
    Complex denominator = Complex(1, 0) + (float(s.aq[1]) / kCoefficientScale) * e1 +
                          (float(s.aq[2]) / kCoefficientScale) * e2;
    if (denominator == Complex(0, 0)) denominator = Complex(kSmallestNormal, 0);
    const float response = magnitude(numerator / denominator);
    s.inverseGain = 1.0f / response;
    // A response of 2 gives 524288, half of 2^20. A response of 0 gives infinity, which saturates.
    s.g = truncToUint32(kSectionGainScale / response);
  }
}

void IIRFilterDesigner::design(float gain, float frequency, float q) {
  resetSections();
  setPrototype(2, gain);
  const float centre = frequency / kSampleRate;
  if (mode_ == kBand) {
    // Bandwidth is frequency over Q, capped at 20000 Hz: 500 Hz with Q 1.4 is about 357 Hz, and Q
    // 0 with a positive frequency hits the cap.
    mapBand(centre, std::min(frequency / q, 20000.0f) / kSampleRate);
  } else {
    mapShelf(centre, mode_ == kLowShelf);
  }
  quantise();
}

}  // namespace zorvix::mixer
