/*
 * Drives InputBridge with injected keyboard and mouse input and checks which handlers hear of it.
 * The fixture records key events in two lists, one for Game and one for the platform, so a single
 * run shows both what was delivered and what was withheld. Tests inject input, step a frame to
 * have it processed, then compare the lists or query the bridge. The call context, devices and
 * scenes are shared state, which TearDown puts back.
 */
#include "api/input_bridge.h"

#include <gtest/gtest.h>

#include "api/api_registration.h"
#include "bridge/luau_protection.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/controls.h"

namespace corvend::api {
namespace {

using core::LuauContext;
using engine::InputInjection;
using engine::Key;
using engine::Vector2;
using object::Value;

class InputBridgeTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterApiTypes();
    // Comes before the bridge is added below, because OnEnable makes sources only for devices that
    // already exist.
    engine::InputSystem::Install();
    bridge::LuauProtection::ResetOnReload();
    // Set up before CoreScene is announced as loaded, so that the listener is in place to learn of
    // that scene.
    bridge::LuauProtection::SetupProtectedSceneHandleListener();
    core_ = engine::Scene::Create("CoreScene");
    engine::Scene::NotifyLoaded(core_, engine::LoadSceneMode::Additive);
    holder_ = engine::SceneObject::Create("Input");
    input_ = holder_->AddComponent<InputBridge>();
    // The owner is given explicitly, so what these two recorders hear does not depend on the
    // context current at this point.
    input_->keyPressEvent.Add([this](Value k, Value d) { gameKeys_.push_back({k.Get<std::int32_t>(), d.Get<bool>()}); },
                              LuauContext::Game);
    input_->keyPressEvent.Add([this](Value k, Value d) { platformKeys_.push_back({k.Get<std::int32_t>(), d.Get<bool>()}); },
                              LuauContext::Protected);
  }
  void TearDown() override {
    input_->SetEnabled(false);  // before the devices reset: the test's handlers are gone
    // Tests switch the context to Protected and may end that way; the next one must start as Game.
    core::CallContext::CurrentContext = LuauContext::Game;
    field_ = nullptr;
    holder_ = nullptr;
    engine::InputSystem::Reset();
    bridge::LuauProtection::ResetOnReload();
    engine::SceneManager::Reset();
    EngineTest::TearDown();
  }
  void Frame() { clock.StepFrame(0.1); }
  // The platform's own text field (a protected scene's), focused.
  engine::InputField* FocusPlatformField() {
    // The move into core_ is what makes this field protected. field_ keeps the object alive, so
    // the returned pointer must not be used after field_ is replaced or cleared.
    field_ = engine::SceneObject::CreateWithRectTransform("Chat");
    engine::Scene::MoveSceneObjectToScene(field_.get(), core_);
    auto* f = field_->AddComponent<engine::InputField>();
    f->ActivateInputField();
    return f;
  }

  using KeyEvent = std::pair<std::int32_t, bool>;
  engine::Scene core_;
  engine::Ref<engine::SceneObject> holder_, field_;
  // Belongs to the object in holder_, so TearDown uses it before letting that object go.
  InputBridge* input_ = nullptr;
  std::vector<KeyEvent> gameKeys_, platformKeys_;
};

// The exact comparison catches repeats as well as losses: two entries in each list, although the
// key is held over an extra frame.
TEST_F(InputBridgeTest, KeyPressAndReleaseEachRaiseOnce) {
  InputInjection::KeyDown(Key::W);
  Frame();
  Frame();  // held: nothing more
  InputInjection::KeyUp(Key::W);
  Frame();
  const std::vector<KeyEvent> expected{{static_cast<std::int32_t>(Key::W), true}, {static_cast<std::int32_t>(Key::W), false}};
  EXPECT_EQ(gameKeys_, expected);
  EXPECT_EQ(platformKeys_, expected);
}

TEST_F(InputBridgeTest, ProtectedTextFieldFocusWithholdsKeysFromGame) {
  engine::InputField* chat = FocusPlatformField();
  ASSERT_TRUE(chat->isFocused());
  InputInjection::KeyDown(Key::P);
  InputInjection::Text("p");
  Frame();
  EXPECT_TRUE(gameKeys_.empty());
  EXPECT_EQ(platformKeys_.size(), 1u);

  // The key's state is the same for both queries; changing the context alone turns the answer from
  // false to true.
  core::CallContext::CurrentContext = LuauContext::Game;
  EXPECT_FALSE(input_->IsKeyDown(Key::P));
  core::CallContext::CurrentContext = LuauContext::Protected;
  EXPECT_TRUE(input_->IsKeyDown(Key::P));

  // Focus is dropped before P is released, so the release is withheld because its press was, not
  // because of the focus. Q, pressed after the focus ended, gets through.
  chat->DeactivateInputField();
  InputInjection::KeyUp(Key::P);
  InputInjection::KeyDown(Key::Q);
  Frame();
  core::CallContext::CurrentContext = LuauContext::Game;
  EXPECT_TRUE(input_->IsKeyDown(Key::Q));
  // P's press was withheld, and so is its release.
  EXPECT_EQ(gameKeys_, (std::vector<KeyEvent>{{static_cast<std::int32_t>(Key::Q), true}}));
}

