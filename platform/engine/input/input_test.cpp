/*
 * Drives the input code end to end: tests queue synthetic events through InputInjection, step a
 * manual clock by one frame, then read the outcome from Input, the devices and InputAction
 * callbacks. Injected events take effect when Frame() runs the update, so the order of injections
 * and frames is part of what each test checks. Key edges, typed text, mouse delta and scroll last
 * for a single frame, while held buttons and the pointer position persist. Devices are reached
 * through static accessors, so state is shared between tests and SetUp initializes the engine
 * before each one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/input/input_action.h"
#include "platform/engine/input/input_registration.h"
#include "platform/engine/input/legacy_input.h"
#include "platform/engine/player_loop.h"
#include "platform/object/type.h"

namespace corvend::engine {
namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration goes first so that its start-up hook is already in place when the engine
    // initializes.
    RegisterInputTypes();
    Engine::Initialize();
  }
  // The fixed 0.1 s step matters to the axis test: at 3 units per second an axis moves 0.3 per
  // frame.
  void Frame() { clock.StepFrame(0.1); }
  ManualClock clock;
};

TEST_F(InputTest, KeyPressedHeldReleasedAcrossFrames) {
  struct Expect { bool down, held, up; };
  // Reads all three queries without advancing the clock, so it describes the frame most recently
  // stepped.
  auto check = [&](Key k, Expect e, const char* when) {
    EXPECT_EQ(Input::GetKeyDown(k), e.down) << when;
    EXPECT_EQ(Input::GetKey(k), e.held) << when;
    EXPECT_EQ(Input::GetKeyUp(k), e.up) << when;
  };
  InputInjection::KeyDown(Key::Space);
  check(Key::Space, {false, false, false}, "before the update applies it");
  Frame();
  check(Key::Space, {true, true, false}, "frame of the press");
  Frame();
  check(Key::Space, {false, true, false}, "held");
  InputInjection::KeyUp(Key::Space);
  // The release frame reports the up edge with held already false; the two are not true together
  // here.
  Frame();
  check(Key::Space, {false, false, true}, "frame of the release");
  Frame();
  check(Key::Space, {false, false, false}, "after");

  // Down and up before one update: both edges in that frame, not held.
  InputInjection::KeyPress(Key::A);
  Frame();
  check(Key::A, {true, false, true}, "tap within one frame");
  // The lookup by name resolves to Key::A and sees the same frame's edge as the enum query.
  EXPECT_TRUE(Input::GetKeyDown("a"));
  EXPECT_THROW(Input::GetKey("no such key"), std::invalid_argument);
}

TEST_F(InputTest, TypedTextMouseAndLegacyAxes) {
  // C3 A9 decodes to U+00E9 and is encoded back to the same two bytes, while FF cannot start a
  // sequence and is dropped without losing the "!" after it.
  InputInjection::Text("h\xC3\xA9\xFF!");  // an invalid byte is skipped
  InputInjection::MouseMove({10, 20});
  InputInjection::MouseMove({15, 18});
  InputInjection::Scroll({0, 2});
  InputInjection::MouseButton(MouseButton::Right, true);
  Frame();
  EXPECT_EQ(Input::inputString(), "h\xC3\xA9!");
  EXPECT_EQ(Input::mousePosition(), Vector3(15, 18, 0));
  // Both moves fall in one frame, so the delta is their sum: 10 and then 5 give 15, which the
  // sensitivity of 0.1 turns into 1.5.
  EXPECT_FLOAT_EQ(Input::GetAxis("Mouse X"), 15 * Input::kMouseSensitivity);
  EXPECT_FLOAT_EQ(Input::GetAxis("Mouse ScrollWheel"), 2 * Input::kWheelScale);
  EXPECT_TRUE(Input::GetMouseButtonDown(1));
  Frame();
  EXPECT_EQ(Input::inputString(), "");
  // Delta and scroll return to zero in a frame without mouse events, whereas the button below
  // stays held because no release was sent.
  EXPECT_EQ(Mouse::current()->delta().ReadVector2(), Vector2::zero);
  EXPECT_EQ(Mouse::current()->scroll().ReadVector2(), Vector2::zero);
  EXPECT_TRUE(Input::GetMouseButton(1));

  // Smoothed axis: 3 units/s over 0.1 s frames; raw is immediate; reversal snaps to 0.
  InputInjection::KeyDown(Key::D);
  Frame();
  EXPECT_FLOAT_EQ(Input::GetAxisRaw("Horizontal"), 1.0f);
  EXPECT_NEAR(Input::GetAxis("Horizontal"), 0.3f, 1e-5);
  Frame();
  EXPECT_NEAR(Input::GetAxis("Horizontal"), 0.6f, 1e-5);
  InputInjection::KeyUp(Key::D);
  InputInjection::KeyDown(Key::LeftArrow);
  Frame();
  // The axis stood at 0.6. Reversing first snaps it to 0 and then moves it 0.3 towards -1, all in
  // one frame; without the snap it would read 0.3.
  EXPECT_NEAR(Input::GetAxis("Horizontal"), -0.3f, 1e-5);
  // GetAxis passes names it does not smooth on to GetAxisRaw, which throws for unknown ones.
  EXPECT_THROW(Input::GetAxis("Jump"), std::invalid_argument);
}

TEST_F(InputTest, ActionPhases) {
  std::vector<std::string> log;
  auto record = [&log](InputAction& a) {
    a.started.Add([&log](const InputActionCallbackContext& c) { log.push_back("started " + c.action->name()); });
    a.performed.Add([&log](const InputActionCallbackContext& c) {
      // Three characters of the number are enough for one decimal, as in "1.0". For the
      // two-dimensional controls the float read matches x: scroll (0, 1) logs 0.0 and position (3,
      // 4) logs 3.0.
      log.push_back("performed " + c.action->name() + " " + std::to_string(c.ReadValueFloat()).substr(0, 3));
    });
    a.canceled.Add([&log](const InputActionCallbackContext& c) { log.push_back("canceled " + c.action->name()); });
  };
  auto map = object::MakeRef<InputActionMap>("test");
  InputAction* jump = map->AddAction("jump", InputActionType::Button, "<Keyboard>/space");
  InputAction* wheel = map->AddAction("wheel", InputActionType::Value, "<Mouse>/scroll");
  InputAction* pos = map->AddAction("pos", InputActionType::PassThrough, "<Mouse>/position");
  // Action names are unique within a map, so the duplicate is rejected.
  EXPECT_THROW(map->AddAction("jump"), std::invalid_argument);
  for (auto* a : map->actions()) record(*a);
  int triggered = 0;
  // The map-level event fires for every phase of every action, which is why its count must equal
  // the number of log entries.
  map->actionTriggered.Add([&](const InputActionCallbackContext&) { ++triggered; });

  InputInjection::KeyDown(Key::Space);
  Frame();
  EXPECT_EQ(jump->phase(), InputActionPhase::Disabled);
  EXPECT_TRUE(log.empty()) << "a disabled map reports nothing";

  map->Enable();
  EXPECT_TRUE(log.empty()) << "a button already held does not start on enable";
  // Space has been down since before Enable, so it must be released and pressed again to start the
  // action. Both events go into one frame, and the new press still counts.
  InputInjection::KeyUp(Key::Space);
  InputInjection::KeyDown(Key::Space);
  Frame();
  InputInjection::KeyUp(Key::Space);
  InputInjection::Scroll({0, 1});
  InputInjection::MouseMove({3, 4});
  Frame();
  Frame();  // the wheel comes to rest
  // The three action types differ here: the button starts and performs on the press, the value
  // action starts when it leaves zero and cancels on returning to it, and the pass-through action
  // only performs.
  EXPECT_EQ(log, (std::vector<std::string>{"started jump", "performed jump 1.0", "canceled jump", "started wheel",
                                           "performed wheel 0.0", "performed pos 3.0", "canceled wheel"}));
  EXPECT_EQ(triggered, 7);
  EXPECT_EQ(jump->phase(), InputActionPhase::Waiting);

  // Disabling an action in progress cancels it.
  log.clear();
  InputInjection::KeyDown(Key::Space);
  Frame();
  EXPECT_TRUE(jump->IsPressed());
  EXPECT_TRUE(jump->WasPressedThisFrame());
  map->Disable();
  // No frame is stepped after Disable, so the cancel callback must have run inside that call.
  EXPECT_EQ(log, (std::vector<std::string>{"started jump", "performed jump 1.0", "canceled jump"}));
  EXPECT_EQ(jump->phase(), InputActionPhase::Disabled);
  (void)wheel;
  (void)pos;
}

TEST_F(InputTest, ValueActionStartsOnEnableAndTracksChanges) {
  InputInjection::MouseMove({5, 5});
  Frame();
  // This action belongs to no map and is enabled on its own.
  InputAction move("move", InputActionType::Value, "<Mouse>/position");
  std::vector<InputActionPhase> phases;
  auto rec = [&](const InputActionCallbackContext& c) { phases.push_back(c.phase); };
  move.started.Add(rec);
  move.performed.Add(rec);
  move.canceled.Add(rec);
  move.Enable();
  InputInjection::MouseMove({6, 5});
  InputInjection::MouseMove({0, 0});
  Frame();
  using P = InputActionPhase;
  // The pointer already rests at (5, 5), which accounts for Started and the first Performed. The
  // move to (6, 5) gives the second Performed and the move to (0, 0) gives Canceled, so two moves
  // in one frame are reported separately.
  EXPECT_EQ(phases, (std::vector<P>{P::Started, P::Performed, P::Performed, P::Canceled}));
  EXPECT_EQ(move.ReadValueVector2(), Vector2::zero);
}

TEST_F(InputTest, TouchscreenPrimaryTouchAndDevicePresence) {
  InputInjection::Touch(1, TouchPhase::Began, {1, 1});
  Frame();
  // Events for a device that is not present are dropped, not kept for later: touch 1 is missing
  // from the count of 2 below.
  EXPECT_EQ(Touchscreen::current(), nullptr) << "no touch screen by default";
  EXPECT_EQ(Input::touchCount(), 0);

  InputSystem::SetDevicePresent(InputDeviceKind::Touchscreen, true);
  InputInjection::Touch(7, TouchPhase::Began, {10, 10});
  InputInjection::Touch(8, TouchPhase::Began, {50, 50});
  Frame();
  const Touchscreen& ts = *Touchscreen::current();
  // The first finger down becomes the primary touch, even though touch 8 begins in the same frame.
  EXPECT_EQ(ts.primaryTouch().touchId, 7);
  EXPECT_EQ(ts.primaryTouch().phase, TouchPhase::Began);
  EXPECT_EQ(Input::touchCount(), 2);
  InputInjection::Touch(7, TouchPhase::Moved, {14, 13});
  Frame();
  // The delta is measured from the previous position: (14, 13) minus (10, 10).
  EXPECT_EQ(ts.primaryTouch().delta, Vector2(4, 3));
  Frame();
  // A frame without events for the finger turns Moved into Stationary and clears its delta.
  EXPECT_EQ(ts.primaryTouch().phase, TouchPhase::Stationary);
  EXPECT_EQ(ts.primaryTouch().delta, Vector2::zero);
  InputInjection::Touch(7, TouchPhase::Ended, {14, 13});
  InputInjection::Touch(99, TouchPhase::Moved, {0, 0});  // unknown touch: ignored
  Frame();
  EXPECT_EQ(ts.primaryTouch().phase, TouchPhase::Ended);
  Frame();
  // An ended touch stays readable for the frame in which it ends and is removed in the next,
  // leaving only touch 8.
  EXPECT_EQ(ts.primaryTouch().phase, TouchPhase::None);
  EXPECT_EQ(Input::touchCount(), 1);
  EXPECT_THROW(Input::GetTouch(1), std::out_of_range);

  // A repeated Began moves the touch; fingers past the limit are ignored.
  InputInjection::Touch(8, TouchPhase::Began, {52, 50});
  for (int id = 100; id < 120; ++id) InputInjection::Touch(id, TouchPhase::Began, {1, 1});
  Frame();
  EXPECT_EQ(Input::touchCount(), static_cast<int>(Touchscreen::kMaxTouches));
  // Touch 8 has moved up to index 0 since touch 7 was removed. Its second Began keeps the entry
  // and yields a delta of (52, 50) minus (50, 50).
  EXPECT_EQ(Input::GetTouch(0).touchId, 8);
  EXPECT_EQ(Input::GetTouch(0).delta, Vector2(2, 0));

  // Without frames the queue stops growing; the events already queued still apply.
  for (int i = 0; i < 10000; ++i) InputInjection::MouseMove({static_cast<float>(i), 0});
  Frame();
  // The queue keeps the oldest 4096 events, x = 0 to 4095, and discards the later ones.
  EXPECT_EQ(Input::mousePosition().x, 4095);

  InputSystem::SetDevicePresent(InputDeviceKind::Keyboard, false);
  InputInjection::KeyDown(Key::W);
  Frame();
  // With the keyboard absent, key queries answer false instead of failing.
  EXPECT_FALSE(Input::GetKey(Key::W));
  EXPECT_EQ(InputSystem::FindControl("<Keyboard>/w"), nullptr);
}

TEST_F(InputTest, ControlPathsAndKeyNames) {
  // Comparing addresses shows that a path leads to the device's own control, not to a copy. Both
  // the "<Device>" and "/Device" forms are accepted.
  EXPECT_EQ(InputSystem::FindControl("<Keyboard>/leftShift"), &(*Keyboard::current())[Key::LeftShift]);
  EXPECT_EQ(InputSystem::FindControl("/Mouse/leftButton"), &Mouse::current()->leftButton());
  for (const char* bad : {"", "<Keyboard", "<Keyboard>", "<Gamepad>/a", "Keyboard", "<Keyboard>/nope"})
    EXPECT_EQ(InputSystem::FindControl(bad), nullptr) << bad;
  EXPECT_EQ((*Keyboard::current())[Key::Digit0].path(), "/Keyboard/0");
  struct Case { const char* name; Key key; };
  for (auto c : {Case{"left shift", Key::LeftShift}, Case{"[3]", Key::Numpad3}, Case{"F12", Key::F12},
                 Case{"return", Key::Enter}, Case{"UP", Key::UpArrow}})
    EXPECT_EQ(KeyFromName(c.name), c.key) << c.name;
  // F1 is 94, so F12 is 94 + 11. This pins the numeric values that scripts depend on.
  EXPECT_EQ(static_cast<int>(Key::F12), 105);
  EXPECT_EQ(object::TypeOf<Key>().FullName(), "Corvend.Engine.InputSystem.Key");
}

}  // namespace
}  // namespace corvend::engine
