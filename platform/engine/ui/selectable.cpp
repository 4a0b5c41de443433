/*
 * Keeps a list of the enabled controls and moves the event system's selection among them. Pointer
 * and selection callbacks only set flags, which currentSelectionState ranks into a single state
 * when asked. An arrow move picks a target, either a fixed one or the best-scoring control in that
 * direction, and then calls Select on it.
 */
#include "platform/engine/ui/selectable.h"

#include <limits>
#include <vector>

#include "platform/engine/transform.h"

namespace corvend::engine {

namespace {

std::vector<Selectable*>& Selectables() {
  // Built on first use, so it does not depend on the order in which globals are initialized.
  static std::vector<Selectable*> v;
  return v;
}

}  // namespace

const std::vector<Selectable*>& Selectable::allSelectables() { return Selectables(); }
void Selectable::OnEnable() { Selectables().push_back(this); }
void Selectable::OnDisable() {
  // The list holds plain pointers, so a control has to leave it here or searches would still visit
  // it.
  std::erase(Selectables(), this);
  // Clears the flags so that enabling again does not start out pressed or highlighted.
  isPointerDown_ = isPointerInside_ = hasSelection_ = false;
}

void Selectable::SetInteractable(bool v) {
  if (interactable_ == v) return;
  interactable_ = v;
  EventSystem* es = EventSystem::current();
  // Gives up the selection only if this object holds it; another control's selection is left
  // alone.
  if (!v && es && es->currentSelectedGameObject() == sceneObject()) es->SetSelectedGameObject(nullptr);
}

bool Selectable::IsInteractable() const { return interactable_ && CanvasGroupState::Of(sceneObject()).interactable; }

Selectable::SelectionState Selectable::currentSelectionState() const {
  // The order is the priority: a disabled control reports Disabled even while pressed, and a
  // pressed one hides that it is selected.
  if (!IsInteractable()) return SelectionState::Disabled;
  if (isPointerDown_) return SelectionState::Pressed;
  if (hasSelection_) return SelectionState::Selected;
  if (isPointerInside_) return SelectionState::Highlighted;
  return SelectionState::Normal;
}

void Selectable::Select() {
  EventSystem* es = EventSystem::current();
  // Does not start a selection change from inside one that is still running.
  if (!es || es->alreadySelecting()) return;
  es->SetSelectedGameObject(sceneObject());
}

void Selectable::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  if (IsInteractable() && navigation != NavigationMode::None && e.eventSystem())
    e.eventSystem()->SetSelectedGameObject(sceneObject(), e);
  // Set even when the control cannot be selected; currentSelectionState tests for Disabled first.
  isPointerDown_ = true;
}
void Selectable::OnPointerUp(PointerEventData& e) {
  if (e.button == PointerButton::Left) isPointerDown_ = false;
}
void Selectable::OnPointerEnter(PointerEventData&) { isPointerInside_ = true; }
void Selectable::OnPointerExit(PointerEventData&) { isPointerInside_ = false; }
void Selectable::OnSelect(BaseEventData&) { hasSelection_ = true; }
void Selectable::OnDeselect(BaseEventData&) { hasSelection_ = false; }

Selectable* Selectable::FindSelectable(Vector3 dir) const {
  dir = dir.normalized();
  const Vector3 here = transform()->position();
  Selectable* best = nullptr;
  float bestScore = -std::numeric_limits<float>::infinity();
  for (Selectable* s : Selectables()) {
    if (s == this || !s->IsActiveAndInteractable() || s->navigation == NavigationMode::None) continue;
    const Vector3 v = s->transform()->position() - here;
    const float dot = Vector3::Dot(dir, v);
    // Drops targets behind or exactly sideways, and also those at the same position, which would
    // give a zero length to divide by below.
    if (dot <= 0) continue;
    // Prefer close targets straight ahead: dot / |v|^2.
    const float score = dot / v.sqrMagnitude();
    // A target 10 straight ahead scores 10 / 100 = 0.1, and one 5 ahead and 5 aside scores 5 / 50
    // = 0.1. On such a tie the control earlier in the list wins.
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  return best;
}

Selectable* Selectable::FindOnAxis(Selectable* explicitTarget, NavigationMode axisMode, Vector3 direction) const {
  // The explicit target is returned as it is, possibly null or not interactable; OnMove checks it
  // before selecting.
  if (navigation == NavigationMode::Explicit) return explicitTarget;
  if (navigation == axisMode || navigation == NavigationMode::Automatic)
    return FindSelectable(transform()->rotation() * direction);
  return nullptr;
}
Selectable* Selectable::FindSelectableOnLeft() const {
  return FindOnAxis(selectOnLeft, NavigationMode::Horizontal, Vector3::left);
}
Selectable* Selectable::FindSelectableOnRight() const {
  return FindOnAxis(selectOnRight, NavigationMode::Horizontal, Vector3::right);
}
Selectable* Selectable::FindSelectableOnUp() const { return FindOnAxis(selectOnUp, NavigationMode::Vertical, Vector3::up); }
Selectable* Selectable::FindSelectableOnDown() const {
  return FindOnAxis(selectOnDown, NavigationMode::Vertical, Vector3::down);
}

void Selectable::OnMove(AxisEventData& e) {
  Selectable* next = nullptr;
  switch (e.moveDir) {
    case MoveDirection::Left: next = FindSelectableOnLeft(); break;
    case MoveDirection::Right: next = FindSelectableOnRight(); break;
    case MoveDirection::Up: next = FindSelectableOnUp(); break;
    case MoveDirection::Down: next = FindSelectableOnDown(); break;
    case MoveDirection::None: break;
  }
  // The event is used only when there is somewhere to go.
  if (next && next->IsActiveAndInteractable()) {
    e.Use();
    next->Select();
  }
}

}  // namespace corvend::engine
