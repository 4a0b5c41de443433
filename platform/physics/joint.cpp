/*
 * Keeps a world joint in step with its component by marking changes dirty and rebuilding in Build,
 * rather than at the setter. OnEnable picks the world, Build drops the old joint and calls the
 * subclass's Create, and OnDisable undoes both.
 */
#include "platform/physics/joint.h"

#include "platform/physics/detail/scene_physics.h"
#include "platform/engine/scene_object.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {

using detail::ScenePhysics;

Joint::~Joint() { Drop(); }

void Joint::OnEnable() {
  dirty_ = true;
  // OnEnable may run while still registered; leaving here avoids adding the joint to the world's
  // list twice.
  if (physics_ != nullptr) return;
  physics_ = &ScenePhysics::For(sceneObject());
  physics_->AddJoint(this);
}

void Joint::OnDisable() {
  // Drop reaches the world through physics_, so it has to run before the pointer is cleared.
  Drop();
  if (physics_ != nullptr) physics_->RemoveJoint(this);
  physics_ = nullptr;
}

void Joint::OnDestroy() { OnDisable(); }

void Joint::SetConnectedBody(Rigidbody* body) {
  CheckAlive();
  connected_ = engine::Ref<Rigidbody>(body);
  dirty_ = true;
}

void Joint::SetEnableCollision(bool enable) {
  CheckAlive();
  enableCollision_ = enable;
  dirty_ = true;
}

void Joint::Drop() {
  if (id_ != 0 && physics_ != nullptr) physics_->world().DestroyJoint(id_);
  id_ = 0;
  builtFor_ = kNoBody;
}

// Before each step: (re)made when asked, or when either body left and came back.
void Joint::Build() {
  if (physics_ == nullptr) return;
  PhysicsWorld& world = physics_->world();
  Rigidbody* rb = GetComponent<Rigidbody>();
  const BodyId body = rb ? rb->id() : kNoBody;
  const BodyId other = engine::EngineObject::IsAlive(connected_.get()) ? connected_->id() : kNoBody;
  // The world can lose the joint while id_ still names it; that id must not count as built.
  const bool stale = id_ != 0 && !world.JointExists(id_);
  if (!dirty_ && !stale && body == builtFor_) return;
  Drop();
  dirty_ = false;
  if (body == kNoBody) return;
  // builtFor_ is still kNoBody after Drop, so the next call sees a different body id and tries
  // again until the connected body has an id.
  if (connected_ && other == kNoBody) return;  // the connected body is out of the world
  id_ = Create(world, body, other);
  builtFor_ = body;
}

JointId FixedJoint::Create(PhysicsWorld& world, BodyId body, BodyId connected) {
  return world.CreateFixedJoint(body, connected, enableCollision());
}

void CharacterJoint::SetAnchor(const Vector3& anchor) {
  anchor_ = anchor;
  Changed();
}
void CharacterJoint::SetAxis(const Vector3& axis) {
  axis_ = axis;
  Changed();
}
void CharacterJoint::SetSwingAxis(const Vector3& axis) {
  swingAxis_ = axis;
  Changed();
}
void CharacterJoint::SetSwingLimit(float degrees) {
  swingLimit_ = degrees;
  Changed();
}
void CharacterJoint::SetTwistLimit(float degrees) {
  twistLimit_ = degrees;
  Changed();
}

JointId CharacterJoint::Create(PhysicsWorld& world, BodyId body, BodyId connected) {
  return world.CreateCharacterJoint(body, connected, anchor_, axis_, swingAxis_, swingLimit_, twistLimit_,
                                    enableCollision());
}

}  // namespace corvend::physics
