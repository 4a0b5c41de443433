#pragma once
// Rig constraints: solved on transforms after the frame's animation, in LateUpdate.
// A weight of 0 leaves the bones as they are; 1 applies the full solution; between,
// rotations are blended towards it.

#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {

// Bends a root-mid-tip chain so the tip reaches the target (or as far towards it as the
// bone lengths allow), the mid joint bending towards the hint when there is one.
class TwoBoneIKConstraint : public Behaviour {
  CORVEND_OBJECT(TwoBoneIKConstraint)

 public:
  float weight = 1.0f;
  float targetPositionWeight = 1.0f;
  float targetRotationWeight = 1.0f;
  float hintWeight = 1.0f;

  Transform* root() const { return root_.Get(); }
  void SetRoot(Transform* t) { root_ = WeakRef<Transform>(t); }
  Transform* mid() const { return mid_.Get(); }
  void SetMid(Transform* t) { mid_ = WeakRef<Transform>(t); }
  Transform* tip() const { return tip_.Get(); }
  void SetTip(Transform* t) { tip_ = WeakRef<Transform>(t); }
  Transform* target() const { return target_.Get(); }
  void SetTarget(Transform* t) { target_ = WeakRef<Transform>(t); }
  Transform* hint() const { return hint_.Get(); }
  void SetHint(Transform* t) { hint_ = WeakRef<Transform>(t); }

  // One solve now (LateUpdate calls it each frame). False when a bone or the target is
  // missing or the chain has no length.
  bool Solve();

 protected:
  void LateUpdate() override { Solve(); }

 private:
  WeakRef<Transform> root_, mid_, tip_, target_, hint_;
};

struct WeightedTransform {
  Transform* transform = nullptr;
  float weight = 1.0f;
};

// Turns the constrained object so its aim axis points at the weighted average of the
// sources' positions.
class MultiAimConstraint : public Behaviour {
  CORVEND_OBJECT(MultiAimConstraint)

 public:
  enum class Axis { X = 0, X_NEG = 1, Y = 2, Y_NEG = 3, Z = 4, Z_NEG = 5 };

  float weight = 1.0f;
  Axis aimAxis = Axis::Z;
  Axis upAxis = Axis::Y;
  // Extra rotation (degrees) applied after aiming, in the object's own space.
  Vector3 offset;
  // The most the aim may turn the object away from its pose before the solve (degrees).
  float limitMax = 180.0f;

  Transform* constrainedObject() const { return constrained_.Get(); }
  void SetConstrainedObject(Transform* t) { constrained_ = WeakRef<Transform>(t); }
  std::vector<WeightedTransform> sourceObjects() const;
  void SetSourceObjects(const std::vector<WeightedTransform>& sources);
  int sourceCount() const { return static_cast<int>(sources_.size()); }

  bool Solve();
  static Vector3 AxisVector(Axis axis);

 protected:
  void LateUpdate() override { Solve(); }

 private:
  WeakRef<Transform> constrained_;
  std::vector<std::pair<WeakRef<Transform>, float>> sources_;
};

}  // namespace corvend::engine
