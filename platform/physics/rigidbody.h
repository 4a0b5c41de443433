#pragma once
// Rigidbody: a simulated body. The colliders on its object and its children (up to the
// next Rigidbody down) form its shape. Position and rotation writes are teleports seen
// by the next query at once; MovePosition and MoveRotation act at the next step (a
// kinematic body sweeps there, pushing what it meets). A velocity write wakes a
// sleeping body. The body's pose is written back to its transform after each step.
//
// Interpolation is kept as a setting: without rendering there is nothing to smooth.

#include "platform/engine/component.h"
#include "platform/engine/matrix4x4.h"
#include "platform/physics/physics_types.h"

namespace corvend::physics {

namespace detail {
struct ScenePhysics;
}

class Rigidbody : public engine::Behaviour {
  CORVEND_OBJECT(Rigidbody)

 public:
  Rigidbody() = default;
  ~Rigidbody() override;

  float mass() const { return desc_.mass; }
  void SetMass(float mass);
  float drag() const { return desc_.drag; }
  void SetDrag(float drag);
  float angularDrag() const { return desc_.angularDrag; }
  void SetAngularDrag(float drag);
  bool isKinematic() const { return desc_.isKinematic; }
  void SetIsKinematic(bool kinematic);
  bool useGravity() const { return desc_.useGravity; }
  void SetUseGravity(bool useGravity);
  std::int32_t constraints() const { return desc_.constraints; }
  void SetConstraints(std::int32_t constraints);
  RigidbodyInterpolation interpolation() const { return desc_.interpolation; }
  void SetInterpolation(RigidbodyInterpolation interpolation);
  CollisionDetectionMode collisionDetectionMode() const { return desc_.collisionDetectionMode; }
  void SetCollisionDetectionMode(CollisionDetectionMode mode);

  Vector3 velocity() const;
  void SetVelocity(const Vector3& velocity);
  Vector3 angularVelocity() const;
  void SetAngularVelocity(const Vector3& angularVelocity);
  Vector3 position() const;
  void SetPosition(const Vector3& position);
  Quaternion rotation() const;
  void SetRotation(const Quaternion& rotation);
  Vector3 worldCenterOfMass() const;
  Vector3 GetPointVelocity(const Vector3& worldPoint) const;

  void MovePosition(const Vector3& position);
  void MoveRotation(const Quaternion& rotation);
  void AddForce(const Vector3& force, ForceMode mode = ForceMode::Force);
  void AddRelativeForce(const Vector3& force, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(const Vector3& force, const Vector3& position, ForceMode mode = ForceMode::Force);
  void AddTorque(const Vector3& torque, ForceMode mode = ForceMode::Force);
  void AddRelativeTorque(const Vector3& torque, ForceMode mode = ForceMode::Force);

  bool IsSleeping() const;
  void Sleep();
  void WakeUp();

  BodyId id() const { return id_; }
  detail::ScenePhysics* physics() const { return physics_; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend struct detail::ScenePhysics;
  friend class Collider;
  void Join();
  void Leave();

  BodyId id_ = kNoBody;
  detail::ScenePhysics* physics_ = nullptr;
  BodyDesc desc_;
  // Velocities set while the body is out of the world, applied when it joins.
  Vector3 pendingVelocity_{0, 0, 0};
  Vector3 pendingAngularVelocity_{0, 0, 0};
  Vector3 syncedPosition_{0, 0, 0};
  Quaternion syncedRotation_{0, 0, 0, 1};
  engine::Matrix4x4 syncedMatrix_;
};

}  // namespace corvend::physics
