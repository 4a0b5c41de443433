#pragma once
// The legacy input queries over the virtual devices: keys and mouse buttons by frame,
// named axes, the pointer, typed text and touches.
//
// Axes: "Horizontal" (A/D, left/right arrows) and "Vertical" (S/W, down/up arrows) move
// towards the keys' raw value at kAxisSensitivity units per second, fall back at
// kAxisGravity, and snap to 0 when reversed; "Mouse X" / "Mouse Y" are the mouse's delta
// times kMouseSensitivity; "Mouse ScrollWheel" is the wheel's vertical movement times
// kWheelScale. An unknown axis name throws std::invalid_argument.

#include <string>
#include <string_view>

#include "platform/engine/input/devices.h"

namespace corvend::engine {

class Input {
 public:
  static constexpr float kAxisSensitivity = 3.0f;
  static constexpr float kAxisGravity = 3.0f;
  static constexpr float kMouseSensitivity = 0.1f;
  static constexpr float kWheelScale = 0.1f;

  static bool GetKey(Key key);
  static bool GetKeyDown(Key key);
  static bool GetKeyUp(Key key);
  // By name ("space", "left shift", "a"); an unknown name throws std::invalid_argument.
  static bool GetKey(std::string_view name);
  static bool GetKeyDown(std::string_view name);
  static bool GetKeyUp(std::string_view name);
  static bool anyKey();
  static bool anyKeyDown();
  static std::string inputString();

  static bool GetMouseButton(int button);
  static bool GetMouseButtonDown(int button);
  static bool GetMouseButtonUp(int button);
  static Vector3 mousePosition();
  static Vector2 mouseScrollDelta();
  static bool mousePresent();

  static float GetAxis(std::string_view axisName);
  static float GetAxisRaw(std::string_view axisName);

  static int touchCount();
  // Throws std::out_of_range for an index outside 0..touchCount-1.
  static Touch GetTouch(int index);
  static bool touchSupported();
};

namespace detail {
void UpdateLegacyAxes();
void ResetLegacyInput();
}  // namespace detail

}  // namespace corvend::engine
