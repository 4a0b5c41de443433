/*
 * Declares a selectable that answers pointer clicks and submit events by invoking onClick, an
 * event object created with each button.
 */
#pragma once

#include "platform/engine/ui/selectable.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

class Button final : public Selectable, public IPointerClickHandler, public ISubmitHandler {
  CORVEND_OBJECT(Button)

 public:
  Ref<UIEvent<>> onClick = object::MakeRef<UIEvent<>>();
  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;
};

}  // namespace corvend::engine
