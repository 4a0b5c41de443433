/*
 * Turns injected keyboard, mouse and touch events into device control values, once per update.
 * InputInjection puts events in a locked queue; InputSystem::Update takes the whole queue, brings
 * per-update values to rest and applies the events in order. Value changes go through SetValue,
 * which stamps presses and releases with the update number, tells the actions and then raises
 * controlChanged. The "this frame" queries compare those stamps with the current number. Install
 * has to hook Update into the player loop, or something else has to call it, before queued events
 * take effect.
 */
#include "platform/engine/input/devices.h"

#include <mutex>
#include <variant>

#include "platform/engine/player_loop.h"
#include "platform/engine/input/input_action.h"
#include "platform/engine/input/legacy_input.h"
#include "platform/engine/input/utf8.h"

namespace corvend::engine {
namespace {

struct KeyEvent { Key key; bool down; };
struct TextEvent { std::u32string text; };
struct MoveEvent { Vector2 position; };
struct ButtonEvent { MouseButton button; bool down; };
struct ScrollEvent { Vector2 delta; };
struct TouchEvent { int id; TouchPhase phase; Vector2 position; };
using QueuedEvent = std::variant<KeyEvent, TextEvent, MoveEvent, ButtonEvent, ScrollEvent, TouchEvent>;

// The mutex guards the queue alone. The devices, the counter and the cursor settings have no lock,
// so injection is the part meant to be called alongside a running update.
struct State {
  std::mutex queueMutex;
  std::vector<QueuedEvent> queue;
  std::uint64_t updates = 0;
  Ref<Keyboard> keyboard;
  Ref<Mouse> mouse;
  Ref<Touchscreen> touchscreen;
  CursorLockMode lock = CursorLockMode::None;
  bool cursorVisible = true;
  Event<InputControl*> changed;
};

// Built on first use and never deleted, so it can still be used while other statics are destroyed.
// Constructors run in here must not call S(), as the static is still being initialised.
State& S() {
  static State* s = [] {
    auto* st = new State;
    st->keyboard = MakeRef<Keyboard>();
    st->mouse = MakeRef<Mouse>();
    return st;
  }();
  return *s;
}

// A front end feeding events without frames running must not grow memory without end:
// past this many pending events, new ones are dropped.
constexpr size_t kMaxQueuedEvents = 4096;

// When the queue is full the earlier events are kept and the new one is lost. A text counts as one
// event whatever its length.
void Enqueue(QueuedEvent e) {
  std::lock_guard lock(S().queueMutex);
  if (S().queue.size() < kMaxQueuedEvents) S().queue.push_back(std::move(e));
}

}  // namespace

// ---- controls and devices

InputControl::InputControl(InputDevice* device, std::string name, Kind kind)
    : device_(device), name_(std::move(name)), kind_(kind) {}

// Gives paths such as "/Mouse/leftButton", a form that InputSystem::FindControl accepts.
std::string InputControl::path() const { return "/" + (device_ ? device_->name() : std::string()) + "/" + name_; }
// A zero stamp means no press. Without that check, a control never touched would look just pressed
// before the first update, when the counter is 0 as well.
bool InputControl::wasPressedThisFrame() const { return pressUpdate_ != 0 && pressUpdate_ == S().updates; }
bool InputControl::wasReleasedThisFrame() const { return releaseUpdate_ != 0 && releaseUpdate_ == S().updates; }

KeyControl::KeyControl(InputDevice* device, Key key)
    : InputControl(device, std::string(KeyControlName(key)), Kind::Key), key_(key) {}

InputControl* InputDevice::TryGetChildControl(std::string_view name) const {
  for (auto* c : controls_)
    if (c->name() == name) return c;
  return nullptr;
}

Keyboard::Keyboard() : InputDevice("Keyboard") {
  // Code 0 gets no control, so the control for code i sits at keys_[i - 1]. keys_ holds the
  // references and controls_ plain pointers to the same objects for lookup by name.
  for (int i = 1; i < kKeyCount; ++i) {
    keys_.push_back(MakeRef<KeyControl>(this, static_cast<Key>(i)));
    controls_.push_back(keys_.back().get());
  }
}
Keyboard* Keyboard::current() { return S().keyboard.get(); }
KeyControl& Keyboard::operator[](Key key) {
  auto i = static_cast<std::int32_t>(key);
  if (i <= 0 || i >= kKeyCount) throw std::out_of_range("no key control for key code " + std::to_string(i));
  return *keys_[static_cast<size_t>(i - 1)];
}
// The other overload merely looks the control up, so the cast changes nothing and the range check
// stays in one place.
const KeyControl& Keyboard::operator[](Key key) const { return const_cast<Keyboard&>(*this)[key]; }
bool Keyboard::anyKeyPressed() const {
  for (const auto& k : keys_)
    if (k->isPressed()) return true;
  return false;
}
bool Keyboard::anyKeyPressedThisFrame() const {
  for (const auto& k : keys_)
    if (k->wasPressedThisFrame()) return true;
  return false;
}

Mouse::Mouse() : InputDevice("Mouse") {
  using K = InputControl::Kind;
  // Fills the member that holds the control and adds it to the list searched by
  // TryGetChildControl; a control left out of that list could not be found by path.
  auto add = [this](Ref<InputControl>& slot, const char* name, K kind) {
    slot = MakeRef<InputControl>(this, name, kind);
    controls_.push_back(slot.get());
  };
  add(left_, "leftButton", K::Button);
  add(middle_, "middleButton", K::Button);
  add(right_, "rightButton", K::Button);
  add(forward_, "forwardButton", K::Button);
  add(back_, "backButton", K::Button);
  add(position_, "position", K::Vector2);
  add(delta_, "delta", K::Delta);
  add(scroll_, "scroll", K::Delta);
}
Mouse* Mouse::current() { return S().mouse.get(); }
InputControl& Mouse::button(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return *left_;
    case MouseButton::Right: return *right_;
    case MouseButton::Middle: return *middle_;
    case MouseButton::Forward: return *forward_;
    case MouseButton::Back: return *back_;
  }
  // Reached for integers cast to MouseButton that match none of the cases.
  throw std::out_of_range("no mouse button " + std::to_string(static_cast<int>(b)));
}
// Takes effect at once instead of through the queue, and leaves delta alone. The next queued move
// measures its delta from the warped position.
void Mouse::WarpCursorPosition(Vector2 p) { InputSystem::SetValue(*position_, p); }

