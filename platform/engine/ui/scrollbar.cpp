/*
 * Maps a value from 0 to 1 to the place of a handle that covers part of a track, and maps drags
 * and arrow moves back to a value. Input goes through Set, which clamps, redraws and notifies only
 * when the visible value changes.
 */
#include "platform/engine/ui/scrollbar.h"

#include <cmath>

#include "platform/engine/transform.h"
#include "platform/engine/ui/detail/control_track.h"

namespace corvend::engine {

using detail::SetSpan;
using detail::StepSign;
using detail::TrackFraction;
using detail::TrackRect;

float Scrollbar::value() const {
  // With 5 steps, a stored 0.3 becomes round(1.2) / 4 = 0.25.
  if (numberOfSteps > 1) return std::round(value_ * (numberOfSteps - 1)) / (numberOfSteps - 1);
  return value_;
}
void Scrollbar::SetSize(float s) {
  size_ = Mathf::Clamp01(s);
  UpdateVisuals();
}
void Scrollbar::Set(float v, bool notify) {
  const float old = value();
  value_ = Mathf::Clamp01(v);
  // Compares stepped values, so a move within one step is stored but neither redrawn nor
  // announced.
  if (value() == old) return;
  UpdateVisuals();
  if (notify) onValueChanged->Invoke(value());
}
void Scrollbar::UpdateVisuals() {
  if (!handleRect) return;
  // The handle travels only the part it does not cover: value 0.5 and size 0.2 span 0.4 to 0.6.
  float start = value() * (1 - size_);
  if (reversed()) start = 1 - size_ - start;
  SetSpan(handleRect, axis(), start, start + size_);
}
void Scrollbar::OnBeginDrag(PointerEventData& e) {
  dragOffset_ = Vector2::zero;
  if (e.button != PointerButton::Left || !IsActiveAndInteractable() || !handleRect) return;
  Vector2 local;
  // Remembers where the handle was grabbed, so it does not jump to center on the pointer.
  if (RectTransformUtility::ScreenPointToLocalPointInRectangle(*handleRect, e.position, e.pressEventCamera(), local))
    dragOffset_ = local - handleRect->rect().center();
}
void Scrollbar::OnDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left || !IsActiveAndInteractable()) return;
  RectTransform* track = TrackRect(*this, handleRect);
  Vector2 local;
  if (!track || !RectTransformUtility::ScreenPointToLocalPointInRectangle(*track, e.position, e.pressEventCamera(), local))
    return;
  const int a = axis();
  const Rect r = track->rect();
  const float handleSize = r.size()[a] * size_;
  const float remaining = r.size()[a] - handleSize;
  if (remaining <= 0) return;
  // Example: on a track of 100 with a handle of 20, a pointer 50 along with no grab offset gives
  // 40, and 40 / 80 is 0.5.
  const float corner = local[a] - dragOffset_[a] - r.position()[a] - handleSize / 2;
  const float f = Mathf::Clamp01(corner / remaining);
  SetValue(reversed() ? 1 - f : f);
}
void Scrollbar::OnMove(AxisEventData& e) {
  if (!IsActiveAndInteractable()) return Selectable::OnMove(e);
  const float step = numberOfSteps > 1 ? 1.0f / (numberOfSteps - 1) : 0.1f;
  const float sign = StepSign(e.moveDir, axis(), reversed());
  // Moves that do not step the value go on to change the selection instead.
  if (sign == 0) return Selectable::OnMove(e);
  SetValue(value_ + sign * step);
  e.Use();
}

}  // namespace corvend::engine
