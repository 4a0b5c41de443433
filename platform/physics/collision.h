#pragma once
// What the physics tells components: hit records of queries, collision records of
// contacts, and the listener interface that receives contact and trigger events.

#include <vector>

#include "platform/engine/engine_object.h"
#include "platform/physics/physics_types.h"

namespace corvend::engine {
class SceneObject;
class Transform;
}  // namespace corvend::engine

namespace corvend::physics {

class Collider;
class Rigidbody;

// A query hit. Holds its collider, so a destroyed one tests as missing instead of dangling.
struct RaycastHit {
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};
  float distance = 0.0f;
  int triangleIndex = -1;
  engine::Ref<Collider> colliderRef;

  Collider* collider() const;
  Rigidbody* rigidbody() const;
  engine::Transform* transform() const;
};

struct ContactPoint {
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};  // from the other collider toward this one
  float separation = 0.0f;
  Vector3 impulse{0, 0, 0};
  engine::Ref<Collider> thisColliderRef;
  engine::Ref<Collider> otherColliderRef;

  Collider* thisCollider() const { return thisColliderRef.get(); }
  Collider* otherCollider() const { return otherColliderRef.get(); }
};

// One collision, told to one side: everything here is about the other collider.
// With reuseCollisionCallbacks the same record is refilled for every event.
class Collision : public object::Object {
  CORVEND_OBJECT(Collision)

 public:
  Vector3 relativeVelocity{0, 0, 0};
  Vector3 impulse{0, 0, 0};
  std::vector<ContactPoint> contacts;
  engine::Ref<Collider> colliderRef;

  Collider* collider() const { return colliderRef.get(); }
  Rigidbody* rigidbody() const;
  engine::Transform* transform() const;
  engine::SceneObject* sceneObject() const;
  int contactCount() const { return static_cast<int>(contacts.size()); }
  // Throws std::out_of_range for a bad index.
  const ContactPoint& GetContact(int index) const;
};

struct ControllerColliderHit {
  engine::Ref<Collider> colliderRef;
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};
  Vector3 moveDirection{0, 0, 0};
  float moveLength = 0.0f;

  Collider* collider() const { return colliderRef.get(); }
  Rigidbody* rigidbody() const;
};

// Components that want contact events implement this. Each event reaches the
// components of the collider's object and, when different, of its Rigidbody's object,
// on both sides of the pair, after the step that produced it.
class CollisionListener {
 public:
  virtual ~CollisionListener() = default;
  virtual void OnCollisionEnter(Collision& /*collision*/) {}
  virtual void OnCollisionStay(Collision& /*collision*/) {}
  virtual void OnCollisionExit(Collision& /*collision*/) {}
  virtual void OnTriggerEnter(Collider& /*other*/) {}
  virtual void OnTriggerStay(Collider& /*other*/) {}
  virtual void OnTriggerExit(Collider& /*other*/) {}
  // From CharacterController.Move, to the controller's own object.
  virtual void OnControllerColliderHit(const ControllerColliderHit& /*hit*/) {}
};

}  // namespace corvend::physics