Touchscreen::Touchscreen() : InputDevice("Touchscreen") {
  using K = InputControl::Kind;
  position_ = MakeRef<InputControl>(this, "position", K::Vector2);
  delta_ = MakeRef<InputControl>(this, "delta", K::Delta);
  press_ = MakeRef<InputControl>(this, "press", K::Button);
  controls_ = {position_.get(), delta_.get(), press_.get()};
}
// Null until SetDevicePresent adds a touchscreen; unlike the keyboard and mouse, none exists at
// the start.
Touchscreen* Touchscreen::current() { return S().touchscreen.get(); }

CursorLockMode Cursor::lockState() { return S().lock; }
void Cursor::SetLockState(CursorLockMode mode) { S().lock = mode; }
bool Cursor::visible() { return S().cursorVisible; }
void Cursor::SetVisible(bool visible) { S().cursorVisible = visible; }

// ---- injection

void InputInjection::KeyDown(Key key) { Enqueue(KeyEvent{key, true}); }
void InputInjection::KeyUp(Key key) { Enqueue(KeyEvent{key, false}); }
// Decoded right away, so the event owns its characters and the caller's buffer may go after the
// call.
void InputInjection::Text(std::string_view utf8) { Enqueue(TextEvent{DecodeUtf8(utf8)}); }
void InputInjection::MouseMove(Vector2 position) { Enqueue(MoveEvent{position}); }
void InputInjection::MouseButton(engine::MouseButton button, bool down) { Enqueue(ButtonEvent{button, down}); }
void InputInjection::Scroll(Vector2 delta) { Enqueue(ScrollEvent{delta}); }
void InputInjection::Touch(int touchId, TouchPhase phase, Vector2 position) {
  Enqueue(TouchEvent{touchId, phase, position});
}

// ---- the system

void InputSystem::SetValue(InputControl& c, Vector2 v) {
  // An equal value is no change: a repeated KeyDown for a held key makes no second press and
  // notifies nobody.
  if (c.value_ == v) return;
  // Has to be read before the new value is stored, or no edge could be detected.
  const bool wasPressed = c.isPressed();
  c.value_ = v;
  if (c.isButton()) {
    // A down and an up in the same update set both stamps, so a quick tap is still seen as pressed
    // and released this frame even though the key ends up raised.
    if (!wasPressed && c.isPressed()) c.pressUpdate_ = S().updates;
    if (wasPressed && !c.isPressed()) c.releaseUpdate_ = S().updates;
  }
  // Runs after the value and stamps are stored, so handlers read the new state; actions hear of it
  // before the controlChanged subscribers.
  detail::ActionsOnControlChanged(&c);
  S().changed.Raise(&c);
}

Event<InputControl*>& InputSystem::controlChanged() { return S().changed; }
std::uint64_t InputSystem::updateCount() { return S().updates; }

