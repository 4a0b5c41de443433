#pragma once
// Tick and command numbers are int32 and wrap on purpose (about 497 days of ticks at
// 50 Hz). Signed overflow is undefined, so every step past the range goes through these:
// the arithmetic is done on the unsigned bits and read back as two's complement.

#include <cmath>
#include <cstdint>

namespace corvend::simulation {

constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapIncrement(std::int32_t a) { return WrapAdd(a, 1); }
// How far a is ahead of b (negative when behind), across a wrap.
constexpr std::int32_t WrapDistance(std::int32_t a, std::int32_t b) { return WrapSub(a, b); }
// Whether a comes after b, across a wrap.
constexpr bool WrapNewer(std::int32_t a, std::int32_t b) { return WrapSub(a, b) > 0; }

// A whole double as an int32 of the same low 32 bits (NaN and infinities give 0).
inline std::int32_t WrapFromDouble(double whole) {
  if (!std::isfinite(whole)) return 0;
  const double m = std::fmod(whole, 4294967296.0);  // exact, keeps the sign
  const auto bits = static_cast<std::int64_t>(m);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(bits)));
}

}  // namespace corvend::simulation
