/*
 * Maintains a tree of local poses with cached world values. Setters write the local pose, world
 * setters converting through the parent first, and MarkDirty then flags the transform and its
 * descendants; getters recompute through the parent chain only when flagged. Marking stops at a
 * transform that is already dirty, so code that rewires the tree clears the flag before marking. A
 * parent owns its children through Ref while a child points back with a raw pointer, and objects
 * without a parent sit in their scene's root list.
 */
#include "platform/engine/transform.h"

#include <stdexcept>

#include "platform/engine/debug.h"
#include "platform/engine/detail/engine_access.h"

namespace corvend::engine {
namespace {
// Under a parent axis of scale 0 no local scale can restore the world scale, so 0 is stored
// instead of infinity or NaN.
float SafeDivide(float a, float b) { return b != 0.0f ? a / b : 0.0f; }
}  // namespace

void Transform::MarkDirty() {
  // The stamp and hasChanged come before the early return, so a change to an already dirty
  // transform is still reported.
  BumpSceneChangeStamp();
  hasChanged = true;
  if (dirty_) return;  // a dirty transform's descendants are all dirty already
  dirty_ = true;
  for (auto& child : children_) child->transform_->MarkDirty();
}

// Const because it fills only the mutable caches. UpdateWorld on the parent recurses upwards until
// it meets a clean ancestor or the root, so the parent's values are current before they are used.
void Transform::RecomputeWorld() const {
  Matrix4x4 local = Matrix4x4::TRS(localPosition_, localRotation_, localScale_);
  if (parent_) {
    parent_->UpdateWorld();
    // Composed from quaternions rather than read back from the matrix, where non-uniform scale
    // under a rotation can leave skew.
    worldRotation_ = parent_->worldRotation_ * localRotation_;
    localToWorld_ = parent_->localToWorld_ * local;
  } else {
    worldRotation_ = localRotation_;
    localToWorld_ = local;
  }
  worldPosition_ = localToWorld_.GetPosition();
  dirty_ = false;
  // The inverse is only flagged here; worldToLocalMatrix computes it when someone asks, which
  // spares transforms that never need it.
  inverseDirty_ = true;
}

const Matrix4x4& Transform::worldToLocalMatrix() const {
  CheckAlive();
  UpdateWorld();
  if (inverseDirty_) {
    worldToLocal_ = localToWorld_.inverse();
    inverseDirty_ = false;
  }
  return worldToLocal_;
}

void Transform::SetLocalPosition(const Vector3& p) {
  CheckAlive();
  localPosition_ = p;
  OnLocalPositionSet();
  MarkDirty();
}

void Transform::SetLocalRotation(const Quaternion& q) {
  CheckAlive();
  // Normalised because rounding in repeated products would otherwise drift away from unit length
  // and distort the matrix.
  localRotation_ = Quaternion::Normalize(q);
  MarkDirty();
}

void Transform::SetLocalScale(const Vector3& s) {
  CheckAlive();
  localScale_ = s;
  MarkDirty();
}

void Transform::SetLocalPositionAndRotation(const Vector3& p, const Quaternion& q) {
  CheckAlive();
  localPosition_ = p;
  localRotation_ = Quaternion::Normalize(q);
  // Called once both fields are written, so an override sees the complete new local pose.
  OnLocalPositionSet();
  MarkDirty();
}

void Transform::SetPosition(const Vector3& p) {
  CheckAlive();
  // Under an unrotated, unscaled parent at (10, 0, 0), world position (12, 0, 0) is stored as
  // local (2, 0, 0).
  SetLocalPosition(parent_ ? parent_->InverseTransformPoint(p) : p);
}

void Transform::SetRotation(const Quaternion& q) {
  CheckAlive();
  // World rotation is parent * local, so the local one is the parent's inverse times q, in that
  // order.
  SetLocalRotation(parent_ ? Quaternion::Inverse(parent_->rotation()) * q : q);
}

void Transform::SetPositionAndRotation(const Vector3& p, const Quaternion& q) {
  CheckAlive();
  if (parent_) {
    SetLocalPositionAndRotation(parent_->InverseTransformPoint(p), Quaternion::Inverse(parent_->rotation()) * q);
  } else {
    SetLocalPositionAndRotation(p, q);
  }
}

void Transform::GetPositionAndRotation(Vector3& p, Quaternion& q) const {
  CheckAlive();
  UpdateWorld();
  p = worldPosition_;
  q = worldRotation_;
}

Vector3 Transform::lossyScale() const {
  CheckAlive();
  UpdateWorld();
  // Undo the world rotation; what is left on the diagonal is the scale.
  Matrix4x4 m = Matrix4x4::Rotate(Quaternion::Inverse(worldRotation_)) * localToWorld_;
  return {m.m00, m.m11, m.m22};
}

void Transform::Translate(const Vector3& t, Space relativeTo) {
  // TransformDirection rotates without scaling, so the length of t is in world units even when the
  // object is scaled.
  SetPosition(position() + (relativeTo == Space::World ? t : TransformDirection(t)));
}

void Transform::Translate(const Vector3& t, const Transform* relativeTo) {
  SetPosition(position() + (relativeTo ? relativeTo->TransformDirection(t) : t));
}

void Transform::Rotate(const Vector3& eulers, Space relativeTo) {
  Quaternion q = Quaternion::Euler(eulers);
  // Multiplying on the right turns about the object's own axes, on the left about the world's.
  // Swapping the order changes the result.
  if (relativeTo == Space::Self)
    SetLocalRotation(localRotation() * q);
  else
    SetRotation(q * rotation());
}

void Transform::Rotate(const Vector3& axis, float angle, Space relativeTo) {
  Quaternion q = Quaternion::AngleAxis(angle, axis);
  if (relativeTo == Space::Self)
    SetLocalRotation(localRotation() * q);
  else
    SetRotation(q * rotation());
}

void Transform::RotateAround(const Vector3& point, const Vector3& axis, float angle) {
  Quaternion q = Quaternion::AngleAxis(angle, axis);
  Vector3 p = position();
  // The offset from point is turned and added back: half a turn about Y around (1, 0, 0) takes (2,
  // 0, 0) to the origin. The object's own rotation turns by the same amount.
  SetPositionAndRotation(point + q * (p - point), q * rotation());
}

void Transform::LookAt(const Vector3& worldPosition, const Vector3& worldUp) {
  Vector3 dir = worldPosition - position();
  // A target within about 1e-6 units gives no usable direction, so the rotation is kept.
  if (dir.sqrMagnitude() > 1e-12f) SetRotation(Quaternion::LookRotation(dir, worldUp));
}

void Transform::LookAt(const Transform* target, const Vector3& worldUp) {
  if (target) LookAt(target->position(), worldUp);
}

void Transform::SetParent(Transform* newParent, bool worldPositionStays) {
  CheckAlive();
  SceneObject* self = owner_;
  if (newParent == parent_) return;
  if (newParent) {
    newParent->CheckAlive();
    // IsChildOf is also true for the transform itself, so one test covers both cases. A cycle
    // would make root() and the upward walks run forever.
    if (newParent->IsChildOf(this)) {
      Debug::LogError("'" + self->name_ + "' cannot be made a child of itself or of one of its children.", this);
      return;
    }
  }
  if (self->destroying_ || (newParent && newParent->owner_->destroying_)) {
    Debug::LogError("'" + self->name_ + "' cannot be moved while it or its new parent is being destroyed.", this);
    return;
  }
  Vector3 worldPos, worldScale;
  Quaternion worldRot;
  // Read before the links change, since these values are computed through the old parent.
  if (worldPositionStays) {
    worldPos = position();
    worldRot = rotation();
    worldScale = lossyScale();
  }

  // The old parent's list may hold the last reference; without this one, erasing the entry could
  // destroy the object in mid-move.
  Ref<SceneObject> hold(self);
  if (parent_) {
    std::erase_if(parent_->children_, [self](const Ref<SceneObject>& c) { return c.get() == self; });
  } else {
    detail::RemoveRoot(self->sceneHandle_, self);
  }
  parent_ = newParent;
  if (newParent) {
    newParent->children_.push_back(hold);
    int handle = newParent->owner_->sceneHandle_;
    // Only needed when the scene differs, and it takes the whole subtree along.
    if (handle != self->sceneHandle_) SceneObjectAccess::SetSceneRecursive(self, handle);
  } else {
    detail::AddRoot(self->sceneHandle_, self);
  }

  if (worldPositionStays) {
    // The fields are written directly, not through the setters, so the tree is marked once below.
    // For scale, a world value of 2 under a parent of 4 becomes 0.5.
    if (parent_) {
      Vector3 ps = parent_->lossyScale();
      localPosition_ = parent_->InverseTransformPoint(worldPos);
      localRotation_ = Quaternion::Normalize(Quaternion::Inverse(parent_->rotation()) * worldRot);
      localScale_ = {SafeDivide(worldScale.x, ps.x), SafeDivide(worldScale.y, ps.y), SafeDivide(worldScale.z, ps.z)};
    } else {
      localPosition_ = worldPos;
      localRotation_ = worldRot;
      localScale_ = worldScale;
    }
  }
  dirty_ = false;  // force the walk: the new parent's state decides the children's
  MarkDirty();
  OnParentChanged();

  // An object is active in the hierarchy when its own flag and its parent's state both are. This
  // runs last, with links and pose already final.
  bool active = self->activeSelf_ && (!parent_ || parent_->owner_->activeInHierarchy_);
  if (active != self->activeInHierarchy_) self->PropagateActivation(active);
}

Transform* Transform::root() const {
  CheckAlive();
  const Transform* t = this;
  while (t->parent_) t = t->parent_;
  return const_cast<Transform*>(t);
}

Transform* Transform::GetChild(int index) const {
  CheckAlive();
  if (index < 0 || index >= static_cast<int>(children_.size()))
    throw std::out_of_range("Child index " + std::to_string(index) + " of '" + owner_->name_ + "' is out of bounds (" +
                            std::to_string(children_.size()) + " children).");
  return children_[static_cast<size_t>(index)]->transform_;
}

Transform* Transform::Find(std::string_view path) const {
  CheckAlive();
  const Transform* t = this;
  while (!path.empty() && t) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Empty parts are skipped, so "/a//b" finds the same child as "a/b".
    if (part.empty()) continue;
    const Transform* next = nullptr;
    for (const auto& child : t->children_) {
      // The first child of that name is taken with no going back: if it lacks the next part, a
      // later sibling of the same name is not tried.
      if (child->name_ == part) {
        next = child->transform_;
        break;
      }
    }
    t = next;
  }
  // Still being at this means no name was consumed, as with an empty path, which counts as not
  // found.
  return const_cast<Transform*>(t == this ? nullptr : t);
}

