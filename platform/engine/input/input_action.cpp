/*
 * Turns changes of input controls into action phases and callbacks. Enabling an action looks up
 * its binding paths and puts it on a process-wide list; each reported control change is offered to
 * the actions on that list, and OnControlChanged moves a bound action through its phases, raising
 * events through Fire. Callbacks run in the middle of these steps and may disable the action, so
 * OnControlChanged checks the list again before it writes a later phase.
 */
#include "platform/engine/input/input_action.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

std::vector<InputAction*>& Enabled() {
  static std::vector<InputAction*> v;
  return v;
}

bool IsEnabled(InputAction* a) { return std::find(Enabled().begin(), Enabled().end(), a) != Enabled().end(); }

}  // namespace

struct ActionAccess {
  static void Changed(InputAction* a, InputControl* c) { a->OnControlChanged(c); }
  static void Resolve(InputAction* a) { a->Resolve(); }
};

namespace detail {
void ActionsOnControlChanged(InputControl* c) {
  // A callback may enable, disable or destroy actions: walk a snapshot, recheck each.
  std::vector<InputAction*> snapshot = Enabled();
  for (InputAction* a : snapshot)
    if (IsEnabled(a)) ActionAccess::Changed(a, c);
}
void RebindActions() {
  for (InputAction* a : std::vector<InputAction*>(Enabled())) ActionAccess::Resolve(a);
}
void ResetActions() {
  for (InputAction* a : std::vector<InputAction*>(Enabled())) a->Disable();
}
}  // namespace detail

InputAction::InputAction(std::string name, InputActionType type, std::string binding)
    : name_(std::move(name)), type_(type) {
  if (!binding.empty()) AddBinding(std::move(binding));
}

InputAction::~InputAction() { std::erase(Enabled(), this); }

void InputAction::AddBinding(std::string path) {
  bindings_.push_back(std::move(path));
  if (enabled()) Resolve();
}

// A path that finds no control adds nothing. The phase is left alone even when active_ is dropped,
// so an action can be in progress with no active control; the ReadValue methods then give zero.
void InputAction::Resolve() {
  controls_.clear();
  held_.clear();
  for (const auto& b : bindings_)
    if (InputControl* c = InputSystem::FindControl(b)) {
      controls_.push_back(c);
      held_.emplace_back(c);
    }
  if (active_ && std::find(controls_.begin(), controls_.end(), active_) == controls_.end()) active_ = nullptr;
}

bool InputAction::AnyActuated() const {
  for (auto* c : controls_) {
    if (type_ == InputActionType::Button ? c->isPressed() : c->IsActuated()) return true;
  }
  return false;
}

void InputAction::Fire(InputActionPhase phase, InputControl* c) {
  phase_ = phase;
  InputActionCallbackContext ctx{this, c, phase, Time::realtimeSinceStartupAsDouble()};
  if (phase == InputActionPhase::Started) started.Raise(ctx);
  else if (phase == InputActionPhase::Performed) performed.Raise(ctx);
  else if (phase == InputActionPhase::Canceled) canceled.Raise(ctx);
  if (map_) map_->actionTriggered.Raise(ctx);
}

void InputAction::OnControlChanged(InputControl* c) {
  if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) return;
  const bool actuated = AnyActuated();
  switch (type_) {
    case InputActionType::PassThrough:
      active_ = c;
      Fire(InputActionPhase::Performed, c);
      // A callback that disabled the action has left it Disabled; writing Waiting then would make
      // enabled() true for an action missing from the list.
      if (IsEnabled(this)) phase_ = InputActionPhase::Waiting;
      return;
    case InputActionType::Button:
    case InputActionType::Value: {
      // For a Button with one control, 0 to 1 gives Started and Performed, 1 to 0.7 nothing, 0.7
      // to 0.4 Canceled.
      const bool controlActuated = type_ == InputActionType::Button ? c->isPressed() : c->IsActuated();
      if (!inProgress()) {
        if (!controlActuated) return;
        active_ = c;
        pressUpdate_ = InputSystem::updateCount();
        Fire(InputActionPhase::Started, c);
        if (IsEnabled(this) && phase_ == InputActionPhase::Started) Fire(InputActionPhase::Performed, c);
        return;
      }
      if (!actuated) {
        active_ = c;
        releaseUpdate_ = InputSystem::updateCount();
        Fire(InputActionPhase::Canceled, c);
        if (IsEnabled(this) && phase_ == InputActionPhase::Canceled) phase_ = InputActionPhase::Waiting;
        return;
      }
      // Still actuated: values report each change; buttons only their crossings.
      if (type_ == InputActionType::Value && (controlActuated || c == active_)) {
        // The active control came to rest while another is still actuated: the last such control
        // in binding order takes over. With A now at 0 and B at 0.5, Performed reports B.
        if (!controlActuated) {
          for (auto* other : controls_)
            if (other->IsActuated()) c = other;
        }
        active_ = c;
        Fire(InputActionPhase::Performed, c);
      }
      return;
    }
  }
}