// Covers the opposite order: Shift's press was reported, so its release must reach Game even while
// the protected field has focus.
TEST_F(InputBridgeTest, AKeyHeldBeforeTheFocusStillReportsItsRelease) {
  InputInjection::KeyDown(Key::LeftShift);
  Frame();
  engine::InputField* chat = FocusPlatformField();
  InputInjection::KeyDown(Key::H);
  InputInjection::KeyUp(Key::LeftShift);
  Frame();
  chat->DeactivateInputField();
  InputInjection::KeyUp(Key::H);  // its press was withheld: so is its release
  Frame();
  const auto shift = static_cast<std::int32_t>(Key::LeftShift);
  EXPECT_EQ(gameKeys_, (std::vector<KeyEvent>{{shift, true}, {shift, false}}));
  // Shift and H each give a press and a release, and focus hides none of the four from the
  // platform.
  EXPECT_EQ(platformKeys_.size(), 4u);
}

// The field is focused just like the platform's but stays out of core_, which shows that focus
// alone is not enough to withhold keys.
TEST_F(InputBridgeTest, AGameFieldDoesNotWithholdKeys) {
  auto field = engine::SceneObject::CreateWithRectTransform("GameChat");  // the active scene, not protected
  field->AddComponent<engine::InputField>()->ActivateInputField();
  InputInjection::KeyDown(Key::A);
  Frame();
  EXPECT_EQ(gameKeys_.size(), 1u);
}

TEST_F(InputBridgeTest, ScriptHandlersBelongToTheCallingContext) {
  // Goes through the object layer, as a script would, so the handlers are wrapped as
  // ScriptHandlers and take the context current when they are added.
  const object::EventMember* ev = object::TypeOf<InputBridge>().FindEvent("keyPressEvent");
  ASSERT_NE(ev, nullptr);
  int game = 0, platform = 0;
  core::CallContext::CurrentContext = LuauContext::Game;
  const auto gameToken = ev->AddHandler(Value(engine::Ref<InputBridge>(input_)), [&](std::span<const Value>) { ++game; });
  core::CallContext::CurrentContext = LuauContext::Protected;
  ev->AddHandler(Value(engine::Ref<InputBridge>(input_)), [&](std::span<const Value>) { ++platform; });
  FocusPlatformField();
  InputInjection::KeyPress(Key::B);
  Frame();
  // Both halves of the key press are withheld: the press because of the focus, the release because
  // Game never heard the press.
  EXPECT_EQ(game, 0);
  EXPECT_EQ(platform, 2);  // down and up
  // The token must lead back to the Game list, since the bridge keeps two handler lists and picks
  // one from the token's lowest bit.
  EXPECT_TRUE(ev->RemoveHandler(Value(engine::Ref<InputBridge>(input_)), gameToken));
}

TEST_F(InputBridgeTest, MouseButtonsWheelAndMoves) {
  std::vector<bool> left;
  std::vector<float> wheel;
  std::vector<Vector2> moves;
  input_->leftMouseButtonPressEvent.Add([&](Value d) { left.push_back(d.Get<bool>()); });
  input_->mouseScrollEvent.Add([&](Value a) { wheel.push_back(a.Get<float>()); });
  input_->mouseMoveEvent.Add([&](Value p) { moves.push_back(p.Get<Vector2>()); });
  // Three kinds of input share one frame, so each must reach its own event without disturbing the
  // others.
  InputInjection::MouseButton(engine::MouseButton::Left, true);
  InputInjection::Scroll({0, 2});
  InputInjection::MouseMove({40, 30});
  Frame();
  EXPECT_TRUE(input_->IsLeftMouseButtonDown());
  InputInjection::MouseButton(engine::MouseButton::Left, false);
  Frame();  // the wheel comes to rest
  EXPECT_EQ(left, (std::vector<bool>{true, false}));
  // The turn by 2 and the return to 0 give at least two events. The number in between is left
  // open, so just the first and last are compared.
  ASSERT_GE(wheel.size(), 2u);
  EXPECT_EQ(wheel.front(), 2.0f);
  EXPECT_EQ(wheel.back(), 0.0f);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), Vector2(40, 30));
  EXPECT_EQ(input_->GetMousePosition(), Vector2(40, 30));
}

// The pointer starts outside the 800 by 600 screen at (900, -20), so the lock stores (800, 0), and
// unlocking must bring it back there.
TEST_F(InputBridgeTest, LockRememberesTheClampedPointerAndUnlockWarpsBack) {
  engine::Screen::SetResolution(800, 600, false);
  InputInjection::MouseMove({900, -20});
  Frame();
  input_->SetMouseLocked(true);
  EXPECT_TRUE(input_->IsMouseLocked());
  // Moves the pointer during the lock, so a second lock that stored the position again would make
  // the final check fail.
  InputInjection::MouseMove({100, 100});
  Frame();
  input_->SetMouseLocked(true);  // already locked: the stored position stays
  input_->SetMouseLocked(false);
  EXPECT_FALSE(input_->IsMouseLocked());
  EXPECT_EQ(input_->GetMousePosition(), Vector2(800, 0));
  engine::ResetScreenState();
}

// The handlers were added to the bridge, not to its sources, so they work again after re-enabling
// without being added anew.
TEST_F(InputBridgeTest, DisabledBridgeIsSilentUntilEnabledAgain) {
  input_->SetEnabled(false);
  InputInjection::KeyPress(Key::C);
  Frame();
  EXPECT_TRUE(gameKeys_.empty());
  input_->SetEnabled(true);
  InputInjection::KeyPress(Key::C);
  Frame();
  // One press and one release, both from the second key press; the one made while disabled is not
  // delivered late.
  EXPECT_EQ(gameKeys_.size(), 2u);
  EXPECT_EQ(input_->GetScheme(), "MouseKeyboard");
}

}  // namespace
}  // namespace corvend::api
