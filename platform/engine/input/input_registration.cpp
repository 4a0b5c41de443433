/*
 * Publishes the input devices, actions, cursor and polling functions to the object registry under
 * their script names. Small adapter functions come first, for members that need another signature
 * or an extra check; RegisterAll then lists the types with their properties, methods and events.
 * Polling of keys, axes and typed text passes one optional gate, while devices and actions are
 * bound without it. RegisterInputTypes is the entry point: it does its work once, registering the
 * types, putting the input update in the player loop and adding a startup reset.
 */
#include "platform/engine/input/input_registration.h"

#include <cctype>

#include "platform/engine/engine_modules.h"
#include "platform/engine/event_registration.h"
#include "platform/engine/input/input_action.h"
#include "platform/engine/input/legacy_input.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

using object::Arg;
using object::Overload;
using object::Register;

inline constexpr std::string_view kInputNamespace = "Corvend.Engine.InputSystem";

// Empty tag types that give the registry a type to hang the static functions of Input and Cursor
// on; they carry no state.
struct InputApi {};
struct CursorApi {};

// Derives the script name of a key from its control name, so there is no second list to maintain.
// "1" becomes "Digit1", since an identifier cannot begin with a digit; "oem2" becomes "OEM2";
// "imeSelected" becomes "IMESelected", where the general rule would give "ImeSelected"; "space"
// falls through to "Space". An empty control name gives "None".
std::string KeyEnumName(Key k) {
  std::string n(KeyControlName(k));
  if (n.empty()) return "None";
  if (std::isdigit(static_cast<unsigned char>(n[0]))) return "Digit" + n;
  if (n.starts_with("oem")) return "OEM" + n.substr(3);
  if (n == "imeSelected") return "IMESelected";
  n[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(n[0])));
  return n;
}

// These adapters wrap in a Ref what the C++ side returns as a reference or raw pointer.
// InputActionMap::FindAction returns null when no action has the name, and the Ref is then built
// from null.
Ref<KeyControl> KeyOf(Keyboard& k, Key key) { return Ref<KeyControl>(&k[key]); }
Ref<InputControl> MouseButtonOf(Mouse& m, MouseButton b) { return Ref<InputControl>(&m.button(b)); }
Ref<InputControl> ChildControl(const InputDevice& d, std::string path) { return Ref<InputControl>(d.TryGetChildControl(path)); }
Ref<InputAction> FindAction(const InputActionMap& m, std::string name) { return Ref<InputAction>(m.FindAction(name)); }
// The Mouse accessors are non-const while these getters take a const Mouse. The cast lets them be
// called and changes nothing in the device: the accessors only dereference a stored Ref.
InputControl* MouseLeft(const Mouse& m) { return &const_cast<Mouse&>(m).leftButton(); }
InputControl* MouseRight(const Mouse& m) { return &const_cast<Mouse&>(m).rightButton(); }
InputControl* MouseMiddle(const Mouse& m) { return &const_cast<Mouse&>(m).middleButton(); }
InputControl* MouseForward(const Mouse& m) { return &const_cast<Mouse&>(m).forwardButton(); }
InputControl* MouseBack(const Mouse& m) { return &const_cast<Mouse&>(m).backButton(); }
InputControl* MousePosition(const Mouse& m) { return &const_cast<Mouse&>(m).position(); }
InputControl* MouseDelta(const Mouse& m) { return &const_cast<Mouse&>(m).delta(); }
InputControl* MouseScroll(const Mouse& m) { return &const_cast<Mouse&>(m).scroll(); }
Vector2 PrimaryPosition(const Touchscreen& t) { return t.primaryTouch().position; }
Vector2 PrimaryDelta(const Touchscreen& t) { return t.primaryTouch().delta; }
TouchPhase PrimaryPhase(const Touchscreen& t) { return t.primaryTouch().phase; }
bool PrimaryPressed(const Touchscreen& t) { return t.primaryTouch().isInProgress(); }
int PrimaryId(const Touchscreen& t) { return t.primaryTouch().touchId; }
Vector2 TouchPosition(const Touch& t) { return t.position; }
Vector2 TouchDelta(const Touch& t) { return t.delta; }
TouchPhase TouchPhaseOf(const Touch& t) { return t.phase; }
int TouchId(const Touch& t) { return t.touchId; }
// A name already in the map makes this throw std::invalid_argument. In an enabled map the new
// action is enabled before the call returns, so the map's actionTriggered can fire before the
// caller has the action.
Ref<InputAction> AddAction(InputActionMap& m, std::string name, InputActionType type, std::string binding) {
  return Ref<InputAction>(m.AddAction(std::move(name), type, std::move(binding)));
}
// Reads the control now, not a value saved with the event: a context kept after its callback gives
// the control's later value. Without a control the result is zero.
Vector2 ContextVector2(const InputActionCallbackContext& c) { return c.ReadValueVector2(); }
float ContextFloat(const InputActionCallbackContext& c) { return c.ReadValueFloat(); }
// Optional gate for key polling, asked afresh at each call; null means input is never withheld.
bool (*g_keyInputWithheld)() = nullptr;
bool Withheld() { return g_keyInputWithheld != nullptr && g_keyInputWithheld(); }

