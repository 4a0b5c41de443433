/*
 * Keeps a transform's local x/y in step with an anchored rectangle. The setters store a layout
 * value and call Relayout, which derives the local position and passes the change down to rect
 * children. A direct change of local position runs the other way, through OnLocalPositionSet.
 * Sizes are not cached: rect() asks the parent for its size, which climbs the chain of rect
 * parents.
 */
#include "platform/engine/rect_transform.h"

namespace corvend::engine {

Vector2 RectTransform::ParentSize() const {
  if (auto* p = dynamic_cast<const RectTransform*>(parent_)) return p->rect().size();
  return Vector2::zero;
}

// The result is in the parent's local space, whose origin is the parent's pivot. A 200x100 parent
// with a centred pivot starts at (-100, -50), so an anchor point of (0.5, 0.5) lands on (0, 0).
Vector2 RectTransform::AnchorReference() const {
  Vector2 parentSize = ParentSize();
  Vector2 parentMin = Vector2::zero;
  if (auto* p = dynamic_cast<const RectTransform*>(parent_)) parentMin = p->rect().position();
  Vector2 anchor{Mathf::LerpUnclamped(anchorMin_.x, anchorMax_.x, pivot_.x),
                 Mathf::LerpUnclamped(anchorMin_.y, anchorMax_.y, pivot_.y)};
  return parentMin + Vector2::Scale(parentSize, anchor);
}

Rect RectTransform::rect() const {
  CheckAlive();
  // With a parent 200 wide, anchors 0 to 1 and a sizeDelta of -20, the width is 180. Nothing stops
  // it going negative.
  Vector2 size = sizeDelta_ + Vector2::Scale(anchorMax_ - anchorMin_, ParentSize());
  return Rect(-Vector2::Scale(pivot_, size), size);
}

void RectTransform::Relayout() {
  Vector2 xy = AnchorReference() + anchoredPosition_;
  localPosition_.x = xy.x;
  localPosition_.y = xy.y;
  MarkDirty();
  for (auto& child : children_)
    if (auto* r = dynamic_cast<RectTransform*>(child->transform())) r->Relayout();
}

// Inverse of Relayout. Children need no update, because this rectangle's size and pivot stay the
// same.
void RectTransform::OnLocalPositionSet() {
  Vector2 xy(localPosition_.x, localPosition_.y);
  anchoredPosition_ = xy - AnchorReference();
}

void RectTransform::OnParentChanged() { Relayout(); }

void RectTransform::SetAnchorMin(Vector2 v) {
  CheckAlive();
  anchorMin_ = v;
  Relayout();
}
void RectTransform::SetAnchorMax(Vector2 v) {
  CheckAlive();
  anchorMax_ = v;
  Relayout();
}
void RectTransform::SetPivot(Vector2 v) {
  CheckAlive();
  pivot_ = v;
  Relayout();
}
void RectTransform::SetAnchoredPosition(Vector2 v) {
  CheckAlive();
  anchoredPosition_ = v;
  Relayout();
}
void RectTransform::SetSizeDelta(Vector2 v) {
  CheckAlive();
  sizeDelta_ = v;
  Relayout();
}

void RectTransform::SetOffsetMin(Vector2 v) {
  Vector2 offset = v - offsetMin();
  sizeDelta_ -= offset;
  // Shifting the pivot by this share holds the opposite corner still. With size 100, pivot 0.5 and
  // anchored position 0, moving the minimum from -50 to -30 gives size 80 and position 10, so the
  // maximum stays at 50.
  anchoredPosition_ += Vector2::Scale(offset, Vector2::one - pivot_);
  Relayout();
}

void RectTransform::SetOffsetMax(Vector2 v) {
  Vector2 offset = v - offsetMax();
  sizeDelta_ += offset;
  anchoredPosition_ += Vector2::Scale(offset, pivot_);
  Relayout();
}

void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  int i = static_cast<int>(axis);
  Vector2 parentSize = ParentSize();
  // For a parent 200 wide with anchors 0 to 1, a requested 150 stores -50.
  sizeDelta_[i] = size - parentSize[i] * (anchorMax_[i] - anchorMin_[i]);
  Relayout();
}

void RectTransform::GetLocalCorners(Vector3 corners[4]) const {
  Rect r = rect();
  corners[0] = {r.xMin(), r.yMin(), 0};
  corners[1] = {r.xMin(), r.yMax(), 0};
  corners[2] = {r.xMax(), r.yMax(), 0};
  corners[3] = {r.xMax(), r.yMin(), 0};
}

void RectTransform::GetWorldCorners(Vector3 corners[4]) const {
  GetLocalCorners(corners);
  for (int i = 0; i < 4; ++i) corners[i] = TransformPoint(corners[i]);
}

}  // namespace corvend::engine
