/*
 * Switches toggles on and off and keeps a group down to one lit toggle. Clicks, submits and the
 * setters lead to Toggle::Set, which updates the state and graphic, lets an enabled group turn the
 * others off, and then raises the toggle's own event.
 */
#include "platform/engine/ui/toggle.h"

#include <algorithm>
#include <vector>

namespace corvend::engine {

Toggle::~Toggle() {
  if (group_) group_->UnregisterToggle(this);
}

void Toggle::SetGroup(ToggleGroup* g) {
  if (group_) group_->UnregisterToggle(this);
  group_ = g;
  if (g) {
    g->RegisterToggle(this);
    // A toggle that is already on when it joins wins: the members that were on go off.
    if (isOn_) g->NotifyToggleOn(this);
  }
}

void Toggle::Set(bool on, bool notify) {
  if (on == isOn_) return;
  // A group that forbids switching off keeps its last toggle on.
  if (!on && group_ && !group_->allowSwitchOff && group_->AnyTogglesOn() && group_->ActiveToggles().size() == 1 &&
      isOn_ && group_->isActiveAndEnabled())
    return;
  isOn_ = on;
  if (graphic) graphic->color.a = on ? 1.0f : 0.0f;
  // The group runs before this toggle's listeners, so they find the other toggles already off.
  if (on && group_ && group_->isActiveAndEnabled()) group_->NotifyToggleOn(this, notify);
  if (notify) onValueChanged->Invoke(isOn_);
}

void Toggle::OnPointerClick(PointerEventData& e) {
  if (e.button == PointerButton::Left && IsActiveAndInteractable()) SetIsOn(!isOn_);
}
void Toggle::OnSubmit(BaseEventData&) {
  if (IsActiveAndInteractable()) SetIsOn(!isOn_);
}

ToggleGroup::~ToggleGroup() {
  // Toggles that outlive the group must not call into it from their destructor or Set.
  for (Toggle* t : toggles_) t->group_ = nullptr;
}
void ToggleGroup::RegisterToggle(Toggle* t) {
  if (std::find(toggles_.begin(), toggles_.end(), t) == toggles_.end()) toggles_.push_back(t);
}
void ToggleGroup::UnregisterToggle(Toggle* t) { std::erase(toggles_, t); }
void ToggleGroup::NotifyToggleOn(Toggle* on, bool sendCallback) {
  // Iterates over a copy, because a listener may change the group's membership.
  for (Toggle* t : std::vector<Toggle*>(toggles_)) {
    if (t == on || !t->isOn_) continue;
    t->isOn_ = false;
    if (t->graphic) t->graphic->color.a = 0.0f;
    if (sendCallback) t->onValueChanged->Invoke(false);
  }
}
bool ToggleGroup::AnyTogglesOn() const {
  return std::any_of(toggles_.begin(), toggles_.end(), [](Toggle* t) { return t->isOn(); });
}
std::vector<Toggle*> ToggleGroup::ActiveToggles() const {
  std::vector<Toggle*> out;
  for (Toggle* t : toggles_)
    if (t->isOn()) out.push_back(t);
  return out;
}
Toggle* ToggleGroup::GetFirstActiveToggle() const {
  for (Toggle* t : toggles_)
    if (t->isOn()) return t;
  return nullptr;
}
void ToggleGroup::SetAllTogglesOff(bool sendCallback) {
  const bool old = allowSwitchOff;
  // Lifted for the loop, as Set would otherwise refuse to turn off the last lit toggle.
  allowSwitchOff = true;
  for (Toggle* t : std::vector<Toggle*>(toggles_)) sendCallback ? t->SetIsOn(false) : t->SetIsOnWithoutNotify(false);
  allowSwitchOff = old;
}
void ToggleGroup::EnsureValidState() {
  if (!allowSwitchOff && !AnyTogglesOn() && !toggles_.empty()) toggles_.front()->SetIsOn(true);
  auto on = ActiveToggles();
  // Starts at 1 to keep the earliest registered lit toggle.
  for (size_t i = 1; i < on.size(); ++i) on[i]->SetIsOn(false);
}

}  // namespace corvend::engine