// While withheld, keys read as up with no edges, axes as zero and typed text as empty. The gate
// only replaces the answer and leaves the devices alone: a key still held when it opens reads as
// held again, and a release during the withheld time gives no GetKeyUp.
bool GetKeyOf(Key key) { return !Withheld() && Input::GetKey(key); }
bool GetKeyDownOf(Key key) { return !Withheld() && Input::GetKeyDown(key); }
bool GetKeyUpOf(Key key) { return !Withheld() && Input::GetKeyUp(key); }
bool GetKeyByName(std::string name) { return !Withheld() && Input::GetKey(std::string_view(name)); }
bool GetKeyDownByName(std::string name) { return !Withheld() && Input::GetKeyDown(std::string_view(name)); }
bool GetKeyUpByName(std::string name) { return !Withheld() && Input::GetKeyUp(std::string_view(name)); }
float GetAxis(std::string name) { return Withheld() ? 0.0f : Input::GetAxis(name); }
float GetAxisRaw(std::string name) { return Withheld() ? 0.0f : Input::GetAxisRaw(name); }
bool AnyKey() { return !Withheld() && Input::anyKey(); }
bool AnyKeyDown() { return !Withheld() && Input::anyKeyDown(); }
std::string InputString() { return Withheld() ? std::string() : Input::inputString(); }

