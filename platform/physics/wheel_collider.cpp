/*
 * Mirrors one wheel component into a wheel of the physics world. Attach finds the Rigidbody among
 * the parents, works out the mount and creates or updates the world's wheel; it runs on enable and
 * again in each FixedUpdate. Setters store into desc_ first and then push it to the wheel if there
 * is one, while the readers ask the world for the wheel's state. id_, body_ and world_ belong
 * together: Attach sets them and Detach clears them. Because world_ is a plain pointer that its
 * world may not outlast, Push, Detach and State check LiveWorld before following it.
 */
#include "platform/physics/wheel_collider.h"

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/detail/scene_physics.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {

using detail::ScenePhysics;

WheelCollider::~WheelCollider() { Detach(); }

// The world the wheel was made in, while it still exists (a reset or an unloaded scene
// takes worlds away).
bool WheelCollider::LiveWorld() const {
  // Compares addresses only and does not follow world_, which may point at a world that is already
  // gone.
  if (world_ == nullptr) return false;
  if (world_ == &ScenePhysics::Get().world()) return true;
  for (const engine::Scene& scene : engine::Scene::Loaded()) {
    ScenePhysics* local = ScenePhysics::Local(scene.handle(), false);
    if (local != nullptr && &local->world() == world_) return true;
  }
  return false;
}

void WheelCollider::OnEnable() { Attach(); }
void WheelCollider::OnDisable() { Detach(); }
void WheelCollider::OnDestroy() { Detach(); }
// Trying again each step means that a wheel whose Rigidbody arrives later, or whose parent
// changes, is picked up without any notification.
void WheelCollider::FixedUpdate() { Attach(); }

// The mount in the body's frame, from the two transforms as they are now.
bool WheelCollider::Attach() {
  Rigidbody* rb = sceneObject()->GetComponentInParent<Rigidbody>();
  // The body's own world wins over the scene's, since the wheel must be created in the world that
  // holds the body.
  ScenePhysics& s = rb != nullptr && rb->physics() != nullptr ? *rb->physics() : ScenePhysics::For(sceneObject());
  PhysicsWorld& world = s.world();
  const BodyId body = rb != nullptr ? rb->id() : kNoBody;
  // Any one of three changes makes the old wheel useless: another world, a wheel the world no
  // longer has, or another body. Without a body the wheel stays detached.
  if (world_ != &world || !world.WheelExists(id_) || body != body_) {
    Detach();
    if (body == kNoBody) return false;
  }
  engine::Transform* t = transform();
  // rb cannot be null here: without one, body is kNoBody, and a set world_ goes with a real body_,
  // so the check above has already returned.
  engine::Transform* bt = rb->transform();
  desc_.position = bt->InverseTransformPoint(t->TransformPoint(center_));
  // The wheel's rotation relative to the body; a wheel object aligned with its body gives the
  // identity.
  desc_.rotation = Quaternion::Inverse(bt->rotation()) * t->rotation();
  desc_.layer = sceneObject()->layer();
  if (id_ == kNoWheel) {
    id_ = world.CreateWheel(body, desc_);
    body_ = body;
    world_ = &world;
  } else {
    world.SetWheel(id_, desc_);
  }
  return id_ != kNoWheel;
}

void WheelCollider::Detach() {
  // When the world is gone its wheel went with it, so only the fields are cleared. Clearing them
  // also makes a repeated call, as from OnDisable, OnDestroy and the destructor, do nothing.
  if (id_ != kNoWheel && LiveWorld()) world_->DestroyWheel(id_);
  id_ = kNoWheel;
  body_ = kNoBody;
  world_ = nullptr;
}

void WheelCollider::Push() {
  // Without a live wheel the new value simply waits in desc_, which Attach passes on when it
  // creates one.
  if (id_ != kNoWheel && LiveWorld()) world_->SetWheel(id_, desc_);
}

WheelState WheelCollider::State() const {
  if (id_ == kNoWheel || !LiveWorld()) return WheelState{};
  return world_->GetWheelState(id_);
}

void WheelCollider::SetCenter(const Vector3& center) {
  CheckAlive();
  center_ = center;
  // Push would not be enough: the mount in desc_ is derived from center_, and only Attach
  // recomputes it.
  if (id_ != kNoWheel) Attach();
}

// For settings stored exactly as given, sign included; a negative steer angle, for instance, turns
// left.
#define CORVEND_WHEEL_SETTER(Name, Type, field) \
  void WheelCollider::Name(Type value) {        \
    CheckAlive();                               \
    desc_.field = value;                        \
    Push();                                     \
  }
CORVEND_WHEEL_SETTER(SetSuspensionSpring, const JointSpring&, suspensionSpring)
CORVEND_WHEEL_SETTER(SetForceAppPointDistance, float, forceAppPointDistance)
CORVEND_WHEEL_SETTER(SetForwardFriction, const WheelFrictionCurve&, forwardFriction)
CORVEND_WHEEL_SETTER(SetSidewaysFriction, const WheelFrictionCurve&, sidewaysFriction)
CORVEND_WHEEL_SETTER(SetMotorTorque, float, motorTorque)
CORVEND_WHEEL_SETTER(SetSteerAngle, float, steerAngle)
#undef CORVEND_WHEEL_SETTER

// Values the engine keeps positive or non-negative are clamped here, once.
void WheelCollider::SetRadius(float radius) {
  CheckAlive();
  // The comparison is false for NaN as well, so NaN becomes 0 just as a negative value does.
  desc_.radius = radius > 0 ? radius : 0.0f;
  Push();
}

void WheelCollider::SetSuspensionDistance(float distance) {
  CheckAlive();
  desc_.suspensionDistance = distance > 0 ? distance : 0.0f;
  Push();
}

void WheelCollider::SetMass(float mass) {
  CheckAlive();
  // Unlike the clamped settings, a zero, negative or NaN mass is ignored and the previous one
  // stays. Written as a negation so that NaN is caught too.
  if (!(mass > 0)) return;
  desc_.mass = mass;
  Push();
}

void WheelCollider::SetWheelDampingRate(float rate) {
  CheckAlive();
  desc_.wheelDampingRate = rate > 0 ? rate : 0.0f;
  Push();
}

void WheelCollider::SetBrakeTorque(float torque) {
  CheckAlive();
  desc_.brakeTorque = torque > 0 ? torque : 0.0f;
  Push();
}

bool WheelCollider::isGrounded() const {
  CheckAlive();
  return State().grounded;
}

float WheelCollider::rpm() const {
  CheckAlive();
  return State().rpm;
}

float WheelCollider::sprungMass() const {
  CheckAlive();
  return State().sprungMass;
}

Rigidbody* WheelCollider::attachedRigidbody() const {
  CheckAlive();
  return id_ != kNoWheel ? sceneObject()->GetComponentInParent<Rigidbody>() : nullptr;
}

bool WheelCollider::GetGroundHit(WheelHit& hit) const {
  CheckAlive();
  // Read once, so all the fields of the hit describe the same state.
  const WheelState s = State();
  if (!s.grounded) return false;
  hit.point = s.point;
  hit.normal = s.normal;
  hit.forwardDir = s.forwardDir;
  hit.sidewaysDir = s.sidewaysDir;
  hit.force = s.force;
  hit.forwardSlip = s.forwardSlip;
  hit.sidewaysSlip = s.sidewaysSlip;
  // world_ can be followed here because a grounded state comes only from a wheel in a live world.
  hit.colliderRef = engine::Ref<Collider>(static_cast<Collider*>(world_->GetColliderUserData(s.collider)));
  return true;
}

void WheelCollider::GetWorldPose(Vector3& position, Quaternion& rotation) const {
  CheckAlive();
  if (id_ != kNoWheel && LiveWorld()) {
    const WheelState s = State();
    position = s.worldPosition;
    rotation = s.worldRotation;
    return;
  }
  engine::Transform* t = transform();
  // Same pose as a wheel in the air: the mount lowered by the whole suspension distance, with the
  // steer applied in the wheel's own frame and no spin.
  position = t->TransformPoint(center_) - t->up() * desc_.suspensionDistance;
  rotation = t->rotation() * Quaternion::AngleAxis(desc_.steerAngle, Vector3::up);
}

}  // namespace corvend::physics
