/*
 * Runs one table of doubles through all six conversions, so a change to truncation, wrapping or
 * saturation in any of them shows up beside the results of the others for the same input.
 */
#include "bridge/number_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvend::bridge {
namespace {

// NaN compares false against both limits, so only the isnan test keeps it from a cast that is
// undefined for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberConversion, EveryIntegerTargetHasADefinedResultForAnyDouble) {
  struct Case {
    double in;
    int32_t i32;
    int64_t i64;
    uint32_t u32;
    uint64_t u64;
    uint8_t u8;
    uint16_t u16;
  };
  constexpr auto i32max = std::numeric_limits<int32_t>::max();
  constexpr auto i32min = std::numeric_limits<int32_t>::min();
  constexpr auto i64max = std::numeric_limits<int64_t>::max();
  constexpr auto i64min = std::numeric_limits<int64_t>::min();
  constexpr auto u32max = std::numeric_limits<uint32_t>::max();
  constexpr auto u64max = std::numeric_limits<uint64_t>::max();
  // The narrow columns derive from the int32 one: 70000 - 65536 = 4464, and 4464 - 17 * 256 = 112.
  // 5e9 first saturates to 0x7FFFFFFF, whose low bits are all ones, while -5e9 becomes 0x80000000,
  // whose low bits are zero.
  const Case cases[] = {
      {2.9, 2, 2, 2, 2, 2, 2},
      {-2.9, -2, -2, u32max - 1, u64max - 1, 254, 65534},  // toward zero; unsigned wraps
      {300.0, 300, 300, 300, 300, 44, 300},                 // byte keeps the low bits
      {70000.0, 70000, 70000, 70000, 70000, 112, 4464},
      {kNaN, 0, 0, 0, 0, 0, 0},
      {kInf, i32max, i64max, u32max, u64max, 0xFF, 0xFFFF},
      {-kInf, i32min, i64min, 0, 0, 0, 0},
      {1e300, i32max, i64max, u32max, u64max, 0xFF, 0xFFFF},
      {5e9, i32max, 5'000'000'000, u32max, 5'000'000'000, 0xFF, 0xFFFF},
      {-5e9, i32min, -5'000'000'000, 0, static_cast<uint64_t>(-5'000'000'000LL), 0, 0},
      {2147483647.5, i32max, 2147483647, 2147483647u, 2147483647u, 0xFF, 0xFFFF},
      {-2147483648.0, i32min, -2147483648LL, 2147483648u, static_cast<uint64_t>(-2147483648LL), 0, 0},
  };
  for (const Case& c : cases) {
    // Adds the input to each failure message, since the expectations below name only the column.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NumberToInt32(c.in), c.i32);
    EXPECT_EQ(NumberToInt64(c.in), c.i64);
    EXPECT_EQ(NumberToUInt32(c.in), c.u32);
    EXPECT_EQ(NumberToUInt64(c.in), c.u64);
    EXPECT_EQ(NumberToByte(c.in), c.u8);
    EXPECT_EQ(NumberToUInt16(c.in), c.u16);
  }
}

}  // namespace
}  // namespace corvend::bridge