void RegisterAll() {
  object::Module& m = object::DefineModule(kEngineCoreModule);
  {
    // Relies on key codes running without gaps from 0 to kKeyCount - 1. Names and values come from
    // the same loop, so a new key needs no line here.
    auto b = Register<Key>(m, kInputNamespace, "Key");
    for (int i = 0; i < kKeyCount; ++i) b.EnumValue(KeyEnumName(static_cast<Key>(i)), static_cast<Key>(i));
  }
  // Unlike Key, the enums from here on are listed by hand: a value added in the header stays
  // unknown to scripts until it is added here too.
  Register<MouseButton>(m, kInputNamespace, "MouseButton")
      .EnumValue("Left", MouseButton::Left).EnumValue("Right", MouseButton::Right)
      .EnumValue("Middle", MouseButton::Middle).EnumValue("Forward", MouseButton::Forward)
      .EnumValue("Back", MouseButton::Back);
  Register<TouchPhase>(m, kInputNamespace, "TouchPhase")
      .EnumValue("None", TouchPhase::None).EnumValue("Began", TouchPhase::Began)
      .EnumValue("Moved", TouchPhase::Moved).EnumValue("Ended", TouchPhase::Ended)
      .EnumValue("Canceled", TouchPhase::Canceled).EnumValue("Stationary", TouchPhase::Stationary);
  Register<CursorLockMode>(m, kEngineNamespace, "CursorLockMode")
      .EnumValue("None", CursorLockMode::None).EnumValue("Locked", CursorLockMode::Locked)
      .EnumValue("Confined", CursorLockMode::Confined);
  Register<InputActionType>(m, kInputNamespace, "InputActionType")
      .EnumValue("Value", InputActionType::Value).EnumValue("Button", InputActionType::Button)
      .EnumValue("PassThrough", InputActionType::PassThrough);
  Register<InputActionPhase>(m, kInputNamespace, "InputActionPhase")
      .EnumValue("Disabled", InputActionPhase::Disabled).EnumValue("Waiting", InputActionPhase::Waiting)
      .EnumValue("Started", InputActionPhase::Started).EnumValue("Performed", InputActionPhase::Performed)
      .EnumValue("Canceled", InputActionPhase::Canceled);

  Register<InputControl>(m, kInputNamespace, "InputControl")
      .Property<&InputControl::name>("name")
      .Property<&InputControl::path>("path")
      .Property<&InputControl::device>("device")
      .Property<&InputControl::isPressed>("isPressed")
      .Property<&InputControl::wasPressedThisFrame>("wasPressedThisFrame")
      .Property<&InputControl::wasReleasedThisFrame>("wasReleasedThisFrame")
      .Method<&InputControl::ReadValue>("ReadValue")
      .Method<&InputControl::ReadVector2>("ReadVector2")
      .Method<&InputControl::IsActuated>("IsActuated");
  Register<KeyControl>(m, kInputNamespace, "KeyControl").Base<InputControl>().Property<&KeyControl::keyCode>("keyCode");
  Register<InputDevice>(m, kInputNamespace, "InputDevice")
      .Property<&InputDevice::name>("name")
      .InstanceMethod<&ChildControl>("TryGetChildControl", {Arg("path")});
  // current is a static getter among instance members and gives null while no keyboard is present,
  // so scripts must test it. The C++ operator[] is offered to scripts as GetKey.
  Register<Keyboard>(m, kInputNamespace, "Keyboard")
      .Base<InputDevice>()
      .Property<&Keyboard::current>("current")
      .InstanceMethod<&KeyOf>("GetKey", {Arg("key")})
      .Property<&Keyboard::anyKeyPressed>("anyKeyIsPressed");
  Register<Mouse>(m, kInputNamespace, "Mouse")
      .Base<InputDevice>()
      .Property<&Mouse::current>("current")
      .Property<&MouseLeft>("leftButton")
      .Property<&MouseRight>("rightButton")
      .Property<&MouseMiddle>("middleButton")
      .Property<&MouseForward>("forwardButton")
      .Property<&MouseBack>("backButton")
      .Property<&MousePosition>("position")
      .Property<&MouseDelta>("delta")
      .Property<&MouseScroll>("scroll")
      .InstanceMethod<&MouseButtonOf>("GetButton", {Arg("button")})
      .Method<&Mouse::WarpCursorPosition>("WarpCursorPosition", {Arg("position")});
  Register<Touch>(m, kInputNamespace, "Touch")
      .Constructor<>()
      .Property<&TouchPosition>("position")
      .Property<&TouchDelta>("delta")
      .Property<&TouchPhaseOf>("phase")
      .Property<&TouchId>("touchId");
  Register<Touchscreen>(m, kInputNamespace, "Touchscreen")
      .Base<InputDevice>()
      .Property<&Touchscreen::current>("current")
      .Property<&PrimaryPosition>("primaryTouchPosition")
      .Property<&PrimaryDelta>("primaryTouchDelta")
      .Property<&PrimaryPhase>("primaryTouchPhase")
      .Property<&PrimaryPressed>("primaryTouchPressed")
      .Property<&PrimaryId>("primaryTouchId");
  // The defaults repeat those of the C++ constructor and must change together with them. With no
  // arguments a script gets an unnamed Value action without bindings, which stays disabled until
  // Enable is called.
  Register<InputAction>(m, kInputNamespace, "InputAction")
      .Constructor<std::string, InputActionType, std::string>({Arg("name", std::string()),
                                                              Arg("type", InputActionType::Value),
                                                              Arg("binding", std::string())})
      .Property<&InputAction::name>("name")
      .Property<&InputAction::type>("type")
      .Property<&InputAction::phase>("phase")
      .Property<&InputAction::enabled>("enabled")
      .Property<&InputAction::inProgress>("inProgress")
      .Property<&InputAction::activeControl>("activeControl")
      .Property<&InputAction::actionMap>("actionMap")
      .Method<&InputAction::AddBinding>("AddBinding", {Arg("path")})
      .Method<&InputAction::Enable>("Enable")
      .Method<&InputAction::Disable>("Disable")
      .Method<&InputAction::IsPressed>("IsPressed")
      .Method<&InputAction::WasPressedThisFrame>("WasPressedThisFrame")
      .Method<&InputAction::WasReleasedThisFrame>("WasReleasedThisFrame")
      .Method<&InputAction::ReadValueFloat>("ReadValueFloat")
      .Method<&InputAction::ReadValueVector2>("ReadValueVector2")
      .Event<&InputAction::started>("started", {"context"})
      .Event<&InputAction::performed>("performed", {"context"})
      .Event<&InputAction::canceled>("canceled", {"context"});
  Register<InputActionCallbackContext>(m, kInputNamespace, "CallbackContext")
      .Constructor<>()
      .NestedIn<InputAction>()
      .Field<&InputActionCallbackContext::action>("action")
      .Field<&InputActionCallbackContext::control>("control")
      .Field<&InputActionCallbackContext::phase>("phase")
      .Field<&InputActionCallbackContext::time>("time")
      .Property<&InputActionCallbackContext::started>("started")
      .Property<&InputActionCallbackContext::performed>("performed")
      .Property<&InputActionCallbackContext::canceled>("canceled")
      .InstanceMethod<&ContextFloat>("ReadValueFloat")
      .InstanceMethod<&ContextVector2>("ReadValueVector2");
  // FindAction compares whole names only, with case, whatever the argument is called.
  Register<InputActionMap>(m, kInputNamespace, "InputActionMap")
      .Constructor<std::string>({Arg("name", std::string())})
      .Property<&InputActionMap::name>("name")
      .Property<&InputActionMap::enabled>("enabled")
      .InstanceMethod<&AddAction>("AddAction", {Arg("name"), Arg("type", InputActionType::Value),
                                                Arg("binding", std::string())})
      .InstanceMethod<&FindAction>("FindAction", {Arg("nameOrId")})
      .Method<&InputActionMap::Enable>("Enable")
      .Method<&InputActionMap::Disable>("Disable")
      .Event<&InputActionMap::actionTriggered>("actionTriggered", {"context"});

  // A second function in Property is the setter; the properties above pass a getter alone and are
  // read-only.
  Register<CursorApi>(m, kEngineNamespace, "Cursor")
      .Property<&Cursor::lockState, &Cursor::SetLockState>("lockState")
      .Property<&Cursor::visible, &Cursor::SetVisible>("visible");
  // GetKey, GetKeyDown and GetKeyUp are each registered twice, once for a Key and once for a name,
  // and differ by argument type. Mouse buttons, pointer and touch bind straight to Input, so
  // withholding key input does not affect them. A new key or axis function needs an adapter with
  // the Withheld test to obey the gate.
  Register<InputApi>(m, kEngineNamespace, "Input")
      .Method<&GetKeyOf>("GetKey", {Arg("key")})
      .Method<&GetKeyDownOf>("GetKeyDown", {Arg("key")})
      .Method<&GetKeyUpOf>("GetKeyUp", {Arg("key")})
      .Method<&GetKeyByName>("GetKey", {Arg("name")})
      .Method<&GetKeyDownByName>("GetKeyDown", {Arg("name")})
      .Method<&GetKeyUpByName>("GetKeyUp", {Arg("name")})
      .Method<&Input::GetMouseButton>("GetMouseButton", {Arg("button")})
      .Method<&Input::GetMouseButtonDown>("GetMouseButtonDown", {Arg("button")})
      .Method<&Input::GetMouseButtonUp>("GetMouseButtonUp", {Arg("button")})
      .Method<&GetAxis>("GetAxis", {Arg("axisName")})
      .Method<&GetAxisRaw>("GetAxisRaw", {Arg("axisName")})
      .Method<&Input::GetTouch>("GetTouch", {Arg("index")})
      .Property<&AnyKey>("anyKey")
      .Property<&AnyKeyDown>("anyKeyDown")
      .Property<&InputString>("inputString")
      .Property<&Input::mousePosition>("mousePosition")
      .Property<&Input::mouseScrollDelta>("mouseScrollDelta")
      .Property<&Input::mousePresent>("mousePresent")
      .Property<&Input::touchCount>("touchCount")
      .Property<&Input::touchSupported>("touchSupported");
}

}  // namespace

// Replaces any earlier gate; null removes it. Only the pointer is kept, so the function must stay
// callable for as long as it is set.
void SetScriptKeyInputWithheld(bool (*withheld)()) { g_keyInputWithheld = withheld; }

void RegisterInputTypes() {
  static bool done = false;
  if (done) return;
  // Set before the work, so a call made from within the registration below returns at once instead
  // of registering twice.
  done = true;
  RegisterEngineTypes();
  RegisterAll();
  // Registering types alone applies no events: Install makes the update run at frame begin. The
  // hook has Reset restore the default devices, empty queue and free cursor in the
  // SubsystemRegistration phase.
  InputSystem::Install();
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "Input.Reset", &InputSystem::Reset);
}

}  // namespace corvend::engine
