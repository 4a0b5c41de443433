/*
 * A control that keeps a float value together with a minimum, a maximum and a whole-number flag,
 * and takes pointer, drag and move input. SetValue and SetValueWithoutNotify both go through the
 * private Set and differ only in the notify flag they pass. The limits and the flag are private,
 * so code outside the class changes them through setters.
 */
#pragma once

#include <cstdint>

#include "platform/engine/ui/selectable.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

enum class SliderDirection : std::int32_t { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };

class Slider final : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
  CORVEND_OBJECT(Slider)

 public:
  Ref<UIEvent<float>> onValueChanged = object::MakeRef<UIEvent<float>>();
  Linked<RectTransform> fillRect;
  Linked<RectTransform> handleRect;
  SliderDirection direction = SliderDirection::LeftToRight;

  float minValue() const { return min_; }
  void SetMinValue(float v);
  float maxValue() const { return max_; }
  void SetMaxValue(float v);
  bool wholeNumbers() const { return whole_; }
  void SetWholeNumbers(bool v);
  float value() const { return value_; }
  void SetValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float normalizedValue() const;
  void SetNormalizedValue(float v);

  void OnPointerDown(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  // Cleared before the drag starts, so that small movements of the handle aren't held back by a
  // drag threshold.
  void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }
  void OnMove(AxisEventData& e) override;

 private:
  void Set(float v, bool notify);
  float Clamp(float v) const;
  void UpdateVisuals();
  void UpdateDrag(const PointerEventData& e);
  // TopToBottom gives axis 1 with reversed() true; RightToLeft gives axis 0 with reversed() true.
  int axis() const { return direction == SliderDirection::LeftToRight || direction == SliderDirection::RightToLeft ? 0 : 1; }
  bool reversed() const { return direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom; }
  float min_ = 0, max_ = 1, value_ = 0;
  bool whole_ = false;
};

}  // namespace corvend::engine
