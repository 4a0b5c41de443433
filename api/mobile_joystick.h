/*
 * Declares a component whose drag handlers, visibility setter and glide coroutine share a small
 * private state. _dragging decides whether moves count, _input holds the current vector, and
 * _tweenId says which glide may still move the knob. Visibility and drag state are linked, because
 * hiding the stick ends its drag.
 */
#pragma once
// The on-screen stick for touch screens: dragging on its background moves the knob and
// reports a vector of length at most 1; releasing reports zero at once while the knob
// glides back to the centre over the next frames.

#include <cstdint>

#include "platform/engine/component.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/routine.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/linked.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"

namespace corvend::api {

enum class MobileJoystickPhase : std::int32_t { Began = 0, Moved = 1, Ended = 2 };

class MobileJoystick final : public engine::Behaviour,
                             public engine::IBeginDragHandler,
                             public engine::IDragHandler,
                             public engine::IEndDragHandler {
  CORVEND_OBJECT(MobileJoystick)

 public:
  // Compared with a squared length, so the glide ends within 0.01 of the centre in stick units.
  static constexpr float JoystickHandleCenterEpsilon = 0.0001f;
  static constexpr float kMinInputLength = 0.00001f;

  // May be empty: the knob is then not moved, but OnChanged is still raised.
  engine::Linked<engine::RectTransform> handle;
  // Scales the knob's travel only; the reported vector is the same at any value.
  float handleRange = 1.0f;
  // In stick units, where 1 is the rim; a length equal to it still counts as zero.
  float deadZone = 0.0f;
  // Share of the remaining distance covered per second, before the per-frame clamp; 0 would leave
  // the knob where it was released.
  float tweenSensitivity = 0.1f;
  object::Event<engine::Vector2, MobileJoystickPhase> OnChanged;

  bool JoystickVisible() const { return _visible; }
  void SetJoystickVisible(bool visible);
  engine::Vector2 input() const { return _input; }
  bool dragging() const { return _dragging; }

  static engine::Vector2 ApplyDeadZoneToInput(engine::Vector2 input, float deadZone);
  engine::Routine TweenBackToCenter(engine::Vector2 startPosition);
  void HandleDrag(engine::Vector2 dragPosition, MobileJoystickPhase phase);

  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;

 protected:
  void Start() override;

 private:
  void EndDrag();
  engine::Vector2 HalfSize() const;
  void PlaceKnob(engine::Vector2 position);

  // Null until Start, and HandleDrag does nothing and raises no event while it is.
  engine::RectTransform* _background = nullptr;
  engine::CanvasGroup* _canvasGroup = nullptr;
  // Null when no parent has a canvas; the scale is then taken as 1.
  engine::Canvas* _canvas = nullptr;
  engine::Vector2 _input;
  // Raised by each new drag and each new glide; a glide runs on only while its own copy matches.
  std::int32_t _tweenId = 0;
  bool _visible = false;
  bool _dragging = false;
};

void RegisterMobileJoystick(object::Module& m);

}  // namespace corvend::api
