#pragma once

#include <cstdint>
#include <vector>

#include "platform/physics/physics_world.h"

namespace corvend::physics {

// Bit flags of what the last move touched.
enum CollisionFlags : std::int32_t { CollisionNone = 0, CollisionSides = 1, CollisionAbove = 2, CollisionBelow = 4 };

struct CharacterControllerSettings {
  float height = 2.0f;
  float radius = 0.5f;
  Vector3 center{0, 0, 0};  // of the capsule, relative to the position
  float slopeLimit = 45.0f;  // degrees: steeper surfaces are walls
  float stepOffset = 0.3f;
  float skinWidth = 0.08f;
  float minMoveDistance = 0.001f;
};

struct MoverHit {
  ColliderId collider = kNoCollider;
  BodyId rigidbody = kNoBody;
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};
  Vector3 moveDirection{0, 0, 0};
  float moveLength = 0.0f;
};

// The engine's kinematic capsule mover: collide-and-slide over capsule casts, stepping
// up ledges no higher than stepOffset and treating slopes above slopeLimit as walls.
// Up is world +y. Its own capsule collider (optional) is skipped by its casts and moved
// to the new pose after each move, so other queries see it.
class CharacterMover {
 public:
  CharacterMover(PhysicsWorld& world, ColliderId capsule);

  CharacterControllerSettings& settings() { return settings_; }
  const CharacterControllerSettings& settings() const { return settings_; }

  // Moves `position` by `motion`; returns the CollisionFlags of the move. Motion shorter
  // than minMoveDistance is not applied.
  std::int32_t Move(Vector3& position, Vector3 motion, float deltaTime = 0.0f);
  // Moves at `speed` (y ignored) for dt seconds under the world's gravity; returns
  // whether the mover is grounded afterwards.
  bool SimpleMove(Vector3& position, Vector3 speed, float dt);

  bool isGrounded() const { return (flags_ & CollisionBelow) != 0; }
  std::int32_t collisionFlags() const { return flags_; }
  // Displacement of the last move divided by its time (zero without one).
  Vector3 velocity() const { return velocity_; }
  const std::vector<MoverHit>& lastHits() const { return hits_; }
  // Places the capsule collider at `position` (after the transform was moved by hand).
  void SyncCollider(const Vector3& position);
  ColliderId collider() const { return capsule_; }
  PhysicsWorld& world() const { return world_; }

 private:
  Vector3 Slide(Vector3 position, Vector3 motion, bool vertical, std::int32_t& flags, bool& steep);
  void RecoverOverlaps(Vector3& position);
  QueryFilter Filter() const;
  void Capsule(const Vector3& position, Vector3& bottom, Vector3& top) const;

  PhysicsWorld& world_;
  ColliderId capsule_;
  CharacterControllerSettings settings_;
  std::int32_t flags_ = CollisionNone;
  Vector3 velocity_{0, 0, 0};
  float fallSpeed_ = 0.0f;
  std::vector<MoverHit> hits_;
};

}  // namespace corvend::physics
