// The movement tick's ground pieces: slope handling, step-up and crouch edge protection.

#include <cmath>

#include "platform/engine/mathf.h"
#include "simulation/character/character_debug_draw.h"
#include "simulation/character/character_movement.h"

namespace corvend::simulation {

namespace {

using engine::Vector3;

constexpr float kCrouchProbeReach = 0.15f;  // how far past the radius the ledge probes look

float FlatLength(const Vector3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

}  // namespace

// Fits the tick's move vectors to the ground found this tick. Ground that was detected but does
// not count as grounded only loses its climbing part; grounded ground tilts the move along its
// surface. downhill is the steepest descent along the surface: for n = (0.6, 0.8, 0) it is (0.8,
// -0.6, 0), and on level ground the cross product is zero.
void CharacterMovement::ApplySlopes(TickValues& t) {
  const Vector3 n = t.groundHit.normal;
  const Vector3 downhill = Vector3::Cross(Vector3::Cross(n, Vector3::down), n).normalized();
  const float upDot = std::max(Vector3::Dot(n, Vector3::up), 0.0f);

  if (t.groundDetected && !t.grounded) {
    // Too steep: only the part of the input along the slope's contour remains.
    const float p = Vector3::ProjectOnPlane(t.m, n).y;
    // Both factors must be positive: the ground is tilted and t.m points up it. Moves across or
    // down a steep slope are left as they were.
    if ((1 - upDot) * p > 0) {
      const Vector3 contour = Vector3::Cross(downhill, n);
      // The sign of contour does not matter, because it enters both the dot product and the
      // result.
      t.planarMoveVector = contour * Vector3::Dot(t.m, contour);
    }
  }
  if (t.grounded) {
    const double sq = static_cast<double>(t.planarMoveVector.x) * t.planarMoveVector.x +
                      static_cast<double>(t.planarMoveVector.y) * t.planarMoveVector.y +
                      static_cast<double>(t.planarMoveVector.z) * t.planarMoveVector.z;
    // Very small moves keep their vectors, and so does any surface whose normal does not point
    // upwards.
    if (sq > 0.1 && n.y > 0) {
      const Vector3 q = Vector3::ProjectOnPlane(t.m, n);
      if (std::abs(q.y) > 0.1f) {
        // For n = (0.6, 0.8, 0) and t.m = (-1, 0, 0), q is (-0.64, 0.48, 0), so the uphill move
        // covers 0.64 horizontally. For t.m = (1, 0, 0), q is (0.64, -0.48, 0), and dividing by
        // 0.64 gives (1, -0.75, 0), which follows the ground down at full horizontal speed.
        t.moveVector = q.normalized();
        if (q.y >= 0) {
          t.planarMoveVector = q;  // uphill: shorter horizontally, so slower
        } else {
          const float flat = FlatLength(q);
          t.planarMoveVector = flat > 0.01f ? q / flat : q;  // downhill: the same horizontal speed
        }
      }
    }
    if (engine::Transform* pointer = slopeVisualizer.get()) {
      const Vector3 at = pointer->position();
      // Level ground has no downhill direction to look along, so the character's forward is used
      // instead.
      pointer->LookAt(at + (downhill.sqrMagnitude() < 0.1f ? transform()->forward() : downhill));
    }
  }
  if (drawDebugGizmos_GROUND) {
    detail::DrawLine(t.startPosition, t.startPosition + downhill, engine::Color::red);
    detail::DrawLine(t.startPosition, t.startPosition + t.moveVector, engine::Color::cyan);
    detail::DrawLine(t.groundHit.point, t.groundHit.point + n, engine::Color::green);
  }
}

// Lets the physics try a step and takes over its height and velocity. didStepUp is cleared before
// the early returns, so a tick without a step leaves it false.
void CharacterMovement::ApplyStepUp(TickValues& t) {
  const CharacterMovementSettings& S = *movementSettings;
  CharacterSnapshotData& st = currentMoveSnapshot;
  t.didStepUp = false;
  if (!S.detectStepUps || (t.command->crouch && S.preventStepUpWhileCrouching) ||
      (!S.assistedLedgeJump && st.canJump == 0) || std::abs(t.v.x) + std::abs(t.v.z) <= 0.05f)
    return;
  const Vector3 upNormal = t.groundDetected ? t.groundHit.normal : Vector3::up;
  const CharacterPhysics::StepUpResult r = physics->StepUp(t.startPosition, t.v, t.dt, upNormal);
  if (!r.stepped) return;
  // The step may only raise the character; a result at or below the start leaves the height alone.
  if (r.position.y > t.startPosition.y) SnapToY(r.position.y);
  // The larger y keeps upward motion already present, and the clamp then scales the whole vector.
  // With t.v = (3, 0, 0) and a step result of (3, 4, 0), length 5 is cut to 3, giving (1.8, 2.4,
  // 0).
  const Vector3 w(r.velocity.x, std::max(r.velocity.y, t.v.y), r.velocity.z);
  t.v = Vector3::ClampMagnitude(w, t.v.magnitude());  // a step-up never adds speed
  t.didStepUp = true;
  t.grounded = true;
  st.state = t.groundState;
  if (drawDebugGizmos_STEPUP) {
    detail::DrawSphere(t.startPosition, 0.05f, engine::Color::magenta);
    detail::DrawSphere(t.startPosition + t.v, 0.05f, engine::Color::magenta);
  }
}

// Changes t.v only for a grounded, crouching character; a jump or a pending impulse must still be
// able to carry it over an edge.
void CharacterMovement::ApplyCrouchEdgeProtection(TickValues& t) {
  const CharacterMovementSettings& S = *movementSettings;
  if (S.preventFallingWhileCrouching == CrouchEdgeDetection::None || !currentMoveSnapshot.isCrouching ||
      t.impulsePending || t.didJump || !t.grounded)
    return;
  const Vector3 dir = t.v.normalized();
  const float reach = t.dt * t.v.magnitude() + forwardMargin;
  const Vector3 pos = transform()->position();
  if (S.preventFallingWhileCrouching == CrouchEdgeDetection::UseMeshNormals)
    CrouchEdgeMeshNormals(t, pos, dir, reach);
  else
    CrouchEdgeAxisAligned(t, pos, dir, reach);
}

// Looks for ground ahead, then casts back beneath the edge to find the ledge's face, and uses that
// face's normal to push back or slide along the edge.
void CharacterMovement::CrouchEdgeMeshNormals(TickValues& t, const Vector3& pos, const Vector3& dir, float reach) {
  const float r = movementSettings->characterRadius;
  const float e = r + kCrouchProbeReach + forwardMargin;
  // Nearest integers, a half to the even one (the default rounding mode).
  const float rx = std::nearbyint(dir.x), rz = std::nearbyint(dir.z);
  // Rounding picks one of eight directions: (0.96, 0, 0.28) probes along x alone, (0.8, 0, 0.6)
  // along the diagonal. The ray starts 0.1 above the transform's position and is 0.5 long, so
  // ground down to 0.4 below it counts.
  const Vector3 q = pos + Vector3(0, 0.1f, 0) + Vector3(rx, 0, rz) * e + dir * reach;
  physics::RaycastHit hit;
  const bool draw = drawDebugGizmos_CROUCH;
  if (draw) detail::DrawLine(q, q + Vector3(0, -0.5f, 0), engine::Color::yellow);
  if (Ray(q, Vector3::down, 0.5f, &hit)) return;  // ground ahead
  const Vector3 below = q - Vector3(0, 0.5f, 0);
  if (draw) detail::DrawLine(below, below - dir * e, engine::Color::red);
  physics::RaycastHit face;
  if (!Ray(below, -dir, e, &face)) {
    t.v = Vector3(0, 0, 0);
    return;
  }
  if (CharacterPhysics::GetFlatDistance(face.point, pos) < r + kCrouchProbeReach - forwardMargin) {
    t.v = -face.normal;  // pushed back from the ledge face
    return;
  }
  physics::RaycastHit ahead;
  // Sliding is not tried when something stands in the way; the character is pushed back here too.
  if (Ray(pos + Vector3(0, 0.25f, 0), t.v, e, &ahead)) {
    t.v = -face.normal;
    return;
  }
  // Removes the part of t.v that crosses the edge: (3, 0, 2) against a face normal of (1, 0, 0)
  // becomes (0, 0, 2). The slide is kept only if it is fast enough and has ground under it.
  t.v = t.v - face.normal * Vector3::Dot(t.v, face.normal);
  if (t.v.sqrMagnitude() < 1) t.v = Vector3(0, 0, 0);
  const Vector3 from = pos + Vector3(0, 1.25f, 0) + t.v.normalized() * e;
  if (draw) detail::DrawLine(from, from + Vector3(0, -1.5f, 0), engine::Color::cyan);
  if (!Ray(from, Vector3::down, 1.5f, &hit)) t.v = Vector3(0, 0, 0);
}

// Tries the full move, then its larger horizontal axis, then the other one, and keeps the first
// with reachable ground. For (3, 0, 1) the order is (3, 0, 1), (3, 0, 0), (0, 0, 1).
void CharacterMovement::CrouchEdgeAxisAligned(TickValues& t, const Vector3& pos, const Vector3& dir, float reach) {
  const float r = movementSettings->characterRadius;
  const Vector3 p = pos + Vector3(0, 0.1f, 0) + dir * reach;
  const Vector3 v = t.v;
  const Vector3 alongX[2] = {Vector3(p.x, p.y, pos.z), Vector3(v.x, v.y, 0)};
  const Vector3 alongZ[2] = {Vector3(pos.x, p.y, p.z), Vector3(0, v.y, v.z)};
  const bool xFirst = std::abs(v.x) > std::abs(v.z);
  const Vector3 probes[3][2] = {{p, v},
                                {xFirst ? alongX[0] : alongZ[0], xFirst ? alongX[1] : alongZ[1]},
                                {xFirst ? alongZ[0] : alongX[0], xFirst ? alongZ[1] : alongX[1]}};
  const float side = (r - forwardMargin) * 0.9f;
  const Vector3 half(side, 0.05f, side);
  const Vector3 o = pos + Vector3(0, 0.175f, 0);
  const std::int32_t mask = movementSettings->groundCollisionLayerMask;
  for (int i = 0; i < 3; ++i) {
    const Vector3& centre = probes[i][0];
    physics::RaycastHit box;
    // The box's underside starts 0.05 above the transform's position and travels 0.25, so a drop
    // of more than 0.2 is not ground.
    const bool ground = physicsOwner_.scene.BoxCast(centre, half, Vector3::down, &box, engine::Quaternion::identity,
                                                    0.25f, mask, physics::QueryTriggerInteraction::Ignore);
    if (drawDebugGizmos_CROUCH) {
      detail::DrawBox(centre, half, ground ? engine::Color::green : engine::Color::red);
      detail::DrawLine(o, centre + Vector3(0, 0.175f, 0), engine::Color::yellow);
    }
    if (ground) {
      physics::RaycastHit blocker;
      // Ground behind an obstacle does not count, so the way to it is checked as well.
      const bool blocked = Ray(o, centre + Vector3(0, 0.175f, 0) - o, (box.point - o).magnitude(), &blocker);
      if (!blocked) {
        t.v = probes[i][1];
        return;
      }
    }
    // With no candidate left the horizontal motion stops, while t.v.y is kept.
    if (i == 2) {
      t.v.x = 0;
      t.v.z = 0;
    }
  }
}

}  // namespace corvend::simulation
