#pragma once
// Virtual input devices: keyboard, mouse and touch screen, their controls, the cursor,
// and the injection API that feeds them.
//
// Devices are fed by events (InputInjection: from tests, the headless player, or a later
// windowed front end). Events queue up and take effect at the next input update, which
// runs at the start of each frame (InputSystem::Install puts it in the player loop), so
// "pressed this frame" means "pressed by an event applied in this frame's update". A key
// pressed and released before one update reads as pressed and released in that frame.
//
// Main thread only; the queue itself may be fed from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/geometry.h"
#include "platform/engine/input/key.h"
#include "platform/engine/vector.h"
#include "platform/engine/engine_object.h"

namespace corvend::engine {

class InputDevice;

// One control of a device. Every control holds a 2D value; buttons and axes use x.
class InputControl : public object::Object {
  CORVEND_OBJECT(InputControl)

 public:
  enum class Kind { Button, Key, Axis, Vector2, Delta };
  static constexpr float kPressPoint = 0.5f;

  InputControl(InputDevice* device, std::string name, Kind kind);

  const std::string& name() const { return name_; }
  // "/Keyboard/space", "/Mouse/leftButton".
  std::string path() const;
  InputDevice* device() const { return device_; }
  Kind kind() const { return kind_; }
  bool isButton() const { return kind_ == Kind::Button || kind_ == Kind::Key; }

  float ReadValue() const { return value_.x; }
  Vector2 ReadVector2() const { return value_; }
  // A control at rest reads its default (zero).
  bool IsActuated() const { return value_.sqrMagnitude() > 0.0f; }

  // Buttons: held now; went down / up during the current input update.
  bool isPressed() const { return value_.x >= kPressPoint; }
  bool wasPressedThisFrame() const;
  bool wasReleasedThisFrame() const;

 private:
  friend class InputSystem;
  InputDevice* device_;
  std::string name_;
  Kind kind_;
  Vector2 value_;
  std::uint64_t pressUpdate_ = 0;
  std::uint64_t releaseUpdate_ = 0;
};

class KeyControl final : public InputControl {
  CORVEND_OBJECT(KeyControl)

 public:
  KeyControl(InputDevice* device, Key key);
  Key keyCode() const { return key_; }

 private:
  Key key_;
};

class InputDevice : public object::Object {
  CORVEND_OBJECT(InputDevice)

 public:
  const std::string& name() const { return name_; }
  const std::vector<InputControl*>& allControls() const { return controls_; }
  // A control by name ("space", "leftButton", "position", "primaryTouch/position").
  InputControl* TryGetChildControl(std::string_view name) const;

 protected:
  explicit InputDevice(std::string name) : name_(std::move(name)) {}
  std::vector<InputControl*> controls_;

 private:
  std::string name_;
};

class Keyboard final : public InputDevice {
  CORVEND_OBJECT(Keyboard)

 public:
  Keyboard();
  // The current keyboard, or null when none is present.
  static Keyboard* current();

  KeyControl& operator[](Key key);
  const KeyControl& operator[](Key key) const;
  // Every key control in key-code order (None excluded).
  const std::vector<Ref<KeyControl>>& allKeys() const { return keys_; }
  bool anyKeyPressed() const;
  bool anyKeyPressedThisFrame() const;
  // Characters typed during the current update, and a notice per character.
  const std::u32string& typedThisFrame() const { return typed_; }
  Event<char32_t> onTextInput;

 private:
  friend class InputSystem;
  std::vector<Ref<KeyControl>> keys_;
  std::u32string typed_;
};

enum class MouseButton : std::int32_t { Left = 0, Right = 1, Middle = 2, Forward = 3, Back = 4 };

class Mouse final : public InputDevice {
  CORVEND_OBJECT(Mouse)

 public:
  Mouse();
  static Mouse* current();

  InputControl& leftButton() { return *left_; }
  InputControl& rightButton() { return *right_; }
  InputControl& middleButton() { return *middle_; }
  InputControl& forwardButton() { return *forward_; }
  InputControl& backButton() { return *back_; }
  InputControl& button(MouseButton b);
  InputControl& position() { return *position_; }
  // Movement and wheel during the current update; back to zero at the next.
  InputControl& delta() { return *delta_; }
  InputControl& scroll() { return *scroll_; }

  // Moves the pointer at once (not queued); the move does not count as delta.
  void WarpCursorPosition(Vector2 position);

 private:
  Ref<InputControl> left_, right_, middle_, forward_, back_, position_, delta_, scroll_;
};

enum class TouchPhase : std::int32_t { None = 0, Began = 1, Moved = 2, Ended = 3, Canceled = 4, Stationary = 5 };

struct Touch {
  int touchId = 0;
  TouchPhase phase = TouchPhase::None;
  Vector2 position;
  Vector2 startPosition;
  Vector2 delta;
  bool isInProgress() const { return phase == TouchPhase::Began || phase == TouchPhase::Moved || phase == TouchPhase::Stationary; }
};

class Touchscreen final : public InputDevice {
  CORVEND_OBJECT(Touchscreen)

 public:
  // Fingers tracked at once; further touches are ignored until one ends. A Began for a
  // touch already in progress counts as a move.
  static constexpr size_t kMaxTouches = 10;

  Touchscreen();
  static Touchscreen* current();

  // The first touch of the current gesture, as long as any finger stays down.
  const Touch& primaryTouch() const { return primary_; }
  // Touches in progress or ended during the current update.
  const std::vector<Touch>& touches() const { return touches_; }
  InputControl& position() { return *position_; }
  InputControl& delta() { return *delta_; }
  InputControl& press() { return *press_; }

 private:
  friend class InputSystem;
  Touch primary_;
  std::vector<Touch> touches_;
  Ref<InputControl> position_, delta_, press_;
};

enum class CursorLockMode : std::int32_t { None = 0, Locked = 1, Confined = 2 };

class Cursor {
 public:
  static CursorLockMode lockState();
  static void SetLockState(CursorLockMode mode);
  static bool visible();
  static void SetVisible(bool visible);
};

// Feeds the virtual devices. Thread-safe; events apply at the next input update.
class InputInjection {
 public:
  static void KeyDown(Key key);
  static void KeyUp(Key key);
  static void KeyPress(Key key) { KeyDown(key); KeyUp(key); }
  // UTF-8 text, one character notice per code point (invalid bytes are skipped).
  static void Text(std::string_view utf8);
  static void MouseMove(Vector2 position);
  static void MouseButton(MouseButton button, bool down);
  static void Scroll(Vector2 delta);
  static void Touch(int touchId, TouchPhase phase, Vector2 position);
};

enum class InputDeviceKind { Keyboard, Mouse, Touchscreen };

class InputSystem {
 public:
  // Applies the queued events; the player loop calls it at frame begin once installed.
  static void Update();
  // Number of updates run so far.
  static std::uint64_t updateCount();
  // Adds the input update to the player loop (once).
  static void Install();

  // Which virtual devices exist: keyboard and mouse by default, no touch screen.
  static void SetDevicePresent(InputDeviceKind kind, bool present);
  // "/Keyboard/space", "<Keyboard>/space", "<Mouse>/leftButton", "<Touchscreen>/position";
  // null for an unknown device or control.
  static InputControl* FindControl(std::string_view path);
  // Called for every control whose value changed, after the change (actions use it).
  static Event<InputControl*>& controlChanged();

  // Back to a fresh process: default devices, empty queue, cursor free and visible.
  static void Reset();

 private:
  friend class InputInjection;
  friend class Mouse;
  static void SetValue(InputControl& c, Vector2 v);
};

}  // namespace corvend::engine
