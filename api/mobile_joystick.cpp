/*
 * Turns pointer drags on a background rectangle into a stick vector, a knob position and OnChanged
 * events. Begin and move events go through HandleDrag, which scales the pointer's offset, applies
 * the dead zone, places the knob and raises the event. Release reports zero through EndDrag and
 * leaves the knob to a coroutine. Start must have run first, since it looks up the components that
 * the rest relies on.
 */
#include "api/mobile_joystick.h"

#include <algorithm>

#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::api {

using engine::Vector2;

// The dead zone is tested first, so with a dead zone of 1.5 a length of 1.2 still gives zero. A
// NaN length fails all three comparisons and ends as zero.
engine::Vector2 MobileJoystick::ApplyDeadZoneToInput(Vector2 input, float deadZone) {
  const float m = input.magnitude();
  if (m <= deadZone) return Vector2::zero;
  if (m <= 1.0f) return input;
  return m > kMinInputLength ? input / m : Vector2::zero;
}

void MobileJoystick::Start() {
  _background = GetComponent<engine::RectTransform>();
  _canvasGroup = GetComponent<engine::CanvasGroup>();
  _canvas = sceneObject()->GetComponentInParent<engine::Canvas>();
  // Comes after the lookups because it writes to the canvas group; it also overrides a visibility
  // set before Start.
  SetJoystickVisible(false);
}

void MobileJoystick::SetJoystickVisible(bool visible) {
  _visible = visible;
  if (_canvasGroup) {
    _canvasGroup->alpha = visible ? 1.0f : 0.0f;
    _canvasGroup->interactable = visible;
    _canvasGroup->blocksRaycasts = visible;
  }
  // A hidden stick no longer takes raycasts, so the drag is ended here and listeners are not left
  // with the last vector.
  if (!visible && _dragging) EndDrag();
}

// State is cleared before the event, so a listener that reads input() or dragging() already sees
// the stick at rest.
void MobileJoystick::EndDrag() {
  _dragging = false;
  _input = Vector2::zero;
  OnChanged.Raise(Vector2::zero, MobileJoystickPhase::Ended);
}

Vector2 MobileJoystick::HalfSize() const {
  if (!_background) return Vector2::zero;
  const engine::Rect r = _background->rect();
  return Vector2(r.width * 0.5f, r.height * 0.5f);
}

// Takes a stick vector, not pixels: (0, 1) with a half height of 100 and a handleRange of 0.5 puts
// the knob at (0, 50).
void MobileJoystick::PlaceKnob(Vector2 position) {
  const Vector2 half = HalfSize();
  if (engine::RectTransform* knob = handle.get())
    knob->SetAnchoredPosition(Vector2(half.x * position.x * handleRange, half.y * position.y * handleRange));
}

void MobileJoystick::HandleDrag(Vector2 dragPosition, MobileJoystickPhase phase) {
  if (!_background) return;
  const Vector2 centre = engine::RectTransformUtility::WorldToScreenPoint(nullptr, _background->position());
  const Vector2 half = HalfSize();
  // The half size is in canvas units and the pointer in screen pixels, so the scale factor joins
  // them: 100 pixels from the centre, with half size 100 and scale 2, reads as 100 / 200 = 0.5.
  const float s = _canvas ? _canvas->scaleFactor() : 1.0f;
  // A background of no size would divide by zero: it reads as a stick at rest.
  const Vector2 raw = half.x > 0 && half.y > 0 && s > 0
                          ? Vector2((dragPosition.x - centre.x) / (half.x * s), (dragPosition.y - centre.y) / (half.y * s))
                          : Vector2::zero;
  _input = ApplyDeadZoneToInput(raw, deadZone);
  PlaceKnob(_input);
  OnChanged.Raise(_input, phase);
}

void MobileJoystick::OnBeginDrag(engine::PointerEventData& e) {
  _dragging = true;
  // Makes a running glide stop at its next id check, so it does not pull the knob away from the
  // finger.
  ++_tweenId;
  HandleDrag(e.position, MobileJoystickPhase::Began);
}

void MobileJoystick::OnDrag(engine::PointerEventData& e) {
  if (_dragging) HandleDrag(e.position, MobileJoystickPhase::Moved);
}

void MobileJoystick::OnEndDrag(engine::PointerEventData&) {
  // Must come before EndDrag, which zeroes _input; the glide would otherwise start at the centre.
  StartRoutine(TweenBackToCenter(_input));
  EndDrag();
}

engine::Routine MobileJoystick::TweenBackToCenter(Vector2 startPosition) {
  const std::int32_t id = ++_tweenId;
  Vector2 position = startPosition;
  for (;;) {
    // Checked again after each frame's wait, before the knob is touched: a newer drag or glide has
    // changed the id and now owns the knob.
    if (id != _tweenId) co_return;
    // The share of the remaining distance covered this frame: 0.02 s at a sensitivity of 0.1 gives
    // 0.002. The upper clamp keeps a long frame from overshooting the centre.
    const float t = std::clamp(engine::Time::deltaTime() * tweenSensitivity, 0.0f, 1.0f);
    position = position + (Vector2::zero - position) * t;
    // The approach is asymptotic, so a near miss is snapped to exact zero; hiding the stick
    // mid-glide snaps it too.
    if (position.sqrMagnitude() < JoystickHandleCenterEpsilon || !_visible) {
      PlaceKnob(Vector2::zero);
      co_return;
    }
    PlaceKnob(position);
    co_await engine::NextFrame{};
  }
}

namespace {
engine::RectTransform* HandleOf(const MobileJoystick& j) { return j.handle.get(); }
void SetHandleOf(MobileJoystick& j, engine::RectTransform* knob) { j.handle = knob; }
}  // namespace

// Assigning JoystickVisible runs SetJoystickVisible, so hiding through the property also ends a
// drag. input() and dragging() are not registered here.
void RegisterMobileJoystick(object::Module& m) {
  using object::Arg;
  object::Register<MobileJoystickPhase>(m, "Corvend", "MobileJoystickPhase")
      .EnumValue("Began", MobileJoystickPhase::Began)
      .EnumValue("Moved", MobileJoystickPhase::Moved)
      .EnumValue("Ended", MobileJoystickPhase::Ended)
      .Attribute(object::LuauAPIAttribute());
  object::Register<MobileJoystick>(m, "Corvend", "MobileJoystick")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&HandleOf, &SetHandleOf>("handle")
      .Field<&MobileJoystick::handleRange>("handleRange")
      .Field<&MobileJoystick::deadZone>("deadZone")
      .Field<&MobileJoystick::tweenSensitivity>("tweenSensitivity")
      .Event<&MobileJoystick::OnChanged>("OnChanged", {"position", "phase"})
      .Property<&MobileJoystick::JoystickVisible, &MobileJoystick::SetJoystickVisible>("JoystickVisible")
      .Method<&MobileJoystick::ApplyDeadZoneToInput>("ApplyDeadZoneToInput", {Arg("input"), Arg("deadZone")})
      .Method<&MobileJoystick::HandleDrag>("HandleDrag", {Arg("dragPosition"), Arg("phase")})
      .Attribute(object::LuauAPIAttribute());
}

}  // namespace corvend::api
