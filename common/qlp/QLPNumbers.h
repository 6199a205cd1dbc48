#pragma once
// Conversions of JSON doubles to integers. Truncation toward zero; a value
// beyond the target's range is clamped (and NaN gives 0), since converting
// it directly is undefined.
#include <cmath>
#include <cstdint>
#include <limits>

namespace qlp {

template <typename Int>
Int truncTo(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

inline int32_t truncToInt32(double v) { return truncTo<int32_t>(v); }
inline int64_t truncToInt64(double v) { return truncTo<int64_t>(v); }

}  // namespace qlp