void InputSystem::Update() {
  State& s = S();
  // Counted up before any event is applied, so stamps made below match the counter until the next
  // update.
  ++s.updates;
  std::vector<QueuedEvent> events;
  {
    std::lock_guard lock(s.queueMutex);
    // Swapping keeps the lock short and releases it before handlers run. A handler that injects
    // input then neither deadlocks nor extends this loop; its event waits for the next update.
    events.swap(s.queue);
  }
  // Per-update quantities start from rest; coming to rest is a change actions see.
  if (s.mouse) {
    SetValue(s.mouse->delta(), Vector2::zero);
    SetValue(s.mouse->scroll(), Vector2::zero);
  }
  if (s.keyboard) s.keyboard->typed_.clear();
  if (Touchscreen* t = s.touchscreen.get()) {
    // An ended touch stays in the list until the following update, so that readers have one frame
    // to see how it ended.
    std::erase_if(t->touches_, [](const engine::Touch& x) { return !x.isInProgress(); });
    for (auto& x : t->touches_) {
      x.delta = Vector2::zero;
      // Without a new event a finger counts as resting; events further down set it to Moved again.
      if (x.phase == TouchPhase::Began || x.phase == TouchPhase::Moved) x.phase = TouchPhase::Stationary;
    }
    // The primary touch follows the same steps as the list: emptied one update after it ended,
    // else set to rest.
    if (!t->primary_.isInProgress()) t->primary_ = engine::Touch{};
    else if (t->primary_.phase != TouchPhase::Stationary) t->primary_.phase = TouchPhase::Stationary;
    t->primary_.delta = Vector2::zero;
    SetValue(*t->delta_, Vector2::zero);
  }

  for (auto& e : events) {
    if (auto* k = std::get_if<KeyEvent>(&e)) {
      if (!s.keyboard || k->key == Key::None || static_cast<int>(k->key) >= kKeyCount) continue;
      SetValue((*s.keyboard)[k->key], Vector2(k->down ? 1.0f : 0.0f, 0.0f));
    } else if (auto* t = std::get_if<TextEvent>(&e)) {
      if (!s.keyboard) continue;
      for (char32_t c : t->text) {
        s.keyboard->typed_.push_back(c);
        s.keyboard->onTextInput.Raise(c);
      }
    } else if (auto* m = std::get_if<MoveEvent>(&e)) {
      if (!s.mouse) continue;
      // Several moves in one update add up, and the old position is needed before it is
      // overwritten. From 10, moves to 13 and 18 give a delta of 3 and then 3 + 5 = 8.
      Vector2 d = s.mouse->delta().ReadVector2() + (m->position - s.mouse->position().ReadVector2());
      SetValue(s.mouse->position(), m->position);
      SetValue(s.mouse->delta(), d);
    } else if (auto* b = std::get_if<ButtonEvent>(&e)) {
      // Filters out values that Mouse::button would answer with an exception, which would lose the
      // rest of the batch.
      if (!s.mouse || static_cast<int>(b->button) < 0 || static_cast<int>(b->button) > 4) continue;
      SetValue(s.mouse->button(b->button), Vector2(b->down ? 1.0f : 0.0f, 0.0f));
    } else if (auto* sc = std::get_if<ScrollEvent>(&e)) {
      if (!s.mouse) continue;
      // Adds up like the mouse delta, so several wheel events in one update are not lost.
      SetValue(s.mouse->scroll(), s.mouse->scroll().ReadVector2() + sc->delta);
    } else if (auto* te = std::get_if<TouchEvent>(&e)) {
      Touchscreen* ts = s.touchscreen.get();
      if (!ts) continue;
      engine::Touch* touch = nullptr;
      for (auto& x : ts->touches_)
        if (x.touchId == te->id && x.isInProgress()) touch = &x;
      if (!touch) {
        // A move or end of an unknown touch is dropped, as is a finger past the limit.
        if (te->phase != TouchPhase::Began || ts->touches_.size() >= Touchscreen::kMaxTouches) continue;
        ts->touches_.push_back(engine::Touch{te->id, TouchPhase::Began, te->position, te->position, {}});
        // The first finger down becomes the primary one and stays so until it ends. Fingers
        // already held do not take over; the next new touch does.
        if (!ts->primary_.isInProgress()) {
          ts->primary_ = ts->touches_.back();
          // The position goes first, so that whoever reacts to the press reads where it happened.
          SetValue(*ts->position_, te->position);
          SetValue(*ts->press_, Vector2(1.0f, 0.0f));
        }
        continue;
      }
      // Uses the old position, so it must come before the next line; repeated moves add up over
      // the update.
      touch->delta += te->position - touch->position;
      touch->position = te->position;
      // A known finger cannot begin again, so Began and Stationary are taken as movement; other
      // phases are stored as sent.
      touch->phase = te->phase == TouchPhase::Stationary || te->phase == TouchPhase::Began ? TouchPhase::Moved : te->phase;
      // The id alone is not enough, as a primary touch that has ended or been emptied still holds
      // some id.
      if (ts->primary_.touchId == te->id && ts->primary_.isInProgress()) {
        ts->primary_.delta = touch->delta;
        ts->primary_.position = touch->position;
        ts->primary_.phase = touch->phase;
        SetValue(*ts->delta_, touch->delta);
        SetValue(*ts->position_, touch->position);
        // Released last, after the final position is in place for the handlers.
        if (!touch->isInProgress()) SetValue(*ts->press_, Vector2::zero);
      }
    }
  }
  // Comes after the whole batch, so the legacy axes work from this update's final values.
  detail::UpdateLegacyAxes();
}

