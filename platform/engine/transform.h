#pragma once
// Transform: position, rotation and scale of a scene object, relative to its parent, and
// the ordered list of its children. World values and the local-to-world matrix are
// cached and recomputed only after a change above or at this transform.
//
// Conventions: left-handed, Y up, +Z forward; Euler angles in degrees applied Z, then X,
// then Y (see Quaternion).

#include <functional>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

enum class Space { World = 0, Self = 1 };

class Transform : public Component {
  CORVEND_OBJECT(Transform)

 public:
  Transform() = default;

  // --- local pose ---
  Vector3 localPosition() const { CheckAlive(); return localPosition_; }
  void SetLocalPosition(const Vector3& p);
  Quaternion localRotation() const { CheckAlive(); return localRotation_; }
  void SetLocalRotation(const Quaternion& q);
  Vector3 localScale() const { CheckAlive(); return localScale_; }
  void SetLocalScale(const Vector3& s);
  Vector3 localEulerAngles() const { return localRotation().eulerAngles(); }
  void SetLocalEulerAngles(const Vector3& e) { SetLocalRotation(Quaternion::Euler(e)); }
  void SetLocalPositionAndRotation(const Vector3& p, const Quaternion& q);

  // --- world pose ---
  Vector3 position() const {
    CheckAlive();
    UpdateWorld();
    return worldPosition_;
  }
  void SetPosition(const Vector3& p);
  Quaternion rotation() const {
    CheckAlive();
    UpdateWorld();
    return worldRotation_;
  }
  void SetRotation(const Quaternion& q);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void SetEulerAngles(const Vector3& e) { SetRotation(Quaternion::Euler(e)); }
  void SetPositionAndRotation(const Vector3& p, const Quaternion& q);
  void GetPositionAndRotation(Vector3& p, Quaternion& q) const;
  // World scale as far as a scale can describe it (exact without skew).
  Vector3 lossyScale() const;

  Vector3 forward() const { return rotation() * Vector3::forward; }
  void SetForward(const Vector3& v) { SetRotation(Quaternion::LookRotation(v)); }
  Vector3 up() const { return rotation() * Vector3::up; }
  void SetUp(const Vector3& v) { SetRotation(Quaternion::FromToRotation(Vector3::up, v)); }
  Vector3 right() const { return rotation() * Vector3::right; }
  void SetRight(const Vector3& v) { SetRotation(Quaternion::FromToRotation(Vector3::right, v)); }

  const Matrix4x4& localToWorldMatrix() const {
    CheckAlive();
    UpdateWorld();
    return localToWorld_;
  }
  const Matrix4x4& worldToLocalMatrix() const;

  // Local to world: points (full transform), directions (rotation only) and vectors
  // (rotation and scale); Inverse* go back.
  Vector3 TransformPoint(const Vector3& p) const { return localToWorldMatrix().MultiplyPoint3x4(p); }
  Vector3 TransformDirection(const Vector3& d) const { return rotation() * d; }
  Vector3 TransformVector(const Vector3& v) const { return localToWorldMatrix().MultiplyVector(v); }
  Vector3 InverseTransformPoint(const Vector3& p) const { return worldToLocalMatrix().MultiplyPoint3x4(p); }
  Vector3 InverseTransformDirection(const Vector3& d) const { return Quaternion::Inverse(rotation()) * d; }
  Vector3 InverseTransformVector(const Vector3& v) const { return worldToLocalMatrix().MultiplyVector(v); }

  void Translate(const Vector3& translation, Space relativeTo = Space::Self);
  void Translate(const Vector3& translation, const Transform* relativeTo);
  void Rotate(const Vector3& eulers, Space relativeTo = Space::Self);
  void Rotate(const Vector3& axis, float angle, Space relativeTo = Space::Self);
  void RotateAround(const Vector3& point, const Vector3& axis, float angle);
  // Points forward at the target, with up as close to worldUp as possible.
  void LookAt(const Vector3& worldPosition, const Vector3& worldUp = Vector3::up);
  void LookAt(const Transform* target, const Vector3& worldUp = Vector3::up);

  // --- hierarchy ---
  Transform* parent() const { CheckAlive(); return parent_; }
  void SetParent(Transform* parent) { SetParent(parent, true); }
  // With worldPositionStays the world pose is kept and the local pose recomputed;
  // without it the local pose is kept. A parent below this transform (or itself) is
  // refused with an error in the log. The object moves to the parent's scene.
  void SetParent(Transform* parent, bool worldPositionStays);
  Transform* root() const;
  int childCount() const { CheckAlive(); return static_cast<int>(children_.size()); }
  // Throws std::out_of_range for a bad index.
  Transform* GetChild(int index) const;
  // A direct child by name, or a path of names ("a/b/c"); includes inactive children.
  Transform* Find(std::string_view path) const;
  bool IsChildOf(const Transform* parent) const;  // true for itself
  void DetachChildren();
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  // This transform and every descendant, depth first, parents before children.
  void VisitDepthFirst(const std::function<void(Transform*)>& visit);
  std::vector<Transform*> GetDescendants();

  // Set by every change of the pose (here or above); cleared by whoever reads it.
  bool hasChanged = false;

 protected:
  bool CanBeRemoved() const override { return false; }
  // RectTransform keeps its anchored position in step with the local position.
  virtual void OnLocalPositionSet() {}
  virtual void OnParentChanged() {}

 private:
  friend class SceneObject;
  friend class RectTransform;
  friend struct TransformAccess;
  friend struct SceneObjectAccess;

  void MarkDirty();
  void UpdateWorld() const {
    if (dirty_) RecomputeWorld();
  }
  void RecomputeWorld() const;
  void CopyPoseAndHierarchyFrom(Transform& other);

  Vector3 localPosition_;
  Quaternion localRotation_;
  Vector3 localScale_ = Vector3::one;
  Transform* parent_ = nullptr;
  std::vector<Ref<SceneObject>> children_;

  mutable bool dirty_ = true;
  mutable bool inverseDirty_ = true;
  mutable Vector3 worldPosition_;
  mutable Quaternion worldRotation_;
  mutable Matrix4x4 localToWorld_;
  mutable Matrix4x4 worldToLocal_;
};

}  // namespace corvend::engine
