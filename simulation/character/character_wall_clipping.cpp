// The movement tick's two passes against walls ahead, so that a fast character does not
// tunnel into or through them.

#include <cmath>

#include "simulation/character/character_debug_draw.h"
#include "simulation/character/character_movement.h"

namespace corvend::simulation {

namespace {

using engine::Vector3;

constexpr float kPushOutMargin = 0.15f;  // distance past the radius a push-out keeps from the wall

// The share of motion along a wall that a pass keeps; w: the pass's forward vector (its
// length scales the share down).
float SlideFactor(const Vector3& w, const Vector3& normal, float scale) {
  // Facing away from the wall gives 0 and keeps the full scale. With w = (0.5, 0, 0), normal (-1,
  // 0, 0) and scale 0.9 the share is 0.5 * 0.9 = 0.45.
  const float a = std::max(-Vector3::Dot(w, normal), 0.0f);
  if (std::abs(1.0 - static_cast<double>(a)) < 0.01) return 0;
  return (1 - a) * scale;
}

}  // namespace

Vector3 CharacterMovement::CharacterCentre() const {
  return transform()->position() + Vector3(0, physicsOwner_.characterHalfExtents.y, 0);
}

// Static geometry and kinematic bodies count as walls when steep enough. The tilt is 1 minus the
// cosine of the angle from up: 0 for a floor, 0.5 at 60 degrees, 1 for vertical or overhanging
// faces.
bool CharacterMovement::IsWall(const physics::RaycastHit& hit) const {
  const physics::Rigidbody* body = hit.rigidbody();
  if (body != nullptr && !body->isKinematic()) return false;  // moving bodies are pushed, not walls
  return 1 - std::max(Vector3::Dot(hit.normal, Vector3::up), 0.0f) >= movementSettings->maxSlopeDelta;
}

// Reduces t.T and t.v for the hits ahead. Each hit works on what the previous one left, so the
// reductions add up.
void CharacterMovement::FirstWallClippingPass(TickValues& t) {
  const float r = movementSettings->characterRadius;
  // The sweep never gets shorter than the push-out distance. With r = 0.3, forwardMargin = 0.05,
  // dt = 0.02 and speeds adding up to 1, 0.37 is raised to 0.45; at 10 the length is 0.55.
  const float length =
      std::max(t.dt * (t.T.magnitude() + t.v.magnitude()) + r + forwardMargin, r + kPushOutMargin);
  const Vector3 w1 = (t.T + t.v).normalized() * length;
  const Vector3 origin = t.startPosition + t.F.normalized() * 0.01f;
  std::vector<physics::RaycastHit> hits = physics->CheckAllForwardHits(origin, w1, true);
  for (physics::RaycastHit& hit : hits) {
    const Vector3 c = CharacterCentre();
    // A zero distance means the cast began in overlap and has no usable point, so a ray from the
    // centre towards the sweep's end looks for one. If the distance is still zero, the hit is
    // skipped.
    if (hit.distance == 0) hit.point = c + w1;
    physics::RaycastHit refined;
    if (Ray(c, hit.point - c, forwardMargin + hit.distance, &refined)) hit = refined;
    if (drawDebugGizmos_WALLCLIPPING) {
      detail::DrawLine(c, hit.point, engine::Color::yellow);
      detail::DrawSphere(hit.point, 0.05f, engine::Color::red);
    }
    if (hit.distance == 0) continue;
    if (IsWall(hit)) {
      const Vector3 projected = Vector3::ProjectOnPlane(t.T, hit.normal) * SlideFactor(w1, hit.normal, 1);
      t.T = Vector3(projected.x, 0, projected.z);
    }
    // Outside the wall test: walkable and movable hits reach this step too.
    const Vector3 taken = Vector3::ClampMagnitude(t.v, hit.distance - r - forwardMargin);
    t.v.x -= taken.x;
    t.v.z -= taken.z;
    t.F = taken;
  }
}

// Pushes the character out of walls that are too close and turns its motion along them.
void CharacterMovement::SecondWallClippingPass(TickValues& t) {
  const float r = movementSettings->characterRadius;
  const Vector3 u = t.v;
  const Vector3 flatU(u.x, 0, u.z);
  const Vector3 d = flatU.normalized();
  const float length = std::max({t.dt * flatU.magnitude(), r + forwardMargin, r + kPushOutMargin});
  const Vector3 w2 = d * length;
  const Vector3 origin = t.startPosition + d * forwardMargin;
  std::vector<physics::RaycastHit> hits = physics->CheckAllForwardHits(origin, w2, true);
  int corrections = 0;
  engine::Transform* self = transform();
  for (physics::RaycastHit& hit : hits) {
    // Read again for each hit, because a push-out may have moved the transform.
    const Vector3 c = CharacterCentre();
    if (hit.distance == 0) hit.point = c + w2;
    physics::RaycastHit refined;
    if (Ray(c, (hit.point - c).normalized(), forwardMargin + std::max(hit.distance, 2 * r), &refined)) hit = refined;
    if (drawDebugGizmos_WALLCLIPPING) {
      detail::DrawLine(c, hit.point, engine::Color::yellow);
      detail::DrawLine(hit.point, hit.point + hit.normal, engine::Color::blue);
    }
    if (hit.distance == 0 || !IsWall(hit)) continue;
    const Vector3 present = self->position();
    if (CharacterPhysics::GetFlatDistance(hit.point, present) < r + forwardMargin) {
      // With r = 0.3 and forwardMargin = 0.05, a wall at x = 2 facing -x gives a target of x =
      // 1.5. Only x and z are applied; the height stays.
      Vector3 target = hit.point + hit.normal * (r + kPushOutMargin + forwardMargin);
      if (corrections >= 1) {
        // Later push-outs in one tick go half-way.
        target.x = (target.x + present.x) * 0.5f;
        target.z = (target.z + present.z) * 0.5f;
      }
      self->SetPosition(Vector3(target.x, present.y, target.z));
      ++corrections;
    }
    // Starts from the motion before the loop, not from t.v, so the last wall in the list decides
    // the result.
    const Vector3 g = Vector3::ProjectOnPlane(flatU, hit.normal);
    const float f = SlideFactor(w2, hit.normal, 0.9f);
    t.v = Vector3(f * g.x, u.y, f * g.z);
  }
}

}  // namespace corvend::simulation