void InputSystem::Install() {
  // Keeps repeated calls from adding a second hook, which would run Update twice a frame. Reset
  // does not clear it, since the hook stays in place.
  static bool installed = false;
  if (installed) return;
  installed = true;
  PlayerLoop::AddEngineHook(PlayerLoopPhase::FrameBegin, -50, "Input.Update", &InputSystem::Update);
}

void InputSystem::SetDevicePresent(InputDeviceKind kind, bool present) {
  State& s = S();
  switch (kind) {
    case InputDeviceKind::Keyboard:
      // Nothing is replaced when the device is already as asked, so its controls and their state
      // survive. Taking a device away and adding it again makes new controls at rest.
      if (present != bool(s.keyboard)) s.keyboard = present ? MakeRef<Keyboard>() : nullptr;
      break;
    case InputDeviceKind::Mouse:
      if (present != bool(s.mouse)) s.mouse = present ? MakeRef<Mouse>() : nullptr;
      break;
    case InputDeviceKind::Touchscreen:
      if (present != bool(s.touchscreen)) s.touchscreen = present ? MakeRef<Touchscreen>() : nullptr;
      break;
  }
  // Actions are bound again because the controls they found earlier may belong to a device that
  // was just removed, or a new device may now match their paths.
  detail::RebindActions();
}

// Accepts "<Mouse>/leftButton", "/Mouse/leftButton" and "Mouse/leftButton". A malformed path, an
// unknown name or an absent device gives null.
InputControl* InputSystem::FindControl(std::string_view path) {
  if (path.empty()) return nullptr;
  std::string_view device, rest;
  if (path.front() == '<') {
    size_t close = path.find('>');
    // The length is checked before the character after '>' is read. In "<Mouse>/leftButton" the
    // '>' is at 6, so the device is the 5 characters from 1 and the control name starts at 8.
    if (close == std::string_view::npos || close + 1 >= path.size() || path[close + 1] != '/') return nullptr;
    device = path.substr(1, close - 1);
    rest = path.substr(close + 2);
  } else {
    if (path.front() == '/') path.remove_prefix(1);
    size_t slash = path.find('/');
    if (slash == std::string_view::npos) return nullptr;
    device = path.substr(0, slash);
    rest = path.substr(slash + 1);
  }
  State& s = S();
  InputDevice* d = device == "Keyboard" ? static_cast<InputDevice*>(s.keyboard.get())
                   : device == "Mouse" ? static_cast<InputDevice*>(s.mouse.get())
                   : device == "Touchscreen" || device == "Pointer" ? static_cast<InputDevice*>(s.touchscreen.get())
                   : nullptr;
  // "Pointer" means the touchscreen when there is one, else the mouse.
  if (device == "Pointer" && !d) d = s.mouse.get();
  if (!d) return nullptr;
  // Dropped for every device, so "<Pointer>/primaryTouch/position" still finds a position when the
  // mouse stands in. The prefix is 13 characters long.
  if (rest.starts_with("primaryTouch/")) rest.remove_prefix(13);
  if (d == s.touchscreen.get() && rest == "primaryTouch") rest = "press";
  return d->TryGetChildControl(rest);
}

// Returns to the starting state with new devices, so control pointers taken earlier do not refer
// to the current ones. The update counter goes on counting, and the actions are reset before the
// controls they may refer to are replaced.
void InputSystem::Reset() {
  State& s = S();
  {
    std::lock_guard lock(s.queueMutex);
    s.queue.clear();
  }
  detail::ResetActions();
  s.keyboard = MakeRef<Keyboard>();
  s.mouse = MakeRef<Mouse>();
  s.touchscreen = nullptr;
  s.lock = CursorLockMode::None;
  s.cursorVisible = true;
  s.changed.Clear();
  detail::ResetLegacyInput();
}

}  // namespace corvend::engine
