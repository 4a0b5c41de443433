#pragma once

// Small components the platform's and creators' interfaces put on UI objects: a press-
// and-hold detector, scroll views that redirect or ignore input, a bubbler that passes a
// nested object's drag and scroll events up to the enclosing scroll views, a UI
// raycaster with a settable sort order, a spinner and a fade by camera distance. Scripts
// read their events as signals and may call their public operations. Main thread only.

#include <cstdint>

#include "platform/engine/component.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/linked.h"
#include "platform/engine/vector.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"

namespace corvend::engine {
class Camera;
}

namespace corvend::api {

// Reports a click on the press itself and a long press once the press has lasted
// holdTime; releasing, leaving or dragging first cancels the long press.
class CorvendLongPress final : public engine::Behaviour,
                               public engine::IPointerDownHandler,
                               public engine::IPointerUpHandler,
                               public engine::IPointerExitHandler,
                               public engine::IBeginDragHandler,
                               public engine::IDragHandler {
  CORVEND_OBJECT(CorvendLongPress)

 public:
  static constexpr float kDefaultHoldTime = 0.22f;

  float holdTime = kDefaultHoldTime;
  object::Event<> OnClick;
  object::Event<engine::Vector2> OnLongPress;  // the press position, in screen pixels

  bool pressing() const { return pressing_; }

  void OnPointerDown(engine::PointerEventData& e) override;
  void OnPointerUp(engine::PointerEventData&) override { pressing_ = false; }
  void OnPointerExit(engine::PointerEventData&) override { pressing_ = false; }
  void OnBeginDrag(engine::PointerEventData&) override { pressing_ = false; }
  void OnDrag(engine::PointerEventData&) override { pressing_ = false; }

 protected:
  void Update() override;

 private:
  float pressStartTime_ = 0.0f;
  bool pressing_ = false;
  engine::Vector2 pressPosition_;
};

// A scroll view whose wheel input may be ignored or handed to another scroll view.
class CorvendScrollRect final : public engine::ScrollRect {
  CORVEND_OBJECT(CorvendScrollRect)

 public:
  bool disableScrollWheel = false;
  engine::Linked<engine::ScrollRect> redirectScrollWheelInput;

  void OnScroll(engine::PointerEventData& e) override;
};

// A scroll view whose content cannot be dragged; the wheel and scroll bars still work.
class ScrollRectNoDrag final : public engine::ScrollRect {
  CORVEND_OBJECT(ScrollRectNoDrag)

 public:
  void OnBeginDrag(engine::PointerEventData&) override {}
  void OnDrag(engine::PointerEventData&) override {}
  void OnEndDrag(engine::PointerEventData&) override {}
};

// The engine's scroll view under a type name of its own, for scenes.
class InertiaScrollRect final : public engine::ScrollRect {
  CORVEND_OBJECT(InertiaScrollRect)
};

// Lets rows of a list, which carry event triggers of their own, be dragged and wheeled
// as part of the enclosing scroll view.
class UIScrollRectEventBubbler final : public engine::Behaviour,
                                       public engine::IScrollHandler,
                                       public engine::IBeginDragHandler,
                                       public engine::IDragHandler,
                                       public engine::IEndDragHandler {
  CORVEND_OBJECT(UIScrollRectEventBubbler)

 public:
  bool Bubble = true;
  bool DisableEventTriggerWhileDragging = true;
  bool DisableDragEvents = false;

  // The object's event trigger, looked up on first use.
  engine::EventTrigger* EventTrigger();
  bool dragging() const { return dragging_; }

  void OnScroll(engine::PointerEventData& e) override;
  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  // Ends a drag that switched the trigger off; runs when the component is disabled.
  void HandleDisable();

  // Sends the event to the nearest object above goTransform that handles it.
  template <class H, class D>
  void HandleEventPropagation(engine::Transform* goTransform, D& eventData, void (H::*callbackFunction)(D&)) {
    if (!Bubble || goTransform == nullptr) return;
    engine::Transform* parent = goTransform->parent();
    if (parent == nullptr) return;
    engine::ExecuteEvents::ExecuteHierarchy<H, D>(parent->sceneObject(), eventData, callbackFunction);
  }

 protected:
  void OnDisable() override { HandleDisable(); }

 private:
  void SetTriggerEnabled(bool enabled);

  engine::Linked<engine::EventTrigger> eventTrigger_;
  bool triggerLooked_ = false;
  bool dragging_ = false;
};

// The UI graphic raycaster with a sort order set in the scene.
class WorldRaycaster final : public engine::GraphicRaycaster {
  CORVEND_OBJECT(WorldRaycaster)

 public:
  int32_t SortOrder = 0;
  int sortOrderPriority() const override { return SortOrder; }
};

// Turns its rectangle about its own z axis.
class SpinnerAnimation final : public engine::Behaviour {
  CORVEND_OBJECT(SpinnerAnimation)

 public:
  static constexpr float kDefaultRotateSpeed = -150.0f;  // clockwise, degrees per second
  float rotateSpeed = kDefaultRotateSpeed;

 protected:
  void Start() override;
  void Update() override;

 private:
  engine::Linked<engine::Transform> rectComponent_;
};

// Sets its canvas group's alpha by the distance to the main camera: fadeMinValue at
// fadeMinDistance, fadeMaxValue at fadeMaxDistance, unclamped beyond.
class UIFadeAtDistance final : public engine::Behaviour {
  CORVEND_OBJECT(UIFadeAtDistance)

 public:
  int32_t fadeMinDistance = 50;
  int32_t fadeMaxDistance = 80;
  int32_t fadeMinValue = 1;
  int32_t fadeMaxValue = 0;

  // The alpha at distance d. With equal distances the fade has no width: nearer than
  // that distance is fadeMinValue, at or beyond it fadeMaxValue.
  float AlphaAt(float d) const;

 protected:
  void Start() override;
  void Update() override;

 private:
  engine::Linked<engine::Camera> cam_;
  engine::Linked<engine::CanvasGroup> canvas_;
};

void RegisterUIWidgets(object::Module& m);

}  // namespace corvend::api
