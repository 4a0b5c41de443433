#pragma once
// WheelCollider: a wheel with a raycast suspension on the Rigidbody in its parents. The
// wheel's top of travel is its transform's position plus `center`; the wheel hangs along
// the transform's -Y, rolls along +Z and turns about its up axis by steerAngle (degrees,
// positive to the right). Each physics step the suspension ray meets what the body's
// layer collides with (never triggers or the body itself); the spring and damper carry
// the load, and the tyre pushes with the motor, holds with the brake and grips sideways,
// each within its friction curve: all of the demanded force up to the curve's extremum,
// then what the curve gives at the slip that demand stands for. Slips are the demand
// relative to the extremum's force, in the curve's slip units.
//
// Not a Collider: it has no shape of its own, and queries never hit it.

#include "platform/engine/component.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"
#include "platform/physics/wheel_types.h"

namespace corvend::physics {

class PhysicsWorld;

// Where a grounded wheel touches, as the last step found it.
struct WheelHit {
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};
  Vector3 forwardDir{0, 0, 0};
  Vector3 sidewaysDir{0, 0, 0};
  float force = 0.0f;
  float forwardSlip = 0.0f;
  float sidewaysSlip = 0.0f;
  engine::Ref<Collider> colliderRef;

  Collider* collider() const { return colliderRef.get(); }
};

class WheelCollider : public engine::Behaviour {
  CORVEND_OBJECT(WheelCollider)

 public:
  WheelCollider() = default;
  ~WheelCollider() override;

  Vector3 center() const { return center_; }
  void SetCenter(const Vector3& center);
  float radius() const { return desc_.radius; }
  void SetRadius(float radius);
  float suspensionDistance() const { return desc_.suspensionDistance; }
  void SetSuspensionDistance(float distance);
  JointSpring suspensionSpring() const { return desc_.suspensionSpring; }
  void SetSuspensionSpring(const JointSpring& spring);
  float forceAppPointDistance() const { return desc_.forceAppPointDistance; }
  void SetForceAppPointDistance(float distance);
  float mass() const { return desc_.mass; }
  void SetMass(float mass);
  float wheelDampingRate() const { return desc_.wheelDampingRate; }
  void SetWheelDampingRate(float rate);
  WheelFrictionCurve forwardFriction() const { return desc_.forwardFriction; }
  void SetForwardFriction(const WheelFrictionCurve& curve);
  WheelFrictionCurve sidewaysFriction() const { return desc_.sidewaysFriction; }
  void SetSidewaysFriction(const WheelFrictionCurve& curve);
  float motorTorque() const { return desc_.motorTorque; }
  void SetMotorTorque(float torque);
  float brakeTorque() const { return desc_.brakeTorque; }
  void SetBrakeTorque(float torque);
  float steerAngle() const { return desc_.steerAngle; }
  void SetSteerAngle(float degrees);

  bool isGrounded() const;
  float rpm() const;
  float sprungMass() const;
  Rigidbody* attachedRigidbody() const;

  // False (hit untouched) while the wheel is off the ground.
  bool GetGroundHit(WheelHit& hit) const;
  // The wheel's centre and rotation (steer and spin included); hanging fully extended
  // while off the ground or not on a body.
  void GetWorldPose(Vector3& position, Quaternion& rotation) const;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  // Keeps the wheel on its body and its mount in step with the transforms, before the
  // physics step.
  void FixedUpdate() override;

 private:
  bool Attach();
  void Detach();
  void Push();
  WheelState State() const;

  WheelDesc desc_;
  Vector3 center_{0, 0, 0};
  WheelId id_ = kNoWheel;
  BodyId body_ = kNoBody;
  // The world the id belongs to: a physics reset makes a new one.
  PhysicsWorld* world_ = nullptr;
  bool LiveWorld() const;
};

// Registers WheelCollider and its value types with the object model (once).
void RegisterWheelTypes(object::Module& module, std::string_view ns);

}  // namespace corvend::physics
