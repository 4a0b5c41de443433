#pragma once
// Joints between the Rigidbody on the joint's object and connectedBody (or the world when
// there is none). The joint is made, or made again after a change, at the next step.

#include "platform/engine/component.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {

class Rigidbody;
namespace detail {
struct ScenePhysics;
}

class Joint : public engine::Behaviour {
  CORVEND_OBJECT(Joint)

 public:
  ~Joint() override;

  Rigidbody* connectedBody() const { return connected_.get(); }
  void SetConnectedBody(Rigidbody* body);
  bool enableCollision() const { return enableCollision_; }
  void SetEnableCollision(bool enable);
  JointId id() const { return id_; }

 protected:
  Joint() = default;
  virtual JointId Create(PhysicsWorld& world, BodyId body, BodyId connected) = 0;
  void Changed() { dirty_ = true; }

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend struct detail::ScenePhysics;
  void Build();
  void Drop();

  engine::Ref<Rigidbody> connected_;
  bool enableCollision_ = false;
  bool dirty_ = true;
  JointId id_ = 0;
  detail::ScenePhysics* physics_ = nullptr;
  BodyId builtFor_ = kNoBody;
};

class FixedJoint : public Joint {
  CORVEND_OBJECT(FixedJoint)

 public:
  FixedJoint() = default;

 protected:
  JointId Create(PhysicsWorld& world, BodyId body, BodyId connected) override;
};

// A ball joint with a twist limit about `axis` and a swing cone about the others.
class CharacterJoint : public Joint {
  CORVEND_OBJECT(CharacterJoint)

 public:
  CharacterJoint() = default;

  Vector3 anchor() const { return anchor_; }
  void SetAnchor(const Vector3& anchor);
  Vector3 axis() const { return axis_; }
  void SetAxis(const Vector3& axis);
  Vector3 swingAxis() const { return swingAxis_; }
  void SetSwingAxis(const Vector3& axis);
  float swingLimit() const { return swingLimit_; }
  void SetSwingLimit(float degrees);
  float twistLimit() const { return twistLimit_; }
  void SetTwistLimit(float degrees);

 protected:
  JointId Create(PhysicsWorld& world, BodyId body, BodyId connected) override;

 private:
  Vector3 anchor_{0, 0, 0};
  Vector3 axis_{1, 0, 0};
  Vector3 swingAxis_{0, 1, 0};
  float swingLimit_ = 40.0f;
  float twistLimit_ = 20.0f;
};

}  // namespace corvend::physics
