/*
 * Moves a scene object's transform as a character: each move reads the world position, lets a
 * CharacterMover work out where the capsule ends up, writes the position back and then tells the
 * object's listeners about hits. The mover is built on first use and dropped on enable and
 * disable, so grounded state, velocity and fall speed start afresh. The settings live here and are
 * copied into the mover ahead of each move.
 */
#include "platform/physics/character_controller.h"

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/physics/detail/scene_physics.h"

namespace corvend::physics {

using detail::ScenePhysics;

CharacterController::~CharacterController() = default;

ColliderShape CharacterController::Shape() const {
  return ColliderShape::Capsule(settings_.radius, settings_.height, CapsuleDirection::Y, settings_.center);
}

void CharacterController::OnEnable() {
  Collider::OnEnable();
  mover_.reset();
}

void CharacterController::OnDisable() {
  Collider::OnDisable();
  mover_.reset();
}

// Returns null while the collider is outside the world. A mover is bound to one world and one
// collider id, so a change of either needs a new mover, which starts ungrounded.
CharacterMover* CharacterController::Mover() {
  if (id() == kNoCollider || physics() == nullptr) return nullptr;
  if (!mover_ || mover_->collider() != id() || &mover_->world() != &physics()->world())
    mover_ = std::make_unique<CharacterMover>(physics()->world(), id());
  mover_->settings() = settings_;
  return mover_.get();
}

std::int32_t CharacterController::Move(const Vector3& motion) {
  CheckAlive();
  CharacterMover* mover = Mover();
  if (mover == nullptr) {
    engine::Debug::LogError("[Physics] CharacterController.Move called on a controller that is not active.", this);
    return CollisionNone;
  }
  // Colliders may have been moved through their transforms since the last step; the casts have to
  // meet them where they are now.
  physics()->SyncForQuery();
  engine::Transform* t = transform();
  Vector3 position = t->position();
  const std::int32_t flags = mover->Move(position, motion, engine::Time::deltaTime());
  t->SetPosition(position);
  // Comes last because a listener may destroy this controller; the result is already in a local.
  Tell(mover->lastHits());
  return flags;
}

bool CharacterController::SimpleMove(const Vector3& speed) {
  CheckAlive();
  CharacterMover* mover = Mover();
  if (mover == nullptr) {
    engine::Debug::LogError("[Physics] CharacterController.SimpleMove called on a controller that is not active.",
                            this);
    return false;
  }
  physics()->SyncForQuery();
  engine::Transform* t = transform();
  Vector3 position = t->position();
  const bool grounded = mover->SimpleMove(position, speed, engine::Time::deltaTime());
  t->SetPosition(position);
  Tell(mover->lastHits());
  return grounded;
}

void CharacterController::Tell(const std::vector<MoverHit>& hits) {
  if (hits.empty()) return;
  const ScenePhysics& s = physics() != nullptr ? *physics() : ScenePhysics::Get();
  // Copied first: a listener may move or destroy things.
  std::vector<ControllerColliderHit> records;
  // The hits parameter refers to the mover's own vector, which a listener calling Move would clear
  // in the middle of a loop over it.
  records.reserve(hits.size());
  for (const MoverHit& h : hits) {
    records.push_back(ControllerColliderHit{engine::Ref<Collider>(s.ColliderOf(h.collider)), h.point, h.normal,
                                            h.moveDirection, h.moveLength});
  }
  const engine::Ref<CharacterController> self(this);
  for (const ControllerColliderHit& r : records) {
    if (!engine::EngineObject::IsAlive(this)) return;
    // Gathered anew for each record, so components added or removed by an earlier callback count.
    // The Refs let the loop below skip a listener that another one destroyed.
    std::vector<engine::Ref<engine::Component>> listeners;
    for (engine::Component* c : sceneObject()->GetAllComponents()) {
      if (dynamic_cast<CollisionListener*>(c) != nullptr) listeners.emplace_back(c);
    }
    for (const engine::Ref<engine::Component>& c : listeners) {
      if (!engine::EngineObject::IsAlive(c.get())) continue;
      // A listener that throws a std::exception is logged, and the rest still hear of the hit.
      try {
        dynamic_cast<CollisionListener*>(c.get())->OnControllerColliderHit(r);
      } catch (const std::exception& e) {
        engine::Debug::LogException(e, c.get());
      }
    }
  }
}

// False until the first move after enabling, as there is no mover yet; asking does not create one.
bool CharacterController::isGrounded() const {
  CheckAlive();
  return mover_ && mover_->isGrounded();
}

std::int32_t CharacterController::collisionFlags() const {
  CheckAlive();
  return mover_ ? mover_->collisionFlags() : CollisionNone;
}

Vector3 CharacterController::velocity() const {
  CheckAlive();
  return mover_ ? mover_->velocity() : Vector3(0, 0, 0);
}

// The value is stored before ShapeChanged, which rebuilds the capsule from settings_ through
// Shape().
void CharacterController::SetHeight(float height) {
  CheckAlive();
  settings_.height = height;
  ShapeChanged();
}

void CharacterController::SetRadius(float radius) {
  CheckAlive();
  settings_.radius = radius;
  ShapeChanged();
}

void CharacterController::SetCenter(const Vector3& center) {
  CheckAlive();
  settings_.center = center;
  ShapeChanged();
}

// Not part of the collider's shape, so the world needs no update; Mover() hands the value over at
// the next move.
void CharacterController::SetSlopeLimit(float degrees) {
  CheckAlive();
  settings_.slopeLimit = degrees;
}

void CharacterController::SetStepOffset(float offset) {
  CheckAlive();
  settings_.stepOffset = offset;
}

void CharacterController::SetSkinWidth(float width) {
  CheckAlive();
  settings_.skinWidth = width;
}

void CharacterController::SetMinMoveDistance(float distance) {
  CheckAlive();
  settings_.minMoveDistance = distance;
}

}  // namespace corvend::physics
