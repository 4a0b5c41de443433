#include "platform/engine/ui/detail/control_track.h"

#include "platform/engine/transform.h"

namespace corvend::engine::detail {

// The rect a drag on a slider or scrollbar is measured in: the handle's parent, else the
// fill's parent, else the control's own rect.
RectTransform* TrackRect(const Component& c, RectTransform* handle, RectTransform* fill) {
  for (RectTransform* r : {handle, fill})
    if (r && EngineObject::IsAlive(r))
      if (auto* p = dynamic_cast<RectTransform*>(r->parent())) return p;
  return dynamic_cast<RectTransform*>(c.transform());
}

// Position 0..1 of a screen point along the track's axis.
bool TrackFraction(RectTransform* track, const PointerEventData& e, int axis, float& out) {
  Vector2 local;
  if (!track || !RectTransformUtility::ScreenPointToLocalPointInRectangle(*track, e.position, e.pressEventCamera(), local))
    return false;
  const Rect r = track->rect();
  const float size = r.size()[axis];
  if (size <= 0) return false;
  out = Mathf::Clamp01((local[axis] - r.position()[axis]) / size);
  return true;
}

// +1 / -1 for a move along the control's axis (flipped when reversed), 0 for a move
// across it, which navigates instead.
float StepSign(MoveDirection dir, int axis, bool reversed) {
  float sign = 0;
  if (axis == 0 && (dir == MoveDirection::Left || dir == MoveDirection::Right))
    sign = dir == MoveDirection::Right ? 1.0f : -1.0f;
  if (axis == 1 && (dir == MoveDirection::Up || dir == MoveDirection::Down))
    sign = dir == MoveDirection::Up ? 1.0f : -1.0f;
  return reversed ? -sign : sign;
}

// Sets anchors along the axis to span [a, b] of the parent.
void SetSpan(RectTransform* rt, int axis, float a, float b) {
  if (!rt) return;
  Vector2 amin = rt->anchorMin(), amax = rt->anchorMax();
  amin[axis] = a;
  amax[axis] = b;
  rt->SetAnchorMin(amin);
  rt->SetAnchorMax(amax);
}

}  // namespace corvend::engine::detail
