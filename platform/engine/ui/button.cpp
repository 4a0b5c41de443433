/*
 * Turns left clicks and submit events into onClick calls, but just while the button is active and
 * interactable.
 */
#include "platform/engine/ui/button.h"

namespace corvend::engine {

void Button::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerButton::Left || !IsActiveAndInteractable()) return;
  onClick->Invoke();
}
void Button::OnSubmit(BaseEventData&) {
  if (IsActiveAndInteractable()) onClick->Invoke();
}

}  // namespace corvend::engine
