#pragma once

namespace corvend::avatar {

class MathUtil {
 public:
  // Clamps an angle in degrees into [min, max] moved by whole turns until the range's
  // middle lies within 180 degrees of the angle, so the result stays in the angle's own
  // turn: 370 into [-10, 10] is 370, 340 is 350.
  static float ClampAngle(float angle, float min, float max);
};

}  // namespace corvend::avatar
