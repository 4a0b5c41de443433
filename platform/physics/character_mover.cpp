/*
 * Moves an upright capsule through the world by casting it ahead instead of applying forces. Move
 * pushes the capsule out of overlaps, runs an up, a sideways and a down pass through Slide, pushes
 * out again and places the collider at the result. SimpleMove turns gravity into a fall speed and
 * hands the motion to Move. The flags of one move feed the next: being grounded allows a step up
 * and keeps the fall speed from building.
 */
#include "platform/physics/character_mover.h"

#include <algorithm>
#include <cmath>

namespace corvend::physics {

namespace {

constexpr int kMaxSlideIterations = 4;
constexpr int kMaxRecoveryIterations = 3;
constexpr float kDegToRad = 0.017453292f;

Vector3 ClosestOnSegment(const Vector3& a, const Vector3& b, const Vector3& p) {
  const Vector3 ab = b - a;
  const float len2 = Vector3::Dot(ab, ab);
  // A capsule no taller than its diameter has both ends at one point; returning it avoids dividing
  // by zero.
  if (len2 < 1e-12f) return a;
  const float t = std::clamp(Vector3::Dot(p - a, ab) / len2, 0.0f, 1.0f);
  return a + ab * t;
}

}  // namespace

CharacterMover::CharacterMover(PhysicsWorld& world, ColliderId capsule) : world_(world), capsule_(capsule) {}

// Built for each pass, so a changed layer or collision matrix takes effect at once. Without its
// own exclusion the capsule would hit itself.
QueryFilter CharacterMover::Filter() const {
  QueryFilter f;
  const int layer = world_.ColliderExists(capsule_) ? world_.GetColliderLayer(capsule_) : 0;
  f.layerMask = static_cast<std::int32_t>(world_.layerMatrix().CollisionMask(layer));
  f.triggers = QueryTriggerInteraction::Ignore;
  f.ignoreCollider = capsule_;
  return f;
}

// Gives the centers of the two end spheres. With height 2 and radius 0.5, half is 0.5, so they lie
// 0.5 below and above the center. A height under twice the radius gives a sphere.
void CharacterMover::Capsule(const Vector3& position, Vector3& bottom, Vector3& top) const {
  const float r = std::max(settings_.radius, 1e-3f);
  const float half = std::max(settings_.height * 0.5f - r, 0.0f);
  const Vector3 c = position + settings_.center;
  bottom = c - Vector3(0, half, 0);
  top = c + Vector3(0, half, 0);
}

void CharacterMover::SyncCollider(const Vector3& position) {
  if (!world_.ColliderExists(capsule_)) return;
  // Rotation and scale are kept from the current pose; only the position is replaced.
  Pose pose = world_.GetColliderPose(capsule_);
  pose.position = position;
  world_.SetColliderPose(capsule_, pose);
}

Vector3 CharacterMover::Slide(Vector3 p, Vector3 motion, bool vertical, std::int32_t& flags, bool& steep) {
  const float r = std::max(settings_.radius, 1e-3f);
  const float skin = std::max(settings_.skinWidth, 0.0f);
  // The smallest upward part of a normal that still counts as ground: a 45 degree limit gives
  // about 0.707, and steeper surfaces have less.
  const float walkable = std::cos(std::clamp(settings_.slopeLimit, 0.0f, 90.0f) * kDegToRad);
  const QueryFilter filter = Filter();
  Vector3 remaining = motion;
  for (int i = 0; i < kMaxSlideIterations; ++i) {
    const float dist = remaining.magnitude();
    if (dist < 1e-6f) break;
    const Vector3 dir = remaining / dist;
    Vector3 bottom, top;
    Capsule(p, bottom, top);
    HitInfo hit;
    if (!world_.CapsuleCast(bottom, top, r, dir, &hit, dist + skin, filter)) {
      p += remaining;
      break;
    }
    // The cast looks one skin width further than the motion so the capsule can stop that far
    // short. For a motion of 1 with skin 0.08 and a hit at 0.5, travel is 0.42 and 0.58 is left to
    // slide. A hit closer than the skin gives 0, not a step back.
    const float travel = std::clamp(hit.distance - skin, 0.0f, dist);
    p += dir * travel;
    hits_.push_back(MoverHit{hit.collider, hit.rigidbody, hit.point, hit.normal, dir, travel});
    if (vertical) {
      flags |= dir.y < 0 ? CollisionBelow : CollisionAbove;
      if (dir.y < 0 && hit.normal.y < walkable) steep = true;
      break;  // vertical passes stop at what they meet; only the side pass slides
    }
    flags |= CollisionSides;
    remaining = dir * (dist - travel);
    Vector3 n = hit.normal;
    if (n.y < walkable) {
      // Too steep to climb: slide along the wall's horizontal face only.
      Vector3 flat(n.x, 0, n.z);
      if (flat.sqrMagnitude() > 1e-10f) n = flat.normalized();
    }
    // Takes out the part of the motion that runs along the normal. A rest of (1, 0, 1) against a
    // wall with normal (0, 0, -1) becomes (1, 0, 0). On a walkable slope the full normal is used,
    // which turns the rest uphill.
    remaining -= n * Vector3::Dot(remaining, n);
  }
  return p;
}

void CharacterMover::RecoverOverlaps(Vector3& position) {
  const float r = std::max(settings_.radius, 1e-3f);
  const QueryFilter filter = Filter();
  for (int i = 0; i < kMaxRecoveryIterations; ++i) {
    Vector3 bottom, top;
    Capsule(position, bottom, top);
    const Vector3 center = (bottom + top) * 0.5f;
    Vector3 push(0, 0, 0);
    for (ColliderId c : world_.OverlapCapsule(bottom, top, r, filter)) {
      const Vector3 q = world_.ClosestPoint(c, center);
      const Vector3 axis = ClosestOnSegment(bottom, top, q);
      const Vector3 away = axis - q;
      const float d = away.magnitude();
      if (d < 1e-6f || d >= r) continue;  // axis inside the shape: no sound direction to push
      // Pushes by the missing distance: with radius 0.5 and a nearest point 0.4 from the axis,
      // that is 0.1. The pushes of one round are summed, and another round checks the new place.
      push += away / d * (r - d);
    }
    if (push.sqrMagnitude() < 1e-12f) break;
    position += push;
  }
}

std::int32_t CharacterMover::Move(Vector3& position, Vector3 motion, float deltaTime) {
  // Returns with flags_ as they were, so a grounded mover stays grounded through a call with
  // almost no motion.
  if (motion.magnitude() < settings_.minMoveDistance) {
    velocity_ = Vector3(0, 0, 0);
    return flags_;
  }
  hits_.clear();
  const bool wasGrounded = isGrounded();
  const Vector3 start = position;
  Vector3 p = position;
  RecoverOverlaps(p);

  const Vector3 lateral(motion.x, 0, motion.z);
  const float up = std::max(motion.y, 0.0f);
  const float down = std::max(-motion.y, 0.0f);
  // Steps are taken only from the ground and with sideways motion, so a jump in the air gains no
  // extra height.
  float step = (wasGrounded && lateral.sqrMagnitude() > 1e-12f) ? std::max(settings_.stepOffset, 0.0f) : 0.0f;

  // The second attempt runs without a step. It starts again from p with fresh flags and hits, so
  // nothing of the abandoned one remains.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::int32_t flags = CollisionNone;
    bool steep = false;
    hits_.clear();
    Vector3 q = p;
    if (up + step > 0) q = Slide(q, Vector3(0, up + step, 0), true, flags, steep);
    // The height gained beyond the requested rise, less than step under a low ceiling. The down
    // pass takes it back: after a 0.3 step onto a 0.2 ledge, the capsule comes to rest about 0.2
    // higher.
    const float stepUsed = std::min(step, std::max(q.y - p.y - up, 0.0f));
    q = Slide(q, lateral, false, flags, steep);
    const float fall = down + stepUsed;
    if (fall > 0) q = Slide(q, Vector3(0, -fall, 0), true, flags, steep);
    // A step that lands on a slope too steep to stand on is not taken.
    if (step > 0 && steep && attempt == 0) {
      step = 0;
      continue;
    }
    p = q;
    flags_ = flags;
    break;
  }
  RecoverOverlaps(p);
  position = p;
  // Measured from the position before the overlap pushes, so they count toward the velocity.
  velocity_ = deltaTime > 0 ? (p - start) / deltaTime : Vector3(0, 0, 0);
  SyncCollider(position);
  return flags_;
}

bool CharacterMover::SimpleMove(Vector3& position, Vector3 speed, float dt) {
  if (!(dt > 0)) return isGrounded();
  // With gravity -10 and dt 0.02 the fall speed is -0.2 on the ground; once in the air it grows to
  // -0.4, then -0.6.
  const float g = world_.gravity().y;
  // Grounded movers keep one step of gravity so the ground stays in reach.
  fallSpeed_ = isGrounded() ? g * dt : fallSpeed_ + g * dt;
  Move(position, Vector3(speed.x * dt, fallSpeed_ * dt, speed.z * dt), dt);
  return isGrounded();
}

}  // namespace corvend::physics
