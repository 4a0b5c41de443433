// Facing: the visual root faces the flat look direction at once, the model follows
// (smoothly while moving, lagging up to a threshold while standing) and the head turns
// part of the way toward the full look direction. Transforms only; never simulated state.

#include <cmath>
#include <limits>

#include "platform/engine/mathf.h"
#include "platform/engine/time.h"
#include "simulation/character/character_movement.h"

namespace corvend::simulation {

namespace {

using engine::Quaternion;
using engine::Vector3;

constexpr float kZeroSq = 9.9999994e-11f;

// The rotation looking along f with world up, normalised (identity when degenerate).
Quaternion Facing(const Vector3& f, const Vector3& up = Vector3::up) {
  const Quaternion q = Quaternion::LookRotation(f, up);
  const float len = std::sqrt(Quaternion::Dot(q, q));
  if (len < std::numeric_limits<float>::epsilon()) return Quaternion::identity;
  return Quaternion(q.x / len, q.y / len, q.z / len, q.w / len);
}

Vector3 FlatNormalised(const Vector3& v) {
  const Vector3 f(v.x, 0, v.z);
  return f.magnitude() <= 1e-5f ? Vector3(0, 0, 0) : f.normalized();
}

}  // namespace

void CharacterMovement::UpdateCharacterRotation(const Vector3& look) {
  if (!corvendTransform) return;
  Vector3 f(look.x, 0, look.z);
  if (f.sqrMagnitude() < kZeroSq) f = Vector3(0, 0, 0.01f);
  if (rotateHeadToLookVector) {
    UpdateBodyRotation(f);
    UpdateHeadRotation(look);
    return;
  }
  corvendTransform->SetRotation(Facing(f));
}

void CharacterMovement::UpdateBodyRotation(const Vector3& f) {
  engine::Transform* root = corvendTransform.get();
  engine::Transform* model = graphicTransform.get();
  if (root == nullptr) return;
  if (currentMoveSnapshot.velocity.magnitude() > 0) {
    // The model's pose from before the root turned: as the root's child it would
    // otherwise turn with it at once.
    const Quaternion from = model != nullptr ? model->rotation() : Quaternion::identity;
    root->SetRotation(Facing(f));
    if (model != nullptr)
      model->SetRotation(
          Quaternion::Slerp(from, root->rotation(), smoothedRotationSpeed * 0.017453292f * engine::Time::deltaTime()));
    return;
  }
  const Quaternion before = root->rotation();
  root->SetRotation(Facing(f));
  if (model == nullptr) return;
  const Quaternion after = root->rotation();
  // The root turned under the model: turn the model back so it keeps its world pose.
  model->SetRotation(Quaternion::Inverse(after * Quaternion::Inverse(before)) * model->rotation());
  const Vector3 g = FlatNormalised(model->rotation() * Vector3::forward);
  const Vector3 d = FlatNormalised(f);
  const float a = (g.sqrMagnitude() < kZeroSq || d.sqrMagnitude() < kZeroSq) ? 0.0f
                                                                               : Vector3::SignedAngle(g, d, Vector3::up);
  const float threshold = static_cast<float>(headRotationThreshold);
  if (std::fabs(a) > threshold) {
    const float turn = (a > 0 ? 1.0f : -1.0f) * (std::fabs(a) - threshold);
    model->SetRotation(Quaternion::AngleAxis(turn, Vector3::up) * model->rotation());
  }
}

void CharacterMovement::UpdateHeadRotation(const Vector3& look) {
  engine::Transform* head = rigHead.get();
  if (head == nullptr) return;
  const Vector3 up = rigSpine ? rigSpine->up() : Vector3::up;
  const Vector3 rest = (Quaternion::Inverse(initialHeadRotation) * head->rotation()) * Vector3::forward;
  const Vector3 target = look.sqrMagnitude() == 0 ? Vector3(0, 0, 0.01f) : look;
  const float influence = engine::Mathf::Clamp01(lookVectorInfluence);
  const Vector3 dir = rest + (target - rest) * influence;
  head->SetRotation(initialHeadRotation * Facing(dir, up));
}

}  // namespace corvend::simulation
