/*
 * Carries out the input handling and per-frame work of the small UI components and publishes them
 * to scripts. The event system calls the pointer, scroll and drag handlers, which act at once or
 * leave state behind for a later call: a press is timed in Update, and a drag started in
 * OnBeginDrag is closed by OnEndDrag or by disabling the component. References to other engine
 * objects are resolved at each use and checked for null. RegisterUIWidgets binds the classes to
 * the names scripts use.
 */
#include "api/ui_widgets.h"

#include "api/ui_api.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::api {

using engine::EngineObject;
using engine::PointerEventData;

void CorvendLongPress::OnPointerDown(PointerEventData& e) {
  // Raised before the press is recorded, so a handler that reads `pressing` on a fresh press still
  // sees false, and one that changes holdTime affects this same press.
  OnClick.Raise();
  pressStartTime_ = engine::Time::time();
  pressing_ = true;
  // Kept because the long press is raised from Update, where no event data is at hand.
  pressPosition_ = e.pressPosition;
}

void CorvendLongPress::Update() {
  // Reaching holdTime exactly counts: with 0.22 s, an elapsed 0.21 s waits and 0.22 s fires.
  if (!pressing_ || engine::Time::time() - pressStartTime_ < holdTime) return;
  // Cleared before raising, so one press gives at most one long press and handlers already see the
  // press as over.
  pressing_ = false;
  OnLongPress.Raise(pressPosition_);
}

void CorvendScrollRect::OnScroll(PointerEventData& e) {
  // A redirect outranks disableScrollWheel, which is consulted only for wheel input that stays on
  // this view.
  if (engine::ScrollRect* target = redirectScrollWheelInput.get()) {
    // Left Shift going down in this very frame keeps the wheel on this view.
    engine::Keyboard* keyboard = engine::Keyboard::current();
    // Without a keyboard the shift test is false and the wheel goes to the target.
    const bool shiftThisFrame = keyboard && (*keyboard)[engine::Key::LeftShift].wasPressedThisFrame();
    if (!shiftThisFrame) {
      target->OnScroll(e);
      return;
    }
  }
  if (!disableScrollWheel) ScrollRect::OnScroll(e);
}

engine::EventTrigger* UIScrollRectEventBubbler::EventTrigger() {
  if (!triggerLooked_) {
    eventTrigger_ = GetComponent<engine::EventTrigger>();
    // Set even when nothing was found, so the search is not repeated and a trigger added
    // afterwards goes unnoticed.
    triggerLooked_ = true;
  }
  return eventTrigger_.get();
}

void UIScrollRectEventBubbler::SetTriggerEnabled(bool enabled) {
  if (!DisableEventTriggerWhileDragging) return;
  if (engine::EventTrigger* trigger = EventTrigger()) trigger->SetEnabled(enabled);
}

void UIScrollRectEventBubbler::OnScroll(PointerEventData& e) {
  // Propagation starts at the parent, so the event does not come back to this component.
  HandleEventPropagation(transform(), e, &engine::IScrollHandler::OnScroll);
}

void UIScrollRectEventBubbler::OnBeginDrag(PointerEventData& e) {
  HandleEventPropagation(transform(), e, &engine::IBeginDragHandler::OnBeginDrag);
  dragging_ = true;
  // From here until the drag ends, the object's own trigger stays out of the way of the scroll
  // view being dragged.
  SetTriggerEnabled(false);
}

void UIScrollRectEventBubbler::OnDrag(PointerEventData& e) {
  if (DisableDragEvents) {
    // Only the movement is swallowed. The begin and end still travel up, so the enclosing view
    // sees a complete drag that goes nowhere.
    e.Use();
    return;
  }
  HandleEventPropagation(transform(), e, &engine::IDragHandler::OnDrag);
}

void UIScrollRectEventBubbler::OnEndDrag(PointerEventData& e) {
  HandleEventPropagation(transform(), e, &engine::IEndDragHandler::OnEndDrag);
  dragging_ = false;
  SetTriggerEnabled(true);
}

void UIScrollRectEventBubbler::HandleDisable() {
  // After a normal end `dragging_` is false and this returns at once, so disabling the component
  // does not switch on a trigger that is off for another reason.
  if (!dragging_ || !DisableEventTriggerWhileDragging || EventTrigger() == nullptr) return;
  dragging_ = false;
  SetTriggerEnabled(true);
}

void SpinnerAnimation::Start() { rectComponent_ = transform(); }

void SpinnerAnimation::Update() {
  // Scaling by the frame time keeps the speed independent of the frame rate: -150 degrees per
  // second is -2.5 degrees in a 1/60 s frame.
  if (engine::Transform* rect = rectComponent_.get())
    rect->Rotate(engine::Vector3(0.0f, 0.0f, rotateSpeed * engine::Time::deltaTime()), engine::Space::Self);
}

