/*
 * Ties a scene object to a body in its scene's physics world. Join creates the body from desc_,
 * the transform's pose and the pending velocities, then takes on colliders that are already there;
 * Leave undoes this and saves the velocities for the next Join. Join sets id_ and physics_ and
 * Leave clears both. The other methods branch on id_: with a body they go through to the world,
 * without one they fall back on stored state or do nothing. Testing id_ as a bool takes kNoBody to
 * be zero.
 */
#include "platform/physics/rigidbody.h"

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/detail/scene_physics.h"

namespace corvend::physics {

using detail::ScenePhysics;


Rigidbody::~Rigidbody() {
  if (id_ != kNoBody) Leave();
}

void Rigidbody::OnEnable() { Join(); }
void Rigidbody::OnDisable() { Leave(); }
void Rigidbody::OnDestroy() { Leave(); }

// Returns early when already joined, so a repeated enable cannot create a second body.
void Rigidbody::Join() {
  if (id_ != kNoBody) return;
  ScenePhysics& s = ScenePhysics::For(sceneObject());
  physics_ = &s;
  engine::Transform* t = transform();
  // The pose is read afresh at each join, so transform moves made while out of the world count.
  // The rest of desc_ holds what the setters stored.
  t->GetPositionAndRotation(desc_.position, desc_.rotation);
  id_ = s.world().CreateBody(desc_);
  s.world().SetVelocity(id_, pendingVelocity_);
  s.world().SetAngularVelocity(id_, pendingAngularVelocity_);
  // Records the pose that body and transform share right now, so the next sync finds no difference
  // to act on.
  syncedPosition_ = desc_.position;
  syncedRotation_ = desc_.rotation;
  syncedMatrix_ = t->localToWorldMatrix();
  s.AddBody(this);
  // Colliders already in the world below this body, up to the next body down, ride it.
  for (Collider* c : sceneObject()->GetComponentsInChildren<Collider>(true)) {
    // Skips colliders that have no world id yet, do not join bodies or belong to another scene's
    // physics: an id means something only in its own world.
    if (c->id_ == kNoCollider || !c->JoinsBodies() || c->physics_ != &s) continue;
    // With body A above body B, a collider under B finds B first, so A leaves it alone.
    if (c->sceneObject()->GetComponentInParent<Rigidbody>() != this) continue;
    s.world().AttachCollider(c->id_, id_);
    c->body_ = this;
  }
}

// Order matters here: the velocities and the collider list are read through id_, so both come
// before DestroyBody. A second call returns at once, which lets disable, destroy and the
// destructor each lead here.
void Rigidbody::Leave() {
  if (id_ == kNoBody || physics_ == nullptr) return;
  ScenePhysics& s = *physics_;
  pendingVelocity_ = s.world().GetVelocity(id_);
  pendingAngularVelocity_ = s.world().GetAngularVelocity(id_);
  for (ColliderId cid : s.world().GetBodyColliders(id_)) {
    // Without this the collider would go on pointing at a body it no longer rides.
    if (Collider* c = s.ColliderOf(cid)) c->body_ = nullptr;
  }
  s.world().DestroyBody(id_);  // its colliders stay, static
  s.RemoveBody(this);
  id_ = kNoBody;
  physics_ = nullptr;
}

void Rigidbody::SetMass(float mass) {
  CheckAlive();
  // The negated test refuses NaN along with zero and negative values; the old mass then stays.
  if (!(mass > 0)) return;  // the engine keeps a positive mass
  desc_.mass = mass;
  // desc_ is updated either way, so a mass set while out of the world takes effect when Join hands
  // desc_ to CreateBody. The setters below work the same way.
  if (id_) physics_->world().SetMass(id_, mass);
}

void Rigidbody::SetDrag(float drag) {
  CheckAlive();
  // Negative drag becomes 0: -0.5 is stored and passed on as 0.
  desc_.drag = drag < 0 ? 0 : drag;
  if (id_) physics_->world().SetDrag(id_, desc_.drag);
}

void Rigidbody::SetAngularDrag(float drag) {
  CheckAlive();
  desc_.angularDrag = drag < 0 ? 0 : drag;
  if (id_) physics_->world().SetAngularDrag(id_, desc_.angularDrag);
}

void Rigidbody::SetIsKinematic(bool kinematic) {
  CheckAlive();
  desc_.isKinematic = kinematic;
  if (id_) physics_->world().SetKinematic(id_, kinematic);
}

void Rigidbody::SetUseGravity(bool useGravity) {
  CheckAlive();
  desc_.useGravity = useGravity;
  if (id_) physics_->world().SetUseGravity(id_, useGravity);
}

void Rigidbody::SetConstraints(std::int32_t constraints) {
  CheckAlive();
  // Bits outside FreezeAll are dropped before storing, and the world gets the masked value too.
  desc_.constraints = constraints & RigidbodyConstraints::FreezeAll;
  if (id_) physics_->world().SetConstraints(id_, desc_.constraints);
}

void Rigidbody::SetInterpolation(RigidbodyInterpolation interpolation) {
  CheckAlive();
  desc_.interpolation = interpolation;
  if (id_) physics_->world().SetInterpolation(id_, interpolation);
}

void Rigidbody::SetCollisionDetectionMode(CollisionDetectionMode mode) {
  CheckAlive();
  desc_.collisionDetectionMode = mode;
  if (id_) physics_->world().SetCollisionDetectionMode(id_, mode);
}

// While joined, the world has the current value and pendingVelocity_ may be stale; Leave refreshes
// it.
Vector3 Rigidbody::velocity() const {
  CheckAlive();
  return id_ ? physics_->world().GetVelocity(id_) : pendingVelocity_;
}

void Rigidbody::SetVelocity(const Vector3& velocity) {
  CheckAlive();
  if (id_) {
    physics_->world().SetVelocity(id_, velocity);
  } else {
    pendingVelocity_ = velocity;
  }
}

Vector3 Rigidbody::angularVelocity() const {
  CheckAlive();
  return id_ ? physics_->world().GetAngularVelocity(id_) : pendingAngularVelocity_;
}

void Rigidbody::SetAngularVelocity(const Vector3& angularVelocity) {
  CheckAlive();
  if (id_) {
    physics_->world().SetAngularVelocity(id_, angularVelocity);
  } else {
    pendingAngularVelocity_ = angularVelocity;
  }
}

Vector3 Rigidbody::position() const {
  CheckAlive();
  return id_ ? physics_->world().GetBodyPosition(id_) : transform()->position();
}

// A body pose write also moves the transform, so the next sync has nothing to undo. Other
// transforms (this one's children among them) reach the world at the next query or step,
// as any transform write does: a whole-scene sync per write made restoring N bodies cost
// N syncs of the scene.
void Rigidbody::SetPosition(const Vector3& position) {
  CheckAlive();
  transform()->SetPosition(position);
  // Without a body the transform write is enough, since Join takes its pose from there.
  if (!id_) return;
  physics_->world().SetBodyPosition(id_, position);
  // Read back instead of copied from the argument, so the stored pose is what the transform itself
  // reports.
  transform()->GetPositionAndRotation(syncedPosition_, syncedRotation_);
  syncedMatrix_ = transform()->localToWorldMatrix();
}

Quaternion Rigidbody::rotation() const {
  CheckAlive();
  return id_ ? physics_->world().GetBodyRotation(id_) : transform()->rotation();
}

void Rigidbody::SetRotation(const Quaternion& rotation) {
  CheckAlive();
  transform()->SetRotation(rotation);
  if (!id_) return;
  physics_->world().SetBodyRotation(id_, rotation);
  transform()->GetPositionAndRotation(syncedPosition_, syncedRotation_);
  syncedMatrix_ = transform()->localToWorldMatrix();
}

Vector3 Rigidbody::worldCenterOfMass() const {
  CheckAlive();
  return id_ ? physics_->world().GetCenterOfMass(id_) : transform()->position();
}

// Out of the world the answer is the pending linear velocity, whatever the point.
Vector3 Rigidbody::GetPointVelocity(const Vector3& worldPoint) const {
  CheckAlive();
  return id_ ? physics_->world().GetPointVelocity(id_, worldPoint) : pendingVelocity_;
}

// Out of the world the request is dropped, not queued, and the transform stays put, unlike with
// SetPosition.
void Rigidbody::MovePosition(const Vector3& position) {
  CheckAlive();
  if (id_) physics_->world().MovePosition(id_, position);
}

void Rigidbody::MoveRotation(const Quaternion& rotation) {
  CheckAlive();
  if (id_) physics_->world().MoveRotation(id_, rotation);
}

// Forces and torques are not kept for a later Join either: without a body the call has no effect.
void Rigidbody::AddForce(const Vector3& force, ForceMode mode) {
  CheckAlive();
  if (id_) physics_->world().AddForce(id_, force, mode);
}

void Rigidbody::AddRelativeForce(const Vector3& force, ForceMode mode) {
  CheckAlive();
  if (id_) physics_->world().AddRelativeForce(id_, force, mode);
}

void Rigidbody::AddForceAtPosition(const Vector3& force, const Vector3& position, ForceMode mode) {
  CheckAlive();
  if (id_) physics_->world().AddForceAtPosition(id_, force, position, mode);
}

void Rigidbody::AddTorque(const Vector3& torque, ForceMode mode) {
  CheckAlive();
  if (id_) physics_->world().AddTorque(id_, torque, mode);
}

void Rigidbody::AddRelativeTorque(const Vector3& torque, ForceMode mode) {
  CheckAlive();
  if (id_) physics_->world().AddRelativeTorque(id_, torque, mode);
}

// A body out of the world reports false, not asleep.
bool Rigidbody::IsSleeping() const {
  CheckAlive();
  return id_ && physics_->world().IsSleeping(id_);
}

void Rigidbody::Sleep() {
  CheckAlive();
  if (id_) physics_->world().Sleep(id_);
}

void Rigidbody::WakeUp() {
  CheckAlive();
  if (id_) physics_->world().WakeUp(id_);
}

}  // namespace corvend::physics
