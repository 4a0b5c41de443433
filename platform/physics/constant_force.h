#pragma once
// ConstantForce: adds its forces and torques to the object's Rigidbody every fixed step.

#include "platform/engine/component.h"
#include "platform/physics/physics_types.h"

namespace corvend::physics {

class ConstantForce : public engine::Behaviour {
  CORVEND_OBJECT(ConstantForce)

 public:
  ConstantForce() = default;

  Vector3 force{0, 0, 0};
  Vector3 relativeForce{0, 0, 0};
  Vector3 torque{0, 0, 0};
  Vector3 relativeTorque{0, 0, 0};

 protected:
  void FixedUpdate() override;
};

}  // namespace corvend::physics
