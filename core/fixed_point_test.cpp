/*
 * Pins down the edge cases of packing numbers as thousandths and of the bit helpers. Packing
 * scales by 1000, rounds, clamps to the target's range and turns NaN into 0; unpacking converts to
 * float and divides by 1000. The bit helpers take the index modulo 32 and read a narrow value as
 * if widened to 32 bits by its own sign rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/bit_util.h"
#include "core/network_serialization_util.h"

namespace corvend::core {
namespace {

using Nsu = NetworkSerializationUtil;
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

TEST(NetworkSerializationUtilTest, SixteenBitFormsRoundHalfAwayAndClamp) {
  struct Case {
    float value;
    uint16_t ushort;
    int16_t shortValue;
  };
  // 40.0f scales to 40000, which fits 16 unsigned bits but passes 32767, so only the signed form
  // clamps.
  const Case cases[] = {
      {1.2345f, 1235, 1235},
      {0.0625f, 63, 63},      // exactly 62.5: halves round away from zero
      {-0.0625f, 0, -63},
      {-0.0005f, 0, -1},      // scaled value lies just beyond -0.5
      {70.0f, 65535, 32767},
      {40.0f, 40000, 32767},
      {-40.0f, 0, -32768},
      {kInf, 65535, 32767},
      {-kInf, 0, -32768},
      {kNaN, 0, 0},
      {1e30f, 65535, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Nsu::CompressToUshort(c.value), c.ushort) << c.value;
    EXPECT_EQ(Nsu::CompressToShort(c.value), c.shortValue) << c.value;
  }
  // 65.5354 scales to 65535.4 and rounds into range; 65.5355 scales to about 65535.5, which rounds
  // to 65536 and would wrap to 0.
  EXPECT_EQ(Nsu::CompressToUshort(65.5354), 65535);
  EXPECT_EQ(Nsu::CompressToUshort(65.5355), 65535);  // clamps rather than wrapping
}

TEST(NetworkSerializationUtilTest, ThirtyTwoBitFormIsDefinedForEveryInput) {
  EXPECT_EQ(Nsu::CompressToInt(1234.5678f), 1234568);
  EXPECT_EQ(Nsu::CompressToInt(-0.0625f), -63);
  // Scaled, this is 1e15, far outside int32_t, where a bare float-to-integer cast is undefined
  // behaviour.
  EXPECT_EQ(Nsu::CompressToInt(1e12f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Nsu::CompressToInt(-1e12f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(Nsu::CompressToInt(kInf), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Nsu::CompressToInt(kNaN), 0);
}

TEST(NetworkSerializationUtilTest, DecompressDividesInSinglePrecision) {
  EXPECT_EQ(Nsu::DecompressUShort(1235), 1.235f);
  EXPECT_EQ(Nsu::DecompressShort(-32768), -32.768f);
  EXPECT_EQ(Nsu::DecompressInt(1234568), 1234.568f);
  // 16777217 is 2^24 + 1, which a float cannot hold, so it becomes 16777216.
  EXPECT_EQ(Nsu::DecompressInt(16777217), 16777216.0f / 1000.0f);  // float conversion first
}

TEST(BitUtilTest, GetAndSetFollowWidthAndSignRules) {
  EXPECT_TRUE(BitUtil::GetBit(static_cast<uint8_t>(0x80), 7));
  // An unsigned byte widens with zeros, so bit 8 is clear although its own eight bits are set.
  EXPECT_FALSE(BitUtil::GetBit(static_cast<uint8_t>(0xFF), 8));
  EXPECT_TRUE(BitUtil::GetBit(static_cast<int16_t>(-1), 20));   // sign-extended
  EXPECT_FALSE(BitUtil::GetBit(static_cast<int16_t>(0x7FFF), 16));
  // 33 & 31 is 1, the bit that 0x02 has set.
  EXPECT_TRUE(BitUtil::GetBit(static_cast<uint8_t>(0x02), 33));  // counts modulo 32
  EXPECT_TRUE(BitUtil::GetBit(static_cast<uint8_t>(0x80), -25)); // -25 & 31 == 7

  uint8_t byte = 0;
  BitUtil::SetBit(byte, 9, true);
  // Bit 9 lies above the byte and is lost when the result is narrowed back.
  EXPECT_EQ(byte, 0);
  BitUtil::SetBit(byte, 3, true);
  BitUtil::SetBit(byte, 7, true);
  EXPECT_EQ(byte, 0x88);
  BitUtil::SetBit(byte, 3, false);
  EXPECT_EQ(byte, 0x80);

  int16_t word = 0;
  BitUtil::SetBit(word, 15, true);
  // Bit 15 is the sign bit, so setting it alone gives -32768.
  EXPECT_EQ(word, std::numeric_limits<int16_t>::min());
  BitUtil::SetBit(word, 20, true);
  EXPECT_EQ(word, std::numeric_limits<int16_t>::min());
  BitUtil::SetBit(word, 15, false);
  EXPECT_EQ(word, 0);
}

}  // namespace
}  // namespace corvend::core
