#pragma once
// What a wheel is made of in the world: its suspension, tyre curves and torques, and what
// the last step found under it.

#include <cstdint>

#include "platform/physics/physics_types.h"

namespace corvend::physics {

using WheelId = std::uint32_t;
inline constexpr WheelId kNoWheel = 0;

// A tyre's grip against its slip: rises in a straight line from (0, 0) to the extremum,
// falls in a straight line to the asymptote and stays there; scaled by stiffness.
struct WheelFrictionCurve {
  float extremumSlip = 0.4f;
  float extremumValue = 1.0f;
  float asymptoteSlip = 0.8f;
  float asymptoteValue = 0.5f;
  float stiffness = 1.0f;

  float Evaluate(float slip) const;
};

// A suspension spring: force = spring × compression beyond the rest point, minus damper ×
// the extension speed. targetPosition is the rest point along the travel: 0 fully
// compressed, 1 fully extended.
struct JointSpring {
  float spring = 35000.0f;
  float damper = 4500.0f;
  float targetPosition = 0.5f;
};

struct WheelDesc {
  // The wheel's top-of-travel point and orientation in its body's local frame: the wheel
  // hangs along local -Y, rolls along local +Z, its axle is local +X.
  Vector3 position{0, 0, 0};
  Quaternion rotation{0, 0, 0, 1};
  float radius = 0.5f;
  float suspensionDistance = 0.3f;
  JointSpring suspensionSpring;
  // Height of the tyre forces' application point above the contact.
  float forceAppPointDistance = 0.0f;
  float mass = 20.0f;
  float wheelDampingRate = 0.25f;
  WheelFrictionCurve forwardFriction;
  WheelFrictionCurve sidewaysFriction{0.2f, 1.0f, 0.5f, 0.75f, 1.0f};
  float motorTorque = 0.0f;
  float brakeTorque = 0.0f;
  float steerAngle = 0.0f;  // degrees about the wheel's up axis, positive turns right
  int layer = 0;            // the suspension ray meets the layers this layer collides with
};

// The wheel after the last step; the pose is computed from the body's current pose.
struct WheelState {
  bool grounded = false;
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};
  Vector3 forwardDir{0, 0, 0};
  Vector3 sidewaysDir{0, 0, 0};
  float force = 0.0f;  // suspension force, newtons
  float forwardSlip = 0.0f;
  float sidewaysSlip = 0.0f;
  ColliderId collider = kNoCollider;
  float suspensionLength = 0.0f;  // top of travel to wheel centre
  float rpm = 0.0f;
  float sprungMass = 0.0f;
  Vector3 worldPosition{0, 0, 0};
  Quaternion worldRotation{0, 0, 0, 1};
};

}  // namespace corvend::physics
