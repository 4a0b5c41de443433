/*
 * A two-state control and a group that links several of them. The links run both ways as raw
 * pointers and neither side owns the other, so each destructor clears the link held by the other
 * side. Input and the public setters of Toggle meet in Set, while the group writes the private
 * isOn_ directly through friendship.
 */
#pragma once

#include <vector>

#include "platform/engine/ui/selectable.h"
#include "platform/engine/ui/ui_event.h"

namespace corvend::engine {

class ToggleGroup;

class Toggle final : public Selectable, public IPointerClickHandler, public ISubmitHandler {
  CORVEND_OBJECT(Toggle)

 public:
  ~Toggle() override;
  Ref<UIEvent<bool>> onValueChanged = object::MakeRef<UIEvent<bool>>();
  Linked<Graphic> graphic;  // shown while on

  bool isOn() const { return isOn_; }
  void SetIsOn(bool on) { Set(on, true); }
  void SetIsOnWithoutNotify(bool on) { Set(on, false); }
  ToggleGroup* group() const { return group_; }
  void SetGroup(ToggleGroup* g);

  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(BaseEventData& e) override;

 private:
  friend class ToggleGroup;
  void Set(bool on, bool notify);
  // Starts on, so a new toggle that joins a group turns the others off unless it was switched off
  // first.
  bool isOn_ = true;
  ToggleGroup* group_ = nullptr;
};

class ToggleGroup final : public Behaviour {
  CORVEND_OBJECT(ToggleGroup)

 public:
  ~ToggleGroup() override;
  bool allowSwitchOff = false;
  void RegisterToggle(Toggle* t);
  void UnregisterToggle(Toggle* t);
  // Turns the other toggles of the group off; each one that changes notifies its
  // listeners when sendCallback is set.
  void NotifyToggleOn(Toggle* t, bool sendCallback = true);
  bool AnyTogglesOn() const;
  std::vector<Toggle*> ActiveToggles() const;
  Toggle* GetFirstActiveToggle() const;
  void SetAllTogglesOff(bool sendCallback = true);
  void EnsureValidState();

 private:
  std::vector<Toggle*> toggles_;
};

}  // namespace corvend::engine
