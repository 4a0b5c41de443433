/*
 * Declares a scrollbar whose value and handle size are both fractions from 0 to 1. A scroll view
 * can drive it silently through SetValueWithoutNotify, while SetValue also tells listeners.
 */
#pragma once

#include <cstdint>

#include "platform/engine/ui/selectable.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

class Scrollbar final : public Selectable, public IBeginDragHandler, public IDragHandler,
                        public IInitializePotentialDragHandler {
  CORVEND_OBJECT(Scrollbar)

 public:
  enum class Direction : std::int32_t { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };
  Ref<UIEvent<float>> onValueChanged = object::MakeRef<UIEvent<float>>();
  Linked<RectTransform> handleRect;
  Direction direction = Direction::LeftToRight;
  int numberOfSteps = 0;  // 0 or 1: continuous

  float value() const;
  void SetValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float size() const { return size_; }
  void SetSize(float s);

  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  // Lets the handle follow the pointer from the first small movement.
  void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }
  void OnMove(AxisEventData& e) override;

 private:
  void Set(float v, bool notify);
  void UpdateVisuals();
  int axis() const { return direction == Direction::LeftToRight || direction == Direction::RightToLeft ? 0 : 1; }
  bool reversed() const { return direction == Direction::RightToLeft || direction == Direction::TopToBottom; }
  // value_ keeps the clamped value before stepping, which value() applies on reading; size_ is the
  // share of the track the handle covers.
  float value_ = 0, size_ = 0.2f;
  // Pointer offset from the handle's center when the drag began, or zero if it began outside a
  // usable handle.
  Vector2 dragOffset_;
};

}  // namespace corvend::engine
