#pragma once
// Input actions and action maps.
//
// An action is bound to controls by path ("<Keyboard>/space", "<Mouse>/position") and
// moves through phases as they change:
//   Button       Waiting -> Started, Performed when a bound control crosses the press
//                point; Canceled (then Waiting) when it is released.
//   Value        Started, Performed when a bound control leaves rest; Performed at each
//                further change; Canceled (then Waiting) when every bound control is back
//                at rest. Enabling with a control already actuated starts it at once.
//   PassThrough  Performed at every change of a bound control; never started or canceled.
// Disabling an action in progress cancels it. Callbacks run inside the input update.

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/input/devices.h"

namespace corvend::engine {

class InputAction;
class InputActionMap;

enum class InputActionType : std::int32_t { Value = 0, Button = 1, PassThrough = 2 };
enum class InputActionPhase : std::int32_t { Disabled = 0, Waiting = 1, Started = 2, Performed = 3, Canceled = 4 };

struct InputActionCallbackContext {
  InputAction* action = nullptr;
  InputControl* control = nullptr;
  InputActionPhase phase = InputActionPhase::Waiting;
  double time = 0.0;
  bool started() const { return phase == InputActionPhase::Started; }
  bool performed() const { return phase == InputActionPhase::Performed; }
  bool canceled() const { return phase == InputActionPhase::Canceled; }
  float ReadValueFloat() const { return control ? control->ReadValue() : 0.0f; }
  Vector2 ReadValueVector2() const { return control ? control->ReadVector2() : Vector2::zero; }
};

class InputAction final : public object::Object {
  CORVEND_OBJECT(InputAction)

 public:
  explicit InputAction(std::string name = "", InputActionType type = InputActionType::Value,
                       std::string binding = "");
  ~InputAction() override;

  const std::string& name() const { return name_; }
  InputActionType type() const { return type_; }
  InputActionMap* actionMap() const { return map_; }
  const std::vector<std::string>& bindings() const { return bindings_; }
  void AddBinding(std::string path);
  // The controls the bindings resolve to on the present devices.
  const std::vector<InputControl*>& controls() const { return controls_; }
  // The control that drove the last phase change.
  InputControl* activeControl() const { return active_; }

  bool enabled() const { return phase_ != InputActionPhase::Disabled; }
  void Enable();
  void Disable();
  InputActionPhase phase() const { return phase_; }
  bool inProgress() const { return phase_ == InputActionPhase::Started || phase_ == InputActionPhase::Performed; }
  bool IsPressed() const;
  bool WasPressedThisFrame() const;
  bool WasReleasedThisFrame() const;
  float ReadValueFloat() const;
  Vector2 ReadValueVector2() const;

  Event<const InputActionCallbackContext&> started;
  Event<const InputActionCallbackContext&> performed;
  Event<const InputActionCallbackContext&> canceled;

 private:
  friend class InputActionMap;
  friend struct ActionAccess;
  void Resolve();
  void OnControlChanged(InputControl* c);
  void Fire(InputActionPhase phase, InputControl* c);
  bool AnyActuated() const;

  std::string name_;
  InputActionType type_;
  std::vector<std::string> bindings_;
  std::vector<InputControl*> controls_;
  std::vector<Ref<InputControl>> held_;  // keeps resolved controls alive past a device swap
  InputControl* active_ = nullptr;
  InputActionMap* map_ = nullptr;
  InputActionPhase phase_ = InputActionPhase::Disabled;
  std::uint64_t pressUpdate_ = 0, releaseUpdate_ = 0;
};

class InputActionMap final : public object::Object {
  CORVEND_OBJECT(InputActionMap)

 public:
  explicit InputActionMap(std::string name = "");
  ~InputActionMap() override;

  const std::string& name() const { return name_; }
  // Adds an action (names are unique in a map: an existing name throws
  // std::invalid_argument).
  InputAction* AddAction(std::string name, InputActionType type = InputActionType::Value, std::string binding = "");
  InputAction* FindAction(std::string_view name) const;
  std::vector<InputAction*> actions() const;
  bool enabled() const { return enabled_; }
  void Enable();
  void Disable();

  // Every phase change of every action of the map.
  Event<const InputActionCallbackContext&> actionTriggered;

 private:
  friend class InputAction;
  std::string name_;
  std::vector<Ref<InputAction>> actions_;
  bool enabled_ = false;
};

namespace detail {
void ActionsOnControlChanged(InputControl* c);
void RebindActions();
void ResetActions();
}  // namespace detail

}  // namespace corvend::engine
