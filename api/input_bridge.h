#pragma once
// Keyboard, mouse and cursor for scripts: InputBridge turns the input system's control
// callbacks into a few script events and answers state queries. KeyboardInput and
// MouseInput each own one action map and raise typed events.
//
// While a text field of a protected scene has focus (the platform's login, chat or
// console input), Game scripts get no key events and their key queries answer "not
// pressed", so a game cannot read what the player types into the platform. A key that
// went down before the focus still reports its release, so no key stays held for them.

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/call_context.h"
#include "core/luau_context.h"
#include "core/singleton.h"
#include "platform/engine/input/input_action.h"
#include "platform/engine/vector.h"
#include "platform/object/event.h"
#include "platform/object/registration.h"

namespace corvend::api {

using engine::Ref;

// An event whose handlers belong to a script context. Handlers added by scripts (through
// the object layer) belong to the calling context; handlers added from C++ are the
// platform's own. Raising can leave out the Game handlers.
template <class... A>
class ContextEvent {
 public:
  using Handler = std::function<void(A...)>;
  struct ScriptHandler {
    Handler fn;
  };

  object::EventToken Add(Handler h) { return Add(std::move(h), core::LuauContext::Protected); }
  object::EventToken Add(ScriptHandler h) { return Add(std::move(h.fn), core::CallContext::CurrentContext); }
  object::EventToken Add(Handler h, core::LuauContext owner) {
    return owner == core::LuauContext::Protected ? protected_.Add(std::move(h)) * 2 + 1 : game_.Add(std::move(h)) * 2;
  }
  bool Remove(object::EventToken token) {
    return (token & 1) != 0 ? protected_.Remove(token / 2) : game_.Remove(token / 2);
  }
  // Platform handlers first, then (when included) the Game handlers.
  void Raise(bool includeGame, A... args) {
    protected_.Raise(args...);
    if (includeGame) game_.Raise(args...);
  }
  std::size_t HandlerCount() const { return protected_.HandlerCount() + game_.HandlerCount(); }

 private:
  object::Event<A...> protected_, game_;
};

class Disposable {
 public:
  virtual ~Disposable() = default;
  virtual void Dispose() = 0;
};

// An input source over one action map of its own; disposing disables the map.
class ActionMapInput : public Disposable {
 public:
  ~ActionMapInput() override { Dispose(); }
  void Dispose() override;

 protected:
  explicit ActionMapInput(std::string mapName);
  // Subscribes to every action of the map, then enables it.
  void Start(std::function<void(const engine::InputActionCallbackContext&)> onTriggered);
  Ref<engine::InputActionMap> _inputMap;

 private:
  object::EventToken token_ = 0;
};

class KeyboardInput final : public ActionMapInput {
 public:
  KeyboardInput();
  object::Event<engine::Key> KeyDown;
  object::Event<engine::Key> KeyUp;
};

class MouseInput final : public ActionMapInput {
 public:
  MouseInput();
  object::Event<std::int32_t, bool> OnButton;  // 0 left, 1 right, 2 middle, 3 forward, 4 back
  object::Event<engine::Vector2> OnMove;
  object::Event<float> OnScroll;
};

class InputBridge final : public core::Singleton<InputBridge> {
  CORVEND_OBJECT(InputBridge)

 public:
  // Game scripts use it as an object.
  static constexpr bool kOpenToGameScripts = true;
  static constexpr const char* kScheme = "MouseKeyboard";

  // Handlers take boxed values: (key code as int32, down), (down), (amount), (position).
  ContextEvent<object::Value, object::Value> keyPressEvent;
  object::Event<object::Value> leftMouseButtonPressEvent;
  object::Event<object::Value> rightMouseButtonPressEvent;
  object::Event<object::Value> middleMouseButtonPressEvent;
  object::Event<object::Value> backMouseButtonPressEvent;
  object::Event<object::Value> forwardMouseButtonPressEvent;
  object::Event<object::Value> mouseScrollEvent;
  object::Event<object::Value> mouseMoveEvent;

  bool IsLeftMouseButtonDown() const;
  bool IsRightMouseButtonDown() const;
  bool IsMiddleMouseButtonDown() const;
  bool IsForwardMouseButtonDown() const;
  bool IsBackMouseButtonDown() const;
  bool IsKeyDown(engine::Key key) const;
  engine::Vector2 GetMousePosition() const;
  engine::Vector2 GetMouseDelta() const;
  void WarpCursorPosition(engine::Vector2 pos);
  void SetMouseLocked(bool mouseLocked);
  bool IsMouseLocked() const;
  bool IsCursorVisible() const;
  void SetCursorVisible(bool val);
  std::string GetScheme() const { return kScheme; }
  bool IsPointerOverUI() const;

  // True while a text field of a protected scene has focus and the current caller is
  // not Protected: key input is then withheld from it.
  static bool IsKeyInputWithheld(core::LuauContext caller);
  static bool IsProtectedTextFieldFocused();

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  void RaiseKey(engine::Key key, bool down);

  engine::Vector2 _mouseLockedPos;
  std::vector<std::unique_ptr<Disposable>> _disposables;
  std::bitset<engine::kKeyCount> heldForGame_;  // keys whose press Game scripts were told of
};

void RegisterInputTypes(object::Module& m);

}  // namespace corvend::api

namespace corvend::object::detail {
// Script handlers reach a ContextEvent through the object layer as ScriptHandlers, so
// they belong to the context of the script call that adds them.
template <class... A>
struct EventArgs<api::ContextEvent<A...>> {
  static std::vector<const Type*> Types() { return EventArgs<Event<A...>>::Types(); }
  static typename api::ContextEvent<A...>::ScriptHandler Wrap(BoxedHandler h) {
    return {EventArgs<Event<A...>>::Wrap(std::move(h))};
  }
};
}  // namespace corvend::object::detail
