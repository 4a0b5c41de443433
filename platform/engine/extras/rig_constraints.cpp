/*
 * Poses transforms by reading their positions and writing only rotations. The chain solver sets
 * the mid joint's angle first, then turns the root, and fixes the tip's rotation last. It reads
 * positions again between steps, so the mid must sit below the root and the tip below the mid in
 * the hierarchy. The aim solver composes a single turn from the weighted sources, limits it, then
 * blends it in. Both look up their weak references afresh on each solve.
 */
#include "platform/engine/extras/rig_constraints.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/mathf.h"

namespace corvend::engine {
namespace {

constexpr float kRadToDeg = 57.29577951308232f;

// Infinity becomes 0 rather than 1, and so does NaN, which std::clamp would let through.
float Clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// A unit vector square to v.
Vector3 AnyPerpendicular(const Vector3& v) {
  Vector3 p = Vector3::Cross(v, Vector3::up);
  // A vertical v has no cross product with up, so right takes over.
  if (p.sqrMagnitude() < 1e-8f) p = Vector3::Cross(v, Vector3::right);
  return p.normalized();
}

}  // namespace

bool TwoBoneIKConstraint::Solve() {
  Transform *root = root_.Get(), *mid = mid_.Get(), *tip = tip_.Get(), *target = target_.Get();
  const float w = Clamp01(weight);
  if (!root || !mid || !tip || !target) return false;
  if (w <= 0) return true;
  const Vector3 a = root->position(), b = mid->position(), c = tip->position();
  const float lab = (b - a).magnitude(), lcb = (c - b).magnitude();
  if (lab < 1e-6f || lcb < 1e-6f) return false;
  // The weights move the goal, not the finished pose: 0.5 and 0.5 aim a quarter of the way from
  // the tip to the target.
  const Vector3 t = Vector3::LerpUnclamped(c, target->position(), w * Clamp01(targetPositionWeight));
  // Saved now because turning the mid and root carries the tip along; step 4 blends from this
  // rotation.
  const Quaternion tipRotation = tip->rotation();

  // 1. Bend the mid joint so that root-to-tip is as long as root-to-target.
  const float eps = 1e-4f;
  // Keeps the triangle solvable and just short of straight or folded. Bones of 2 and 1.5 with a
  // target 10 away use 3.4999.
  const float lat = std::clamp((t - a).magnitude(), std::fabs(lab - lcb) + eps, lab + lcb - eps);
  const Vector3 ba = (a - b).normalized(), bc = (c - b).normalized();
  const float current = std::acos(std::clamp(Vector3::Dot(ba, bc), -1.0f, 1.0f));
  // Law of cosines: sides 2 and 1.5 with a reach of 2.5 give (4 + 2.25 - 6.25) / 6 = 0, a 90
  // degree joint.
  const float wanted = std::acos(std::clamp((lab * lab + lcb * lcb - lat * lat) / (2 * lab * lcb), -1.0f, 1.0f));
  Vector3 axis = Vector3::Cross(ba, bc);
  if (axis.sqrMagnitude() < 1e-10f) {  // a straight chain: bend towards the hint, or any way
    const Transform* hint = hint_.Get();
    const Vector3 towards = hint ? hint->position() - b : Vector3();
    axis = towards.sqrMagnitude() > 1e-10f ? Vector3::Cross(towards, ba) : AnyPerpendicular(ba);
    // A hint lying on the chain's own line gives no cross product either.
    if (axis.sqrMagnitude() < 1e-10f) axis = AnyPerpendicular(ba);
  }
  axis = axis.normalized();
  // Turning about ba x bc by a positive angle opens the joint, and by a negative one closes it.
  mid->SetRotation(Quaternion::AngleAxis((wanted - current) * kRadToDeg, axis) * mid->rotation());

  // 2. Swing the whole chain about the root so the tip lies on the line to the target.
  const Vector3 c1 = tip->position();
  if ((c1 - a).sqrMagnitude() > 1e-12f && (t - a).sqrMagnitude() > 1e-12f)
    root->SetRotation(Quaternion::FromToRotation(c1 - a, t - a) * root->rotation());

  // 3. Twist about the root-target line so the mid joint faces the hint.
  if (Transform* hint = hint_.Get(); hint && hintWeight > 0) {
    // Rolling about this line leaves a tip on it in place, so the hint cannot undo step 2.
    // Projection reduces both directions to that roll.
    const Vector3 at = (t - a).normalized();
    const Vector3 toMid = Vector3::ProjectOnPlane(mid->position() - a, at);
    const Vector3 toHint = Vector3::ProjectOnPlane(hint->position() - a, at);
    if (toMid.sqrMagnitude() > 1e-10f && toHint.sqrMagnitude() > 1e-10f) {
      const Quaternion twist = Quaternion::FromToRotation(toMid, toHint);
      root->SetRotation(Quaternion::Slerp(Quaternion::identity, twist, Clamp01(hintWeight) * w) * root->rotation());
    }
  }

  // 4. The tip takes the target's rotation as far as the rotation weight says.
  tip->SetRotation(Quaternion::Slerp(tipRotation, target->rotation(), w * Clamp01(targetRotationWeight)));
  return true;
}

Vector3 MultiAimConstraint::AxisVector(Axis axis) {
  switch (axis) {
    case Axis::X: return Vector3::right;
    case Axis::X_NEG: return -Vector3::right;
    case Axis::Y: return Vector3::up;
    case Axis::Y_NEG: return -Vector3::up;
    case Axis::Z: return Vector3::forward;
    case Axis::Z_NEG: return -Vector3::forward;
  }
  return Vector3::forward;
}

std::vector<WeightedTransform> MultiAimConstraint::sourceObjects() const {
  std::vector<WeightedTransform> out;
  // A reference that yields null keeps its entry, so indices and length agree with sourceCount.
  for (const auto& [ref, w] : sources_) out.push_back({ref.Get(), w});
  return out;
}

void MultiAimConstraint::SetSourceObjects(const std::vector<WeightedTransform>& sources) {
  sources_.clear();
  for (const WeightedTransform& s : sources) sources_.emplace_back(WeakRef<Transform>(s.transform), s.weight);
}

bool MultiAimConstraint::Solve() {
  Transform* object = constrained_.Get();
  const float w = Clamp01(weight);
  if (!object) return false;
  Vector3 sum;
  float total = 0;
  for (const auto& [ref, sw] : sources_) {
    Transform* s = ref.Get();
    // Written as a negated comparison so that a NaN weight is skipped too.
    if (!s || !(sw > 0)) continue;
    sum += s->position() * sw;
    total += sw;
  }
  // Zero weight still reports true if a source counted; no usable source reports false, before the
  // division by total.
  if (total <= 0 || w <= 0) return total > 0;
  const Vector3 dir = sum / total - object->position();
  if (dir.sqrMagnitude() < 1e-12f) return true;
  const Quaternion start = object->rotation();
  const Vector3 aim = start * AxisVector(aimAxis);
  Quaternion turn = Quaternion::FromToRotation(aim, dir);
  // Keep the up axis as near the world's up as the aim allows: roll about the new aim.
  const Vector3 up = turn * (start * AxisVector(upAxis));
  const Vector3 aimNow = dir.normalized();
  const Vector3 upWanted = Vector3::ProjectOnPlane(Vector3::up, aimNow);
  const Vector3 upHave = Vector3::ProjectOnPlane(up, aimNow);
  // Roll is undefined when the aim is vertical or the up axis lies along it.
  if (upWanted.sqrMagnitude() > 1e-8f && upHave.sqrMagnitude() > 1e-8f && aimAxis != upAxis)
    turn = Quaternion::FromToRotation(upHave, upWanted) * turn;
  Quaternion solved = turn * start * Quaternion::Euler(offset);
  const float angle = Quaternion::Angle(start, solved);
  // The angle includes the offset, so the limit covers both. A turn of 120 degrees with a limit of
  // 90 is cut to 0.75 of the way; a negative limit acts as 0.
  if (angle > limitMax && angle > 0) solved = Quaternion::Slerp(start, solved, std::max(0.0f, limitMax) / angle);
  object->SetRotation(Quaternion::Slerp(start, solved, w));
  return true;
}

}  // namespace corvend::engine
