#pragma once
// The mixer's register words are truncated single-precision products. A
// value that does not fit (a huge gain, a NaN from a degenerate design)
// saturates instead of being undefined.
#include <cmath>
#include <cstdint>

namespace zorvix::mixer {

constexpr float kCompressorScale = 131072.0f;  // 2^17
constexpr float kGateScale = 8388608.0f;       // 2^23
constexpr float kCoefficientScale = 16777216.0f;  // 2^24
constexpr float kSectionGainScale = 1048576.0f;   // 2^20

inline int32_t truncToInt32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// Negative values become 0.
inline uint32_t truncToUint32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return uint32_t(v);
}

}  // namespace zorvix::mixer
