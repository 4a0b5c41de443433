/*
 * Resolves the body, transform and scene object behind a hit or collision record from the collider
 * it refers to, at the moment of the call. A collider that is no longer alive gives null, so
 * callers must test the result even on a record that was filled earlier.
 */
#include "platform/physics/collision.h"

#include <stdexcept>
#include <string>

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"

namespace corvend::physics {

namespace {
Rigidbody* BodyOf(const engine::Ref<Collider>& c) {
  return engine::EngineObject::IsAlive(c.get()) ? c->attachedRigidbody() : nullptr;
}
}  // namespace

Collider* RaycastHit::collider() const { return colliderRef.get(); }
Rigidbody* RaycastHit::rigidbody() const { return BodyOf(colliderRef); }
engine::Transform* RaycastHit::transform() const {
  return engine::EngineObject::IsAlive(colliderRef.get()) ? colliderRef->transform() : nullptr;
}

Rigidbody* Collision::rigidbody() const { return BodyOf(colliderRef); }
engine::Transform* Collision::transform() const {
  return engine::EngineObject::IsAlive(colliderRef.get()) ? colliderRef->transform() : nullptr;
}
engine::SceneObject* Collision::sceneObject() const {
  return engine::EngineObject::IsAlive(colliderRef.get()) ? colliderRef->sceneObject() : nullptr;
}

const ContactPoint& Collision::GetContact(int index) const {
  // The upper end is exclusive: with 3 contacts, index 2 passes and 3 throws. A record without
  // contacts throws for index 0, and the message reads "outside 0..0".
  if (index < 0 || index >= contactCount()) {
    throw std::out_of_range("Collision.GetContact: index " + std::to_string(index) + " outside 0.." +
                            std::to_string(contactCount()));
  }
  return contacts[static_cast<std::size_t>(index)];
}

Rigidbody* ControllerColliderHit::rigidbody() const { return BodyOf(colliderRef); }

}  // namespace corvend::physics
