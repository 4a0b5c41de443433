#pragma once

// Double-to-integer conversions of script numbers. Scripts hand the host doubles; every
// integer parameter, field or property takes them through these, so NaN, infinities and
// out-of-range values give the same defined result on every path: truncation toward zero,
// NaN as 0, and saturation at the target's limits. Unsigned targets take a negative value
// of the signed range modulo 2^n (-1 is the maximum) and saturate below it at 0; byte and
// uint16 keep the low bits of the int32 value.

#include <cmath>
#include <cstdint>
#include <limits>

namespace corvend::bridge {

template <class I>
I SaturatingTruncate(double d) {
  static_assert(std::is_integral_v<I> && std::is_signed_v<I>);
  if (std::isnan(d)) return 0;
  // Both limits are exact powers of two as doubles; the upper one is one past the maximum.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = -lo;
  if (d <= lo) return std::numeric_limits<I>::min();
  if (d >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(d);
}

inline int32_t NumberToInt32(double d) { return SaturatingTruncate<int32_t>(d); }
inline int64_t NumberToInt64(double d) { return SaturatingTruncate<int64_t>(d); }
inline uint8_t NumberToByte(double d) { return static_cast<uint8_t>(NumberToInt32(d)); }
inline uint16_t NumberToUInt16(double d) { return static_cast<uint16_t>(NumberToInt32(d)); }

template <class U>
U SaturatingUnsigned(double d) {
  using S = std::make_signed_t<U>;
  if (std::isnan(d)) return 0;
  if (d < 0) {
    // In the signed range a negative value wraps (-1 is the maximum); below it, 0.
    if (d < static_cast<double>(std::numeric_limits<S>::min())) return 0;
    return static_cast<U>(static_cast<S>(d));
  }
  constexpr double hi = static_cast<double>(std::numeric_limits<U>::max()) + 1.0;
  if (d >= hi) return std::numeric_limits<U>::max();
  return static_cast<U>(d);
}
inline uint32_t NumberToUInt32(double d) { return SaturatingUnsigned<uint32_t>(d); }
inline uint64_t NumberToUInt64(double d) { return SaturatingUnsigned<uint64_t>(d); }

}  // namespace corvend::bridge
