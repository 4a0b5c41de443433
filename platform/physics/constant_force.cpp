/*
 * Feeds four stored vectors to the Rigidbody beside it, looked up afresh each fixed step; without
 * one it does nothing.
 */
#include "platform/physics/constant_force.h"

#include "platform/engine/scene_object.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {

void ConstantForce::FixedUpdate() {
  Rigidbody* rb = GetComponent<Rigidbody>();
  if (rb == nullptr) return;
  rb->AddForce(force);
  rb->AddRelativeForce(relativeForce);
  rb->AddTorque(torque);
  rb->AddRelativeTorque(relativeTorque);
}

}  // namespace corvend::physics
