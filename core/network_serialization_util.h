#pragma once

#include <cstdint>

namespace corvend::core {

// Fixed-point packing with three decimals for the character and blob wire formats:
// values x 1000, rounded to nearest with halves away from zero. Every input has a
// defined result: the 16-bit forms clamp (infinities to their bound, NaN to 0) and the
// 32-bit form saturates likewise.
struct NetworkSerializationUtil {
  static constexpr double kScale = 1000.0;

  static uint16_t CompressToUshort(float value);
  static uint16_t CompressToUshort(double value);
  static int16_t CompressToShort(float value);
  static int32_t CompressToInt(float value);

  static float DecompressUShort(uint16_t value);
  static float DecompressShort(int16_t value);
  static float DecompressInt(int32_t value);
};

}  // namespace corvend::core
