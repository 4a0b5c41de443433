/*
 * Runs ClampAngle over a table of angles inside, below and above their range, some of them several
 * turns away.
 */
#include "avatar/math_util.h"

#include <gtest/gtest.h>

namespace corvend::avatar {
namespace {

TEST(MathUtilTest, ClampAngleMovesTheRangeByWholeTurnsTowardTheAngle) {
  struct Case {
    float angle, min, max, expected;
  };
  // In the last case the middle is 45 and floor((900 + 135) / 360) is 2, so the range becomes
  // [720, 810].
  const Case cases[] = {
      {30, -45, 45, 30},     {-60, -45, 45, -45}, {170, -45, 45, 45},
      {190, -45, 45, 315},  // range moved one turn to [315, 405]
      {200, -45, 45, 315},   {350, -45, 45, 350}, {370, -10, 10, 370},
      {340, -10, 10, 350},   {-30, -10, 10, -10}, {200, 0, 90, 90},
      {-350, -10, 10, -350}, {900, 0, 90, 810},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(MathUtil::ClampAngle(c.angle, c.min, c.max), c.expected)
        << c.angle << " into [" << c.min << ", " << c.max << "]";
  }
}

}  // namespace
}  // namespace corvend::avatar
