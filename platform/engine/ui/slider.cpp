/*
 * Holds a value between a minimum and a maximum and shows it through a fill and a handle. Pointer
 * positions become a fraction of the track, then a value, and Set clamps that, redraws and
 * notifies if it differs from the stored one.
 */
#include "platform/engine/ui/slider.h"

#include <cmath>

#include "platform/engine/ui/detail/control_track.h"

namespace corvend::engine {

using detail::SetSpan;
using detail::StepSign;
using detail::TrackFraction;
using detail::TrackRect;

float Slider::Clamp(float v) const {
  v = Mathf::Clamp(v, min_, max_);
  return whole_ ? std::round(v) : v;
}
void Slider::SetMinValue(float v) { min_ = v; Set(value_, true); }
// Sending the value through Set again fits it to the new limit: 8 becomes 5 when the maximum drops
// to 5, and listeners hear of it.
void Slider::SetMaxValue(float v) { max_ = v; Set(value_, true); }
void Slider::SetWholeNumbers(bool v) { whole_ = v; Set(value_, true); }
// An empty range has no meaningful fraction, so it reads as zero.
float Slider::normalizedValue() const { return min_ == max_ ? 0.0f : Mathf::InverseLerp(min_, max_, value_); }
void Slider::SetNormalizedValue(float v) { SetValue(Mathf::Lerp(min_, max_, v)); }

void Slider::Set(float v, bool notify) {
  const float nv = Clamp(v);
  if (nv == value_) return;
  value_ = nv;
  UpdateVisuals();
  if (notify) onValueChanged->Invoke(value_);
}

void Slider::UpdateVisuals() {
  const int a = axis();
  float n = normalizedValue();
  // Reversed, the fill grows from the far end: 0.25 covers 0.75 to 1.
  if (fillRect) reversed() ? SetSpan(fillRect, a, 1 - n, 1) : SetSpan(fillRect, a, 0, n);
  if (handleRect) {
    if (reversed()) n = 1 - n;
    // Equal ends place the handle at a point, unlike a scrollbar's handle, which covers a span.
    SetSpan(handleRect, a, n, n);
  }
}

void Slider::UpdateDrag(const PointerEventData& e) {
  float f;
  if (!TrackFraction(TrackRect(*this, handleRect, fillRect), e, axis(), f)) return;
  SetNormalizedValue(reversed() ? 1 - f : f);
}

void Slider::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerButton::Left || !IsActiveAndInteractable()) return;
  Selectable::OnPointerDown(e);
  // Pressing the track moves the value at once, without waiting for a drag.
  UpdateDrag(e);
}
void Slider::OnDrag(PointerEventData& e) {
  if (e.button == PointerButton::Left && IsActiveAndInteractable()) UpdateDrag(e);
}
void Slider::OnMove(AxisEventData& e) {
  if (!IsActiveAndInteractable()) return Selectable::OnMove(e);
  // A tenth of the range, so 0 to 20 moves by 2; whole numbers move by 1, since smaller steps
  // could round back.
  const float step = whole_ ? 1.0f : (max_ - min_) * 0.1f;
  const float sign = StepSign(e.moveDir, axis(), reversed());
  if (sign == 0) return Selectable::OnMove(e);
  SetValue(value_ + sign * step);
  e.Use();
}

}  // namespace corvend::engine
