#pragma once
// RectTransform: a transform whose x/y position and size follow a rectangle anchored in
// its parent's rectangle (UI layout). The parent's rectangle is its RectTransform rect,
// or empty when the parent is a plain transform or there is none.
//
// anchoredPosition is the pivot's offset from the anchor reference point (the anchors'
// point interpolated by the pivot); sizeDelta is the size beyond the anchors' span.

#include "platform/engine/geometry.h"
#include "platform/engine/transform.h"

namespace corvend::engine {

class RectTransform final : public Transform {
  CORVEND_OBJECT(RectTransform)

 public:
  enum class Axis { Horizontal = 0, Vertical = 1 };

  RectTransform() = default;

  Vector2 anchorMin() const { return anchorMin_; }
  void SetAnchorMin(Vector2 v);
  Vector2 anchorMax() const { return anchorMax_; }
  void SetAnchorMax(Vector2 v);
  Vector2 pivot() const { return pivot_; }
  void SetPivot(Vector2 v);
  Vector2 anchoredPosition() const { return anchoredPosition_; }
  void SetAnchoredPosition(Vector2 v);
  Vector2 sizeDelta() const { return sizeDelta_; }
  void SetSizeDelta(Vector2 v);
  // Lower-left and upper-right corners relative to the anchors.
  Vector2 offsetMin() const { return anchoredPosition_ - Vector2::Scale(sizeDelta_, pivot_); }
  void SetOffsetMin(Vector2 v);
  Vector2 offsetMax() const { return anchoredPosition_ + Vector2::Scale(sizeDelta_, Vector2::one - pivot_); }
  void SetOffsetMax(Vector2 v);
  // The rectangle in local space (its position is the lower-left corner).
  Rect rect() const;
  void SetSizeWithCurrentAnchors(Axis axis, float size);
  // Corners in local or world space: lower-left, upper-left, upper-right, lower-right.
  void GetLocalCorners(Vector3 corners[4]) const;
  void GetWorldCorners(Vector3 corners[4]) const;

 protected:
  friend class SceneObject;
  void OnLocalPositionSet() override;
  void OnParentChanged() override;

 private:
  Vector2 ParentSize() const;
  Vector2 AnchorReference() const;
  // Re-derives the local x/y from the anchored position and updates rect children.
  void Relayout();

  Vector2 anchorMin_{0.5f, 0.5f};
  Vector2 anchorMax_{0.5f, 0.5f};
  Vector2 pivot_{0.5f, 0.5f};
  Vector2 anchoredPosition_;
  Vector2 sizeDelta_{100.0f, 100.0f};
};

}  // namespace corvend::engine
