/*
 * Answers the legacy polling queries by reading the current keyboard, mouse and touch screen on
 * demand. Only the smoothed "Horizontal" and "Vertical" axes keep state here; they are advanced by
 * UpdateLegacyAxes and merely read by GetAxis. That update must follow the devices' own update, or
 * the axes would lag the keys by a frame. A missing device reads as idle: false, zero or empty.
 */
#include "platform/engine/input/legacy_input.h"

#include <stdexcept>

#include "platform/engine/input/utf8.h"
#include "platform/engine/mathf.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

struct SmoothedAxis {
  float value = 0.0f;
};
SmoothedAxis gHorizontal, gVertical;

// Returns null for a missing keyboard, None or a code out of range, so the array access is reached
// only with a valid key. The callers test the pointer and report false.
const InputControl* KeyOf(Key key) {
  Keyboard* k = Keyboard::current();
  if (!k || key == Key::None || static_cast<int>(key) <= 0 || static_cast<int>(key) >= kKeyCount) return nullptr;
  return &(*k)[key];
}

Key Named(std::string_view name) {
  auto k = KeyFromName(name);
  if (!k) throw std::invalid_argument("Input Key named: " + std::string(name) + " is unknown");
  return *k;
}

// Two keys for the same direction count once, and opposite directions cancel: A with D gives 0.
float KeyAxis(Key neg1, Key neg2, Key pos1, Key pos2) {
  float v = 0.0f;
  if (Input::GetKey(pos1) || Input::GetKey(pos2)) v += 1.0f;
  if (Input::GetKey(neg1) || Input::GetKey(neg2)) v -= 1.0f;
  return v;
}
float RawHorizontal() { return KeyAxis(Key::A, Key::LeftArrow, Key::D, Key::RightArrow); }
float RawVertical() { return KeyAxis(Key::S, Key::DownArrow, Key::W, Key::UpArrow); }

// At 0.1 s per frame a held key takes the value through 0.3, 0.6 and 0.9 to 1, where MoveTowards
// stops at the target.
void Step(SmoothedAxis& a, float raw, float dt) {
  if (raw != 0.0f && a.value != 0.0f && (raw > 0) != (a.value > 0)) a.value = 0.0f;  // snap on reversal
  if (raw != 0.0f) a.value = Mathf::MoveTowards(a.value, raw, Input::kAxisSensitivity * dt);
  else a.value = Mathf::MoveTowards(a.value, 0.0f, Input::kAxisGravity * dt);
}

// Indices 0 to 4 map directly to MouseButton values; 1 is the right button.
InputControl* MouseButtonControl(int button) {
  Mouse* m = Mouse::current();
  if (!m || button < 0 || button > 4) return nullptr;
  return &m->button(static_cast<MouseButton>(button));
}

}  // namespace

namespace detail {
// Must run once per frame, since each call advances the axes by a full frame's time. Unscaled time
// keeps them moving when the game's time scale is zero.
void UpdateLegacyAxes() {
  const float dt = Time::unscaledDeltaTime();
  Step(gHorizontal, RawHorizontal(), dt);
  Step(gVertical, RawVertical(), dt);
}
void ResetLegacyInput() { gHorizontal = gVertical = {}; }
}  // namespace detail

bool Input::GetKey(Key key) { auto* c = KeyOf(key); return c && c->isPressed(); }
bool Input::GetKeyDown(Key key) { auto* c = KeyOf(key); return c && c->wasPressedThisFrame(); }
bool Input::GetKeyUp(Key key) { auto* c = KeyOf(key); return c && c->wasReleasedThisFrame(); }
bool Input::GetKey(std::string_view name) { return GetKey(Named(name)); }
bool Input::GetKeyDown(std::string_view name) { return GetKeyDown(Named(name)); }
bool Input::GetKeyUp(std::string_view name) { return GetKeyUp(Named(name)); }

// Mouse buttons count as keys here, so this can be true without a keyboard.
bool Input::anyKey() {
  if (Keyboard* k = Keyboard::current(); k && k->anyKeyPressed()) return true;
  for (int b = 0; b < 5; ++b)
    if (GetMouseButton(b)) return true;
  return false;
}
bool Input::anyKeyDown() {
  if (Keyboard* k = Keyboard::current(); k && k->anyKeyPressedThisFrame()) return true;
  for (int b = 0; b < 5; ++b)
    if (GetMouseButtonDown(b)) return true;
  return false;
}
std::string Input::inputString() {
  Keyboard* k = Keyboard::current();
  return k ? EncodeUtf8(k->typedThisFrame()) : std::string();
}

bool Input::GetMouseButton(int b) { auto* c = MouseButtonControl(b); return c && c->isPressed(); }
bool Input::GetMouseButtonDown(int b) { auto* c = MouseButtonControl(b); return c && c->wasPressedThisFrame(); }
bool Input::GetMouseButtonUp(int b) { auto* c = MouseButtonControl(b); return c && c->wasReleasedThisFrame(); }
// Without a mouse this gives the origin, which is also a valid position; mousePresent tells the
// two apart.
Vector3 Input::mousePosition() {
  Mouse* m = Mouse::current();
  if (!m) return Vector3::zero;
  Vector2 p = m->position().ReadVector2();
  return {p.x, p.y, 0.0f};
}
Vector2 Input::mouseScrollDelta() {
  Mouse* m = Mouse::current();
  return m ? m->scroll().ReadVector2() : Vector2::zero;
}
bool Input::mousePresent() { return Mouse::current() != nullptr; }

float Input::GetAxis(std::string_view name) {
  if (name == "Horizontal") return gHorizontal.value;
  if (name == "Vertical") return gVertical.value;
  return GetAxisRaw(name);
}

// Names are case-sensitive. Mouse axes are distances per frame, so they are not multiplied by the
// frame time.
float Input::GetAxisRaw(std::string_view name) {
  if (name == "Horizontal") return RawHorizontal();
  if (name == "Vertical") return RawVertical();
  Mouse* m = Mouse::current();
  if (name == "Mouse X") return m ? m->delta().ReadVector2().x * kMouseSensitivity : 0.0f;
  if (name == "Mouse Y") return m ? m->delta().ReadVector2().y * kMouseSensitivity : 0.0f;
  if (name == "Mouse ScrollWheel") return m ? m->scroll().ReadVector2().y * kWheelScale : 0.0f;
  throw std::invalid_argument("Input Axis " + std::string(name) + " is not set up.");
}

int Input::touchCount() {
  Touchscreen* t = Touchscreen::current();
  return t ? static_cast<int>(t->touches().size()) : 0;
}
Touch Input::GetTouch(int index) {
  // touchCount is 0 without a touch screen, so this check also guards the dereference below. The
  // index is a place in the current list, not a touchId, and can shift when an earlier touch ends.
  if (index < 0 || index >= touchCount()) throw std::out_of_range("Index out of bounds: touch " + std::to_string(index));
  return Touchscreen::current()->touches()[static_cast<size_t>(index)];
}
bool Input::touchSupported() { return Touchscreen::current() != nullptr; }

}  // namespace corvend::engine
