#pragma once
// The base of the UI controls that take the selection.
//
// A selectable is interactable when its own flag and every canvas group above it allow
// it. Pointer down selects it (when the event system exists); arrows move the selection
// to the nearest interactable selectable in that direction (automatic navigation).

#include <cstdint>
#include <vector>

#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/linked.h"

namespace corvend::engine {

class Selectable : public Behaviour,
                   public IPointerDownHandler, public IPointerUpHandler, public IPointerEnterHandler,
                   public IPointerExitHandler, public ISelectHandler, public IDeselectHandler, public IMoveHandler {
  CORVEND_OBJECT(Selectable)

 public:
  enum class SelectionState : std::int32_t { Normal = 0, Highlighted = 1, Pressed = 2, Selected = 3, Disabled = 4 };
  enum class NavigationMode : std::int32_t { None = 0, Horizontal = 1, Vertical = 2, Automatic = 3, Explicit = 4 };

  bool interactable() const { return interactable_; }
  void SetInteractable(bool v);
  bool IsInteractable() const;
  SelectionState currentSelectionState() const;
  NavigationMode navigation = NavigationMode::Automatic;
  Linked<Selectable> selectOnLeft;  // explicit navigation targets
  Linked<Selectable> selectOnRight;
  Linked<Selectable> selectOnUp;
  Linked<Selectable> selectOnDown;
  Linked<Graphic> targetGraphic;

  void Select();
  Selectable* FindSelectable(Vector3 worldDirection) const;
  Selectable* FindSelectableOnLeft() const;
  Selectable* FindSelectableOnRight() const;
  Selectable* FindSelectableOnUp() const;
  Selectable* FindSelectableOnDown() const;
  static const std::vector<Selectable*>& allSelectables();

  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;
  void OnPointerEnter(PointerEventData& e) override;
  void OnPointerExit(PointerEventData& e) override;
  void OnSelect(BaseEventData& e) override;
  void OnDeselect(BaseEventData& e) override;
  void OnMove(AxisEventData& e) override;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  bool IsActiveAndInteractable() const { return isActiveAndEnabled() && IsInteractable(); }
  Selectable* FindOnAxis(Selectable* explicitTarget, NavigationMode axisMode, Vector3 direction) const;
  bool hasSelection_ = false;
  bool isPointerInside_ = false;
  bool isPointerDown_ = false;

 private:
  bool interactable_ = true;
};

}  // namespace corvend::engine
