/*
 * Turns input-system callbacks into script events and answers direct queries about keys, mouse and
 * cursor. OnEnable makes a KeyboardInput and a MouseInput for the devices present; each fills its
 * action map, then raises typed events that the bridge boxes and passes on, until OnDisable
 * disposes them. Key events and IsKeyDown share one focus rule, which RegisterInputTypes also
 * hands to the engine's legacy key queries, so the events and both kinds of query agree.
 */
#include "api/input_bridge.h"

#include <algorithm>

#include "bridge/luau_protection.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/input/input_registration.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/event_system.h"

namespace corvend::api {

using engine::InputActionCallbackContext;
using engine::InputActionPhase;
using engine::InputActionType;
using engine::Vector2;

// --- sources ---

ActionMapInput::ActionMapInput(std::string mapName) : _inputMap(engine::MakeRef<engine::InputActionMap>(std::move(mapName))) {}

// Called by the derived constructors once their actions are added. The token is kept so that
// Dispose can remove exactly this handler.
void ActionMapInput::Start(std::function<void(const InputActionCallbackContext&)> onTriggered) {
  token_ = _inputMap->actionTriggered.Add(std::move(onTriggered));
  _inputMap->Enable();
}

// A null map marks the source as disposed, so the destructor's call after an explicit Dispose
// returns at once.
void ActionMapInput::Dispose() {
  if (!_inputMap) return;
  // Unsubscribe first: disabling cancels actions in progress, which would raise events.
  _inputMap->actionTriggered.Remove(token_);
  _inputMap->Disable();
  _inputMap = nullptr;
}

// Adds one action for each key of the current keyboard, named after the key and bound to its path.
// The callback captures this, so the object must not move while subscribed; the bridge holds it
// through a unique_ptr.
KeyboardInput::KeyboardInput() : ActionMapInput("keyboard") {
  if (engine::Keyboard* keyboard = engine::Keyboard::current())
    for (const Ref<engine::KeyControl>& key : keyboard->allKeys())
      _inputMap->AddAction(key->name(), InputActionType::Value, "<Keyboard>/" + key->name());
  Start([this](const InputActionCallbackContext& ctx) {
    const auto* key = dynamic_cast<const engine::KeyControl*>(ctx.control);
    if (!key) return;
    // Other phases raise nothing, so a key that stays down does not repeat KeyDown.
    if (ctx.phase == InputActionPhase::Started)
      KeyDown.Raise(key->keyCode());
    else if (ctx.phase == InputActionPhase::Canceled)
      KeyUp.Raise(key->keyCode());
  });
}

// Each control name serves as both action name and binding path: "scroll" is bound to
// "<Mouse>/scroll". The order of this list does not matter, because the callback identifies
// controls by address.
MouseInput::MouseInput() : ActionMapInput("mouse") {
  for (const char* control : {"leftButton", "middleButton", "rightButton", "forwardButton", "backButton", "position",
                              "scroll"})
    _inputMap->AddAction(control, InputActionType::Value, std::string("<Mouse>/") + control);
  Start([this](const InputActionCallbackContext& ctx) {
    // Fetched on each callback, since the address comparisons below need the controls of the
    // current mouse.
    engine::Mouse* mouse = engine::Mouse::current();
    engine::InputControl* c = ctx.control;
    if (!c || !mouse) return;
    if (c->isButton()) {
      if (ctx.phase != InputActionPhase::Started && ctx.phase != InputActionPhase::Canceled) return;
      const bool down = ctx.phase == InputActionPhase::Started;
      // The index in this array is the button code that OnButton reports. The right button matches
      // at index 1 and raises (1, down), so reordering the array would change which script event
      // fires.
      engine::InputControl* buttons[] = {&mouse->leftButton(), &mouse->rightButton(), &mouse->middleButton(),
                                         &mouse->forwardButton(), &mouse->backButton()};
      for (std::int32_t code = 0; code < 5; ++code)
        if (buttons[code] == c) return OnButton.Raise(code, down);
    } else if (c == &mouse->position()) {
      OnMove.Raise(c->ReadVector2());
    } else if (c == &mouse->scroll()) {
      // The phase is not checked for movement or scrolling, so the wheel coming to rest raises an
      // event too, with 0. Horizontal scrolling is dropped.
      OnScroll.Raise(c->ReadVector2().y);
    }
  });
}

// --- the focus rule ---

bool InputBridge::IsProtectedTextFieldFocused() {
  // A field counts when it is focused and Game is blocked from accessing it. The test uses Game's
  // access whoever the caller is, so a game's own focused field withholds nothing.
  for (engine::Selectable* s : engine::Selectable::allSelectables()) {
    const auto* field = dynamic_cast<const engine::InputField*>(s);
    if (field && field->isFocused() && bridge::LuauProtection::IsAccessBlocked(core::LuauContext::Game, field))
      return true;
  }
  return false;
}

bool InputBridge::IsKeyInputWithheld(core::LuauContext caller) {
  // Protected callers are answered before the scan over the selectables is needed.
  return caller != core::LuauContext::Protected && IsProtectedTextFieldFocused();
}

// --- life ---

void InputBridge::OnEnable() {
  // Sources are made only here, for devices present at this moment. Disabling and enabling the
  // bridge builds them anew, while handlers added to the bridge's own events stay in place.
  if (engine::Keyboard::current()) {
    auto keyboard = std::make_unique<KeyboardInput>();
    keyboard->KeyDown.Add([this](engine::Key k) { RaiseKey(k, true); });
    keyboard->KeyUp.Add([this](engine::Key k) { RaiseKey(k, false); });
    _disposables.push_back(std::move(keyboard));
  }
  if (engine::Mouse::current()) {
    auto mouse = std::make_unique<MouseInput>();
    mouse->OnButton.Add([this](std::int32_t button, bool down) {
      // Indexed by MouseInput's button code, so the order must stay left, right, middle, forward,
      // back.
      object::Event<object::Value>* events[] = {&leftMouseButtonPressEvent, &rightMouseButtonPressEvent,
                                                &middleMouseButtonPressEvent, &forwardMouseButtonPressEvent,
                                                &backMouseButtonPressEvent};
      if (button >= 0 && button < 5) events[button]->Raise(object::Value(down));
    });
    mouse->OnMove.Add([this](Vector2 position) { mouseMoveEvent.Raise(object::Value(position)); });
    mouse->OnScroll.Add([this](float amount) { mouseScrollEvent.Raise(object::Value(amount)); });
    _disposables.push_back(std::move(mouse));
  }
}

// Decides whether Game hears a key event; platform handlers hear it either way. If Shift goes down
// before a protected field gains focus, its bit is set and its later release reaches Game. If H
// goes down during the focus, its bit stays clear and its release is withheld, even when the focus
// has gone by then.
void InputBridge::RaiseKey(engine::Key key, bool down) {
  const auto code = static_cast<std::size_t>(key);
  // A negative key value becomes a huge size_t, so this one test guards both ends of the bitset.
  if (code >= heldForGame_.size()) return;
  // Game hears a release exactly when it heard the press.
  const bool toGame = down ? !IsProtectedTextFieldFocused() : heldForGame_.test(code);
  // A release clears the bit, and a press sets it only when Game is told of it.
  heldForGame_.set(code, down && toGame);
  keyPressEvent.Raise(toGame, object::Value(static_cast<std::int32_t>(key)), object::Value(down));
}

void InputBridge::OnDisable() {
  for (auto& d : _disposables) d->Dispose();
  _disposables.clear();
  // Releases go unheard while the bridge is disabled. A bit left over from before could let a
  // release through after re-enabling although its new press was withheld.
  heldForGame_.reset();
}

// --- queries ---

namespace {
// Without a mouse the answer is false. Mouse buttons do not follow the focus rule that applies to
// keys.
bool MouseButtonHeld(engine::MouseButton b) {
  engine::Mouse* mouse = engine::Mouse::current();
  return mouse && mouse->button(b).isPressed();
}
}  // namespace

bool InputBridge::IsLeftMouseButtonDown() const { return MouseButtonHeld(engine::MouseButton::Left); }
bool InputBridge::IsRightMouseButtonDown() const { return MouseButtonHeld(engine::MouseButton::Right); }
bool InputBridge::IsMiddleMouseButtonDown() const { return MouseButtonHeld(engine::MouseButton::Middle); }
bool InputBridge::IsForwardMouseButtonDown() const { return MouseButtonHeld(engine::MouseButton::Forward); }
bool InputBridge::IsBackMouseButtonDown() const { return MouseButtonHeld(engine::MouseButton::Back); }

bool InputBridge::IsKeyDown(engine::Key key) const {
  engine::Keyboard* keyboard = engine::Keyboard::current();
  // Rejects None and out-of-range values before the key is used as an index into the keyboard.
  if (!keyboard || key == engine::Key::None || static_cast<int>(key) < 0 || static_cast<int>(key) >= engine::kKeyCount)
    return false;
  // The answer depends on who asks: under protected focus, a pressed key reads as up for Game and
  // as down for Protected.
  if (IsKeyInputWithheld(core::CallContext::CurrentContext)) return false;
  return (*keyboard)[key].isPressed();
}

// A mouse takes precedence over touch, so with both present the touch position is not reported.
// With neither, the result is zero. GetMouseDelta falls back in the same order.
Vector2 InputBridge::GetMousePosition() const {
  if (engine::Mouse* mouse = engine::Mouse::current()) return mouse->position().ReadVector2();
  if (engine::Touchscreen* touch = engine::Touchscreen::current()) return touch->primaryTouch().position;
  return Vector2::zero;
}

Vector2 InputBridge::GetMouseDelta() const {
  if (engine::Mouse* mouse = engine::Mouse::current()) return mouse->delta().ReadVector2();
  if (engine::Touchscreen* touch = engine::Touchscreen::current()) return touch->delta().ReadVector2();
  return Vector2::zero;
}

void InputBridge::WarpCursorPosition(Vector2 pos) {
  // Without a mouse the request is dropped, even when a touchscreen supplies the position.
  if (engine::Mouse* mouse = engine::Mouse::current()) mouse->WarpCursorPosition(pos);
}

void InputBridge::SetMouseLocked(bool mouseLocked) {
  engine::Mouse* mouse = engine::Mouse::current();
  // Also protects the stored position: a second lock request returns here instead of overwriting
  // _mouseLockedPos with wherever the pointer is by then.
  if (!mouse || mouseLocked == IsMouseLocked()) return;
  if (mouseLocked) {
    const Vector2 p = mouse->position().ReadVector2();
    // Clamped so that unlocking puts the pointer back within the screen bounds. On an 800 by 600
    // screen, (900, -20) is stored as (800, 0).
    _mouseLockedPos = Vector2(std::clamp(p.x, 0.0f, static_cast<float>(engine::Screen::width())),
                              std::clamp(p.y, 0.0f, static_cast<float>(engine::Screen::height())));
    engine::Cursor::SetLockState(engine::CursorLockMode::Locked);
  } else {
    engine::Cursor::SetLockState(engine::CursorLockMode::None);
    mouse->WarpCursorPosition(_mouseLockedPos);
  }
}

bool InputBridge::IsMouseLocked() const { return engine::Cursor::lockState() == engine::CursorLockMode::Locked; }
bool InputBridge::IsCursorVisible() const { return engine::Cursor::visible(); }
void InputBridge::SetCursorVisible(bool val) { engine::Cursor::SetVisible(val); }

// Casts from the current pointer position, which may be the primary touch, and counts any hit.
// Without an event system nothing can be hit, so the answer is false.
bool InputBridge::IsPointerOverUI() const {
  engine::EventSystem* system = engine::EventSystem::current();
  if (!system) return false;
  auto data = engine::MakeRef<engine::PointerEventData>(system);
  data->position = GetMousePosition();
  return !system->RaycastAll(*data).empty();
}

// --- registration ---

void RegisterInputTypes(object::Module& m) {
  using object::Arg;
  // The legacy key queries follow the same focus rule as this bridge's own.
  engine::SetScriptKeyInputWithheld([] { return InputBridge::IsKeyInputWithheld(core::CallContext::CurrentContext); });
  // The names in braces label the event arguments in the order Raise passes them.
  // IsKeyInputWithheld and IsProtectedTextFieldFocused are not registered here, so scripts get the
  // effect of the focus rule but no query for it.
  object::Register<InputBridge>(m, "Corvend", "InputBridge")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&InputBridge::Instance>("Instance")
      .Event<&InputBridge::keyPressEvent>("keyPressEvent", {"key", "down"})
      .Event<&InputBridge::leftMouseButtonPressEvent>("leftMouseButtonPressEvent", {"down"})
      .Event<&InputBridge::rightMouseButtonPressEvent>("rightMouseButtonPressEvent", {"down"})
      .Event<&InputBridge::middleMouseButtonPressEvent>("middleMouseButtonPressEvent", {"down"})
      .Event<&InputBridge::backMouseButtonPressEvent>("backMouseButtonPressEvent", {"down"})
      .Event<&InputBridge::forwardMouseButtonPressEvent>("forwardMouseButtonPressEvent", {"down"})
      .Event<&InputBridge::mouseScrollEvent>("mouseScrollEvent", {"scrollAmount"})
      .Event<&InputBridge::mouseMoveEvent>("mouseMoveEvent", {"mouseLocation"})
      .Method<&InputBridge::IsLeftMouseButtonDown>("IsLeftMouseButtonDown")
      .Method<&InputBridge::IsRightMouseButtonDown>("IsRightMouseButtonDown")
      .Method<&InputBridge::IsMiddleMouseButtonDown>("IsMiddleMouseButtonDown")
      .Method<&InputBridge::IsForwardMouseButtonDown>("IsForwardMouseButtonDown")
      .Method<&InputBridge::IsBackMouseButtonDown>("IsBackMouseButtonDown")
      .Method<&InputBridge::IsKeyDown>("IsKeyDown", {Arg("key")})
      .Method<&InputBridge::GetMousePosition>("GetMousePosition")
      .Method<&InputBridge::GetMouseDelta>("GetMouseDelta")
      .Method<&InputBridge::WarpCursorPosition>("WarpCursorPosition", {Arg("pos")})
      .Method<&InputBridge::SetMouseLocked>("SetMouseLocked", {Arg("mouseLocked")})
      .Method<&InputBridge::IsMouseLocked>("IsMouseLocked")
      .Method<&InputBridge::IsCursorVisible>("IsCursorVisible")
      .Method<&InputBridge::SetCursorVisible>("SetCursorVisible", {Arg("val")})
      .Method<&InputBridge::GetScheme>("GetScheme")
      .Method<&InputBridge::IsPointerOverUI>("IsPointerOverUI")
      .Attribute(object::LuauAPIAttribute());
}

}  // namespace corvend::api