void InputAction::Enable() {
  if (enabled()) return;
  Resolve();
  phase_ = InputActionPhase::Waiting;
  Enabled().push_back(this);
  // The first actuated control starts the action. The loop must stop there, as a callback may have
  // rebuilt controls_ through AddBinding. A Button already held waits for its next press.
  if (type_ == InputActionType::Value)
    for (auto* c : controls_)
      if (c->IsActuated()) {
        OnControlChanged(c);
        break;
      }
}

void InputAction::Disable() {
  if (!enabled()) return;
  // Off the list first, so no control change reaches the action during the Canceled callback. The
  // phase becomes Disabled last, so an Enable from that callback returns at once. releaseUpdate_
  // stays as it was.
  std::erase(Enabled(), this);
  if (inProgress()) Fire(InputActionPhase::Canceled, active_);
  phase_ = InputActionPhase::Disabled;
}

bool InputAction::IsPressed() const { return inProgress() && AnyActuated(); }
// Zero means never pressed; without the test a new action would match an update count of zero.
bool InputAction::WasPressedThisFrame() const { return pressUpdate_ != 0 && pressUpdate_ == InputSystem::updateCount(); }
bool InputAction::WasReleasedThisFrame() const {
  return releaseUpdate_ != 0 && releaseUpdate_ == InputSystem::updateCount();
}
float InputAction::ReadValueFloat() const { return inProgress() && active_ ? active_->ReadValue() : 0.0f; }
Vector2 InputAction::ReadValueVector2() const { return inProgress() && active_ ? active_->ReadVector2() : Vector2::zero; }

InputActionMap::InputActionMap(std::string name) : name_(std::move(name)) {}

InputActionMap::~InputActionMap() {
  // An action referenced elsewhere can outlive its map, and Fire follows map_ whenever it is not
  // null.
  for (auto& a : actions_) a->map_ = nullptr;
}

InputAction* InputActionMap::AddAction(std::string name, InputActionType type, std::string binding) {
  if (FindAction(name)) throw std::invalid_argument("action map '" + name_ + "' already has an action '" + name + "'");
  auto a = MakeRef<InputAction>(std::move(name), type, std::move(binding));
  // Set before Enable, which can fire at once for a Value action; the map's actionTriggered would
  // otherwise miss it.
  a->map_ = this;
  actions_.push_back(a);
  if (enabled_) a->Enable();
  return a.get();
}

InputAction* InputActionMap::FindAction(std::string_view name) const {
  for (const auto& a : actions_)
    if (a->name() == name) return a.get();
  return nullptr;
}

std::vector<InputAction*> InputActionMap::actions() const {
  std::vector<InputAction*> out;
  for (const auto& a : actions_) out.push_back(a.get());
  return out;
}

void InputActionMap::Enable() {
  // Set first, so an action added by a callback during the loop is enabled by AddAction. The loop
  // walks a copy because such an addition may reallocate actions_.
  enabled_ = true;
  for (auto& a : std::vector<Ref<InputAction>>(actions_)) a->Enable();
}

void InputActionMap::Disable() {
  enabled_ = false;
  for (auto& a : std::vector<Ref<InputAction>>(actions_)) a->Disable();
}

}  // namespace corvend::engine
