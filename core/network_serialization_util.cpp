/*
 * Converts floating-point values to scaled integers and back. The compress overloads all end in
 * ScaleRoundClamp, which works in double, and the decompress methods divide in float: 1.2346 packs
 * to 1235 and returns as about 1.235.
 */
#include "core/network_serialization_util.h"

#include <cmath>
#include <limits>

namespace corvend::core {

namespace {

// Scaled, rounded (halves away from zero) and clamped into [lo, hi]; NaN gives 0.
template <typename Int>
Int ScaleRoundClamp(double value) {
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  // NaN fails both bound comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value * NetworkSerializationUtil::kScale);
  // The bounds are tested before the cast for the same reason. As int16_t, 40.0 scales to 40000
  // and gives 32767; as uint16_t, -1.5 gives 0.
  if (rounded <= lo) return std::numeric_limits<Int>::min();
  if (rounded >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

}  // namespace

uint16_t NetworkSerializationUtil::CompressToUshort(float value) {
  return CompressToUshort(static_cast<double>(value));
}

uint16_t NetworkSerializationUtil::CompressToUshort(double value) {
  return ScaleRoundClamp<uint16_t>(value);
}

int16_t NetworkSerializationUtil::CompressToShort(float value) {
  return ScaleRoundClamp<int16_t>(static_cast<double>(value));
}

int32_t NetworkSerializationUtil::CompressToInt(float value) {
  return ScaleRoundClamp<int32_t>(static_cast<double>(value));
}

float NetworkSerializationUtil::DecompressUShort(uint16_t value) {
  return static_cast<float>(value) / static_cast<float>(kScale);
}

float NetworkSerializationUtil::DecompressShort(int16_t value) {
  return static_cast<float>(value) / static_cast<float>(kScale);
}

// A float holds every integer exactly only up to 16777216, so packed values beyond that can lose
// their last digits.
float NetworkSerializationUtil::DecompressInt(int32_t value) {
  return static_cast<float>(value) / static_cast<float>(kScale);
}

}  // namespace corvend::core