bool Transform::IsChildOf(const Transform* parent) const {
  CheckAlive();
  for (const Transform* t = this; t; t = t->parent_)
    if (t == parent) return true;
  return false;
}

void Transform::DetachChildren() {
  CheckAlive();
  while (!children_.empty()) children_.back()->transform_->SetParent(nullptr, true);
}

int Transform::GetSiblingIndex() const {
  CheckAlive();
  if (!parent_) return detail::RootIndex(owner_->sceneHandle_, owner_);
  for (size_t i = 0; i < parent_->children_.size(); ++i)
    if (parent_->children_[i].get() == owner_) return static_cast<int>(i);
  return -1;
}

void Transform::SetSiblingIndex(int index) {
  CheckAlive();
  // Keeps the object alive between its removal from the list and its insertion again.
  Ref<SceneObject> hold(owner_);
  if (!parent_) {
    detail::RemoveRoot(owner_->sceneHandle_, owner_);
    detail::AddRoot(owner_->sceneHandle_, owner_, index < 0 ? 0 : index);
    return;
  }
  auto& list = parent_->children_;
  std::erase_if(list, [this](const Ref<SceneObject>& c) { return c.get() == owner_; });
  if (index < 0) index = 0;
  // The index refers to the list without this object: in A, B, C, moving A to 2 gives B, C, A.
  // Larger values mean the end.
  if (index > static_cast<int>(list.size())) index = static_cast<int>(list.size());
  list.insert(list.begin() + index, hold);
}