float UIFadeAtDistance::AlphaAt(float d) const {
  const float minValue = static_cast<float>(fadeMinValue);
  const float maxValue = static_cast<float>(fadeMaxValue);
  // In floats: the distances come from scene data and may be any int32.
  const float near = static_cast<float>(fadeMinDistance), far = static_cast<float>(fadeMaxDistance);
  // Handled apart because far - near would be zero in the division below.
  if (fadeMaxDistance == fadeMinDistance) return d < near ? minValue : maxValue;
  const float t = (d - near) / (far - near);
  // With 50..80 fading 1 to 0, d = 65 gives t = 0.5 and alpha 0.5, while d = 110 gives t = 2 and
  // alpha -1.
  return t * maxValue + (1.0f - t) * minValue;
}

void UIFadeAtDistance::Start() {
  // The main camera is looked up once here, so one created later is not picked up by this
  // component.
  cam_ = engine::Camera::main();
  if (cam_.get() == nullptr) {
    SetEnabled(false);
    return;
  }
  canvas_ = GetComponent<engine::CanvasGroup>();
}

void UIFadeAtDistance::Update() {
  engine::Camera* cam = cam_.get();
  engine::CanvasGroup* group = canvas_.get();
  // Without a canvas group the component stays enabled but changes nothing.
  if (cam == nullptr || group == nullptr) return;
  group->alpha = AlphaAt(engine::Vector3::Distance(cam->transform()->position(), transform()->position()));
}

namespace {

engine::ScrollRect* RedirectOf(const CorvendScrollRect& s) { return s.redirectScrollWheelInput.get(); }
void SetRedirect(CorvendScrollRect& s, engine::ScrollRect* target) { s.redirectScrollWheelInput = target; }
engine::EventTrigger* TriggerOf(const UIScrollRectEventBubbler& b) {
  // The getter receives a const object, yet the first call stores the lookup result, so reading
  // this property from a script may perform the search.
  return const_cast<UIScrollRectEventBubbler&>(b).EventTrigger();
}

}  // namespace

void RegisterUIWidgets(object::Module& m) {
  using object::Arg;
  using LP = CorvendLongPress;
  // The quoted names are what scripts see, and renaming a C++ member does not change them.
  RegisterScriptComponent<LP>(m, "CorvendLongPress")
      .Field<&LP::holdTime>("holdTime")
      .Property<&LP::pressing>("pressing")
      .Event<&LP::OnClick>("OnClick")
      .Event<&LP::OnLongPress>("OnLongPress", {"position"});

  using CSR = CorvendScrollRect;
  RegisterScriptComponent<CSR, engine::ScrollRect>(m, "CorvendScrollRect")
      .Field<&CSR::disableScrollWheel>("disableScrollWheel")
      .Property<&RedirectOf, &SetRedirect>("redirectScrollWheelInput")
      .Method<&CSR::OnScroll>("OnScroll", {Arg("data")});
  RegisterScriptComponent<ScrollRectNoDrag, engine::ScrollRect>(m, "ScrollRectNoDrag");
  RegisterScriptComponent<InertiaScrollRect, engine::ScrollRect>(m, "InertiaScrollRect");

  using BB = UIScrollRectEventBubbler;
  // HandleDisable is published as "OnDisable" because the real OnDisable is protected and cannot
  // be named from here.
  RegisterScriptComponent<BB>(m, "UIScrollRectEventBubbler")
      .Field<&BB::Bubble>("Bubble")
      .Field<&BB::DisableEventTriggerWhileDragging>("DisableEventTriggerWhileDragging")
      .Field<&BB::DisableDragEvents>("DisableDragEvents")
      .Property<&TriggerOf>("EventTrigger")
      .Property<&BB::dragging>("dragging")
      .Method<&BB::OnScroll>("OnScroll", {Arg("eventData")})
      .Method<&BB::OnBeginDrag>("OnBeginDrag", {Arg("eventData")})
      .Method<&BB::OnDrag>("OnDrag", {Arg("eventData")})
      .Method<&BB::OnEndDrag>("OnEndDrag", {Arg("eventData")})
      .Method<&BB::HandleDisable>("OnDisable");

  RegisterScriptComponent<WorldRaycaster, engine::GraphicRaycaster>(m, "WorldRaycaster")
      .Field<&WorldRaycaster::SortOrder>("SortOrder");
  RegisterScriptComponent<SpinnerAnimation>(m, "SpinnerAnimation")
      .Field<&SpinnerAnimation::rotateSpeed>("rotateSpeed");
  using F = UIFadeAtDistance;
  RegisterScriptComponent<F>(m, "UIFadeAtDistance")
      .Field<&F::fadeMinDistance>("fadeMinDistance")
      .Field<&F::fadeMaxDistance>("fadeMaxDistance")
      .Field<&F::fadeMinValue>("fadeMinValue")
      .Field<&F::fadeMaxValue>("fadeMaxValue");
}

}  // namespace corvend::api
