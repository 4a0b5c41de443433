/*
 * Declares the scrolling component, its settings and the state that a drag shares with the
 * per-frame update. Handlers and setters move the content, while LateUpdate owns the motion that
 * goes on after release. Content, viewport and scrollbars are links to objects that this component
 * does not keep alive.
 */
#pragma once

#include <cstdint>

#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/linked.h"
#include "platform/engine/ui/scrollbar.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

class ScrollRect : public Behaviour, public IInitializePotentialDragHandler, public IBeginDragHandler,
                   public IDragHandler, public IEndDragHandler, public IScrollHandler {
  CORVEND_OBJECT(ScrollRect)

 public:
  // Unrestricted applies no edge correction, Elastic allows overshoot and springs back, and
  // Clamped corrects each drag, wheel or inertia move at once.
  enum class MovementType : std::int32_t { Unrestricted = 0, Elastic = 1, Clamped = 2 };
  Linked<RectTransform> content;
  // Optional; when null, the component's own rectangle serves as the view.
  Linked<RectTransform> viewport;
  bool horizontal = true;
  bool vertical = true;
  MovementType movementType = MovementType::Elastic;
  // Smoothing time of the elastic return, so larger values bring the content back more slowly.
  float elasticity = 0.1f;
  bool inertia = true;
  // Share of velocity kept per second; 1 would glide without slowing.
  float decelerationRate = 0.135f;
  float scrollSensitivity = 1.0f;
  Linked<Scrollbar> horizontalScrollbar;
  Linked<Scrollbar> verticalScrollbar;
  Ref<UIEvent<Vector2>> onValueChanged = object::MakeRef<UIEvent<Vector2>>();

  Vector2 velocity() const { return velocity_; }
  void SetVelocity(Vector2 v) { velocity_ = v; }
  Vector2 normalizedPosition() const { return {horizontalNormalizedPosition(), verticalNormalizedPosition()}; }
  void SetNormalizedPosition(Vector2 p);
  float horizontalNormalizedPosition() const;
  void SetHorizontalNormalizedPosition(float v) { SetNormalizedPositionOnAxis(v, 0); }
  float verticalNormalizedPosition() const;
  void SetVerticalNormalizedPosition(float v) { SetNormalizedPositionOnAxis(v, 1); }
  void StopMovement() { velocity_ = Vector2::zero; }
  bool isDragging() const { return dragging_; }

  void OnInitializePotentialDrag(PointerEventData& e) override;
  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override;
  void OnScroll(PointerEventData& e) override;

 protected:
  void LateUpdate() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  // An axis-aligned box in the view's local space.
  struct Bounds2 {
    Vector2 min, max;
    Vector2 size() const { return max - min; }
  };
  RectTransform* viewRect() const;
  void UpdateBounds() const;
  Vector2 CalculateOffset(Vector2 delta) const;
  void SetContentAnchoredPosition(Vector2 p);
  void SetNormalizedPositionOnAxis(float v, int axis);
  void UpdateScrollbars();
  static float RubberDelta(float overStretching, float viewSize);

  // Mutable because const getters recompute them; valid only until the content or view next moves.
  mutable Bounds2 viewBounds_, contentBounds_;
  Vector2 velocity_;
  // Pointer in view space and content position at the start of the drag, both fixed until the next
  // one.
  Vector2 pointerStartLocal_;
  Vector2 contentStartPosition_;
  Vector2 prevPosition_;
  bool dragging_ = false;
  // True while the scrollbars are being refreshed from the content, so their listeners do not move
  // it back.
  bool updatingScrollbars_ = false;
};

}  // namespace corvend::engine
