/*
 * Answers a character's movement questions with ray and box casts: what it stands on, what blocks
 * it ahead, whether it can climb a step and whether it has room to stand. Settings, transforms,
 * current height and grounded state are read from the owner at each call, and results are returned
 * by value, so applying them is left to the caller. Slope decisions go through IsWalkableSurface.
 * StepUp is the largest consumer, combining forward box casts with single rays to find a landing
 * point.
 */
#include "simulation/character/character_physics.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"

namespace corvend::simulation {

namespace {

using engine::Vector2;
using engine::Vector3;
using physics::QueryTriggerInteraction;
using physics::RaycastHit;

constexpr float kEqualSq = 9.9999994e-11f;  // two vectors are equal below this squared distance

std::string Text(const Vector3& v) { return v.ToString(); }

}  // namespace

// Keeps a pointer to the owner, which must therefore outlive this object. The extents are computed
// from the radius here, while other methods read the radius from the settings on each call, so the
// two must be kept in step.
CharacterPhysics::CharacterPhysics(const CharacterPhysicsOwner& owner) : _movement(&owner) {
  const float r = owner.movementSettings.characterRadius;
  uniformHalfExtents = Vector3(r, r, r);
  uniformFullExtents = Vector3(2 * r, 2 * r, 2 * r);
}

Vector3 CharacterPhysics::Up() const { return _movement->transform ? _movement->transform->up() : Vector3::up; }

// Matches by instance ID. A hit without a collider is never treated as ignored.
bool CharacterPhysics::Ignored(const RaycastHit& hit) const {
  const physics::Collider* c = hit.collider();
  return c != nullptr && ignoredColliders.count(c->GetInstanceID()) != 0;
}

// Does not consult ignoredColliders, so a caller that cares must pass the hit to Ignored itself.
bool CharacterPhysics::Ray(const Vector3& origin, const Vector3& direction, float length, RaycastHit* hit) const {
  return _movement->scene.Raycast(origin, direction, hit, length, _movement->movementSettings.groundCollisionLayerMask,
                                  QueryTriggerInteraction::Ignore);
}

// For unit vectors the left side is 1 minus the cosine of the tilt: a 45 degree slope gives about
// 0.293, which passes with a maxSlopeDelta of 0.3 and fails with 0.29.
bool CharacterPhysics::IsWalkableSurface(const Vector3& normal) const {
  return 1.0f - Vector3::Dot(normal, Up()) < _movement->movementSettings.maxSlopeDelta;
}

// A box cast can touch an edge and report a normal that is not the face's own. A thin ray at the
// same spot reads the face instead, and if it misses, the box normal is kept. The extra 0.01 lets
// the ray reach just past the expected surface.
Vector3 CharacterPhysics::CalculateRealNormal(const Vector3& currentNormal, const Vector3& origin,
                                              const Vector3& direction, float magnitude,
                                              std::int32_t layermask) const {
  RaycastHit hit;
  if (_movement->scene.Raycast(origin, direction, &hit, magnitude + 0.01f, layermask,
                               QueryTriggerInteraction::Ignore))
    return hit.normal;
  return currentNormal;
}

// Points against the velocity and grows linearly with speed: dragConstant near rest, twice that at
// terminalVelocity. The early return avoids dividing by a near-zero speed.
Vector3 CharacterPhysics::CalculateDrag(const Vector3& velocity, float dragConstant) const {
  const float s = velocity.magnitude();
  if (s <= 1e-5f) return Vector3(0, 0, 0);
  return -(velocity / s) * dragConstant * (1 + s / _movement->movementSettings.terminalVelocity);
}

// Opposes horizontal motion only, with a size that does not depend on speed: gravity 10, mass 2
// and coefficient 0.5 give 10. Gravity must be passed as a positive number, or the result would
// push along the motion.
Vector3 CharacterPhysics::CalculateFriction(const Vector3& velocity, float gravity, float mass,
                                            float frictionCoefficient) {
  const Vector3 flat(velocity.x, 0, velocity.z);
  const float s = flat.magnitude();
  if (s <= 1e-5f) return Vector3(0, 0, 0);
  return -(flat / s) * gravity * mass * frictionCoefficient;
}

// Takes degrees and turns from x towards y, so (1, 0) rotated by 90 becomes (0, 1).
Vector2 CharacterPhysics::RotateV2(const Vector2& v, float angle) {
  const float a = angle * 0.017453292f;
  return Vector2(v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a));
}