void Transform::SetAsLastSibling() {
  CheckAlive();
  // The child count still includes this object, so it is one past the end after removal and gets
  // clamped.
  SetSiblingIndex(parent_ ? static_cast<int>(parent_->children_.size()) : 1 << 30);
}

void Transform::VisitDepthFirst(const std::function<void(Transform*)>& visit) {
  CheckAlive();
  visit(this);
  // The copy also holds references, so a child the visitor detaches can still be checked below.
  // Children added to this transform during the visit are not visited.
  auto children = children_;  // the visitor may re-parent
  for (auto& child : children)
    if (!child->IsDestroyed() && child->transform_->parent_ == this) child->transform_->VisitDepthFirst(visit);
}

std::vector<Transform*> Transform::GetDescendants() {
  std::vector<Transform*> out;
  VisitDepthFirst([&](Transform* t) { out.push_back(t); });
  return out;
}

// Takes over the place of other in the tree. Lists of children hold scene objects, so the parent's
// list needs no change here, but the owner's transform_ is not switched by this method.
void Transform::CopyPoseAndHierarchyFrom(Transform& other) {
  localPosition_ = other.localPosition_;
  localRotation_ = other.localRotation_;
  localScale_ = other.localScale_;
  parent_ = other.parent_;
  children_ = std::move(other.children_);
  other.children_.clear();
  for (auto& child : children_) child->transform_->parent_ = this;
  dirty_ = false;  // the caller's MarkDirty then reaches the children too
}

}  // namespace corvend::engine
