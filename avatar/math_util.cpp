/*
 * Clamps an angle against the copy of a range that lies nearest to it.
 */
#include "avatar/math_util.h"

#include <cmath>

namespace corvend::avatar {

float MathUtil::ClampAngle(float angle, float min, float max) {
  // For 340 into [-10, 10] this is floor(520 / 360) = 1 turn, so n is 360.
  const float n = 360.0f * std::floor((angle - ((min + max) / 2.0f - 180.0f)) / 360.0f);
  if (angle < n + min) return n + min;
  if (angle > n + max) return n + max;
  return angle;
}

}  // namespace corvend::avatar