float CharacterPhysics::GetFlatDistance(const Vector3& a, const Vector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// Height is measured in the transform's local space and the range is half-open. With height 2 and
// maxStepUpHeight 0.3, a point at 0.2 counts only if avoidStepHeight is false.
bool CharacterPhysics::IsPointVerticallyInCharacter(const Vector3& worldPosition, bool avoidStepHeight) const {
  const float y = _movement->transform ? _movement->transform->InverseTransformPoint(worldPosition).y : worldPosition.y;
  const float m = avoidStepHeight ? _movement->movementSettings.maxStepUpHeight : 0.0f;
  return y >= m && y < _movement->currentCharacterHeight;
}

bool CharacterPhysics::IsPointInCharacterRadius(const Vector3& worldPosition) const {
  const Vector3 at = _movement->transform ? _movement->transform->position() : Vector3(0, 0, 0);
  return GetFlatDistance(worldPosition, at) < _movement->movementSettings.characterRadius;
}

// The thin ray goes first; the wider box is tried only if the ray misses or hits an ignored
// collider, which catches a character standing over an edge. A result can be found yet not
// walkable, so both flags matter.
CharacterPhysics::GroundResult CharacterPhysics::CheckIfGrounded(const Vector3& currentPos, const Vector3& vel) const {
  const CharacterPhysicsSettings& s = _movement->movementSettings;
  // Downward velocity is used directly as a length. With vel.y of -2, the ray starts 3.2 above
  // currentPos and ends 2 + offsetMargin below it; when rising, it ends just offsetMargin below.
  const float fall = std::max(-vel.y, 0.0f);
  const float o = fall + 1 + 0.2f;
  const float reach = fall + offsetMargin + o;
  const Vector3 up = Up();
  GroundResult result;
  RaycastHit hit;
  if (Ray(currentPos + Vector3(0, o, 0), -up, reach, &hit) && !Ignored(hit)) {
    result.walkable = IsWalkableSurface(hit.normal);
    result.hit = hit;
    result.found = true;
    return result;
  }
  const float r = uniformHalfExtents.x;
  // Raising the centre by the box's half height of 0.05 puts its underside level with the ray's
  // origin, so both casts cover the same depth.
  const Vector3 centre = currentPos + Vector3(0, o + 0.05f, 0);
  RaycastHit box;
  if (_movement->scene.BoxCast(centre, Vector3(0.98f * r, 0.05f, 0.98f * r), -up, &box, engine::Quaternion::identity,
                               reach, s.groundCollisionLayerMask, QueryTriggerInteraction::Ignore) &&
      !Ignored(box)) {
    // Starts 0.98 above the contact and, with the helper's extra 0.01, ends 0.05 below it.
    box.normal = CalculateRealNormal(box.normal, box.point + Vector3(0, 0.98f, 0), Vector3::down, 1.02f,
                                     s.groundCollisionLayerMask);
    if (!_movement->isGrounded && _movement->useExtraLogging) {
      const physics::Collider* c = box.collider();
      engine::Debug::Log("hitInfo GROUND. UpDot: " + std::to_string(Vector3::Dot(box.normal, up)) +
                         " Start: " + Text(centre) + " distance: " + std::to_string(reach) + " hitInfo point: " +
                         (c && c->sceneObject() ? c->sceneObject()->name() : std::string()) + " at: " + Text(box.point));
    }
    result.walkable = IsWalkableSurface(box.normal);
    result.hit = box;
    result.found = true;
  }
  return result;
}

// The vector gives both direction and reach; anything shorter than about 0.32 returns no hit. The
// radius is taken off the cast distance, so the vector should be longer than that. The hit is
// copied out even when it was ignored, so test found before using it.
CharacterPhysics::ForwardResult CharacterPhysics::CheckForwardHit(const Vector3& rootPos, const Vector3& forwardVector,
                                                                  bool ignoreStepUp) const {
  ForwardResult result;
  if (forwardVector.sqrMagnitude() < 0.1f) return result;
  const CharacterPhysicsSettings& s = _movement->movementSettings;
  const float length = forwardVector.magnitude();
  const float h = _movement->currentCharacterHeight;
  // Skipping the step zone lifts only the underside of the box. With height 2, half height 1 and
  // step 0.4, the centre is at 1.2 and the half height 0.8, covering 0.4 to 2.
  const Vector3 centre = rootPos + Up() * (ignoreStepUp ? (s.maxStepUpHeight + h) * 0.5f : h * 0.5f);
  Vector3 half = _movement->characterHalfExtents;
  if (ignoreStepUp) half.y -= s.maxStepUpHeight * 0.5f;
  RaycastHit hit;
  const bool any =
      _movement->scene.BoxCast(centre, half, forwardVector, &hit, engine::Quaternion::identity,
                               length - s.characterRadius, s.groundCollisionLayerMask, QueryTriggerInteraction::Ignore);
  if (any && !Ignored(hit)) {
    hit.normal = CalculateRealNormal(hit.normal, hit.point - forwardVector, forwardVector, length,
                                     s.groundCollisionLayerMask);
    result.found = true;
  }
  result.hit = hit;
  return result;
}

// Uses the same box and reach as CheckForwardHit, so change both together. Ignored colliders are
// not filtered out and normals stay as the box cast reported them; the caller must handle both.
std::vector<RaycastHit> CharacterPhysics::CheckAllForwardHits(const Vector3& rootPos, const Vector3& forwardVector,
                                                              bool ignoreStepUp) const {
  if (forwardVector.sqrMagnitude() < 0.1f) return {};
  const CharacterPhysicsSettings& s = _movement->movementSettings;
  const float length = forwardVector.magnitude();
  const float h = _movement->currentCharacterHeight;
  const Vector3 centre = rootPos + Up() * (ignoreStepUp ? (s.maxStepUpHeight + h) * 0.5f : h * 0.5f);
  Vector3 half = _movement->characterHalfExtents;
  if (ignoreStepUp) half.y -= s.maxStepUpHeight * 0.5f;
  return _movement->scene.BoxCastAll(centre, half, forwardVector, engine::Quaternion::identity,
                                     length - s.characterRadius, s.groundCollisionLayerMask,
                                     QueryTriggerInteraction::Ignore);
}

// Tries a ramp over a face ahead first, and if any of its tests fail, falls through to a direct
// placement on top of the obstacle.
CharacterPhysics::StepUpResult CharacterPhysics::StepUp(const Vector3& startPos, const Vector3& vel, float deltaTime,
                                                        const Vector3& currentUpNormal) const {
  const CharacterPhysicsSettings& s = _movement->movementSettings;
  const Vector3 d = vel.normalized();
  const Vector3 f = Vector3(d.x, 0, d.z).normalized();
  const float ramp = s.stepUpRampDistance;
  const float H = s.maxStepUpHeight;
  const float r = s.characterRadius;
  const Vector3 rootPos = _movement->rootTransform ? _movement->rootTransform->position() : Vector3(0, 0, 0);
  const StepUpResult none{false, false, vel, vel};

  // Stage 1: a step face straight ahead.
  const ForwardResult probe1 =
      CheckForwardHit(startPos + Vector3(0, offsetMargin, 0) - d * offsetMargin, f * (ramp + offsetMargin), false);
  if (probe1.found && _movement->useExtraLogging) {
    engine::Debug::Log("currentUpNormal: " + Text(currentUpNormal) + " forwardHitInfo: " + Text(probe1.hit.normal) +
                       " EQUAL: " + ((currentUpNormal - probe1.hit.normal).sqrMagnitude() < kEqualSq ? "True" : "False"));
  }
  const float d1 = GetFlatDistance(rootPos, probe1.found ? probe1.hit.point : Vector3(0, 0, 0));
  bool stage1 = false;
  if (probe1.found) {
    const float h = std::abs(probe1.hit.point.y - startPos.y);
    const bool normalDiffers = !((probe1.hit.normal - currentUpNormal).sqrMagnitude() < kEqualSq);
    // A face qualifies if it is within step height and too steep to walk on. Its normal must also
    // differ from the ground's, unless the contact is almost at foot level.
    stage1 = h <= H && (normalDiffers || h < offsetMargin) && !IsWalkableSurface(probe1.hit.normal);
  }
  if (stage1) {
    const RaycastHit& hit = probe1.hit;
    const float ahead = hit.distance + offsetMargin;
    RaycastHit top;
    // Looks down from above the highest allowed step, slightly beyond the face, to find the top
    // surface.
    if (Ray(Vector3(hit.point.x + d.x * ahead, startPos.y + H + r, hit.point.z + d.z * ahead), Vector3::down,
            s.characterHeight, &top)) {
      const Vector3 T = top.point;
      // As the movement has it: a velocity divided by the step where a displacement looks meant.
      const bool above = T.y > startPos.y + std::min(vel.y / deltaTime, 0.0f);
      const bool walkable = IsWalkableSurface(top.normal);
      RaycastHit ceiling;
      // Uses the current height, so a lowered character can step up under a ceiling that would
      // stop a standing one.
      const bool clear = !Ray(T, Vector3::up, _movement->currentCharacterHeight, &ceiling);
      if (above && walkable && clear) {
        // r1 is the ramp's upper end, set back from the face and 0.06 above the step; r0 is its
        // lower end, one ramp length further back at ground height.
        const Vector3 r1(hit.point.x - f.x * (r + offsetMargin), T.y + 0.06f, hit.point.z - f.z * (r + offsetMargin));
        RaycastHit below;
        const float g = Ray(startPos + Vector3(0, 1, 0), Vector3::down, H + 1, &below) ? below.point.y : r1.y - H;
        const Vector3 r0(r1.x - f.x * ramp, g, r1.z - f.z * ramp);
        const Vector3 v = r1 - r0;
        const Vector3 vn = v.normalized();
        // Gives a vector perpendicular to the ramp. For a direction of (0.8, 0.6, 0) it is (0.48,
        // -0.64, 0); it points downward, which does not matter for the projection below.
        const Vector3 n = Vector3::Cross(vn, Vector3::Cross(vn, Vector3::up));
        const Vector3 next = startPos + vel * deltaTime;
        // Progress along the ramp after this step: with a ramp of 0.5 and a distance of 0.2, t is
        // 0.4. Beyond the end, the position is clamped to r1 and the second flag is false.
        const float q = GetFlatDistance(next, r0) / ramp;
        const float t = std::clamp(q, 0.0f, 1.0f);
        return {true, q >= 0 && q <= 1, r0 + v * t, Vector3::ProjectOnPlane(vel, n)};
      }
      if (_movement->useExtraLogging) {
        engine::Debug::Log("Can't step up here. hitPoint: " + Text(T) + " startPos: " + Text(startPos) +
                           " isWalkable: " + (walkable ? "True" : "False"));
      }
    }
  }

  // Stage 2: a probe along the full velocity direction.
  const ForwardResult probe2 = CheckForwardHit(startPos - d * offsetMargin, d * (ramp + offsetMargin), false);
  Vector3 base;
  // alwaysStepUp skips the grounded, distance and slope tests and can work without a hit, but the
  // landing tests below still apply.
  if (s.alwaysStepUp) {
    base = probe2.found ? probe2.hit.point : startPos;
  } else {
    // As the movement has it: |vel / deltaTime|, a velocity divided by the step.
    if (!probe2.found || !_movement->isGrounded || !(d1 < (vel / deltaTime).magnitude() + r) ||
        IsWalkableSurface(probe2.hit.normal))
      return none;
    base = probe2.hit.point;
  }
  RaycastHit drop;
  // The ray's length equals its starting height above startPos, so with level velocity it finds
  // only surfaces at or above startPos.
  if (!Ray(Vector3(base.x, startPos.y + H + s.characterHeight, base.z) + vel * offsetMargin, Vector3::down,
           H + s.characterHeight, &drop))
    return none;
  RaycastHit above;
  // Headroom here is checked for the full standing height, unlike the ramp case.
  if (Ray(drop.point, Vector3::up, s.characterHeight + offsetMargin, &above)) return none;
  if (!IsWalkableSurface(drop.normal)) return none;
  const float ownerY = _movement->transform ? _movement->transform->position().y : 0.0f;
  if (!(std::abs(drop.point.y - ownerY) < H)) return none;
  // The landing point is lifted 0.04 clear of the surface, and the velocity is returned unchanged.
  return {true, false, drop.point + Vector3(0, 0.04f, 0), vel};
}

// Sweeps a cube upward from just above the root until its top reaches full standing height: with
// height 2, radius 0.3 and margin 0.1, the centre travels 1.3 from 0.4 to 1.7. An ignored collider
// as the reported hit counts as room to stand.
bool CharacterPhysics::CanStand() const {
  const CharacterPhysicsSettings& s = _movement->movementSettings;
  const float r = s.characterRadius;
  const Vector3 root = _movement->rootTransform ? _movement->rootTransform->position() : Vector3(0, 0, 0);
  RaycastHit hit;
  if (_movement->scene.BoxCast(root + Vector3(0, r + offsetMargin, 0), Vector3(r, r, r), Vector3::up, &hit,
                               engine::Quaternion::identity, s.characterHeight - 2 * r - offsetMargin,
                               s.groundCollisionLayerMask, QueryTriggerInteraction::Ignore))
    return Ignored(hit);
  return true;
}

}  // namespace corvend::simulation
