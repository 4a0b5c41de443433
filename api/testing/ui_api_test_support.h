#pragma once

// Shared set-up of the UI, pool and reference tests: a fresh engine with an 800 x 600
// screen and an event system, the script-facing types registered, the protected-scene
// rule following scene loads, rect-transform helpers and pointer input injected frame by
// frame. Log lines are captured by the engine fixture.

#include <gtest/gtest.h>

#include <string>

#include "api/api_registration.h"
#include "api/ui_api.h"
#include "bridge/luau_protection.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::api::testing {

class UIApiTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    engine::RegisterUITypes();
    engine::RegisterSceneTypes();
    RegisterUIApi(ApiModule());
    EngineTest::SetUp();
    engine::Screen::SetResolution(800, 600, engine::FullScreenMode::Windowed);
    bridge::LuauProtection::ResetOnReload();
    bridge::LuauProtection::SetupProtectedSceneHandleListener();
    events = engine::SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    Frame();
  }
  void TearDown() override {
    bridge::LuauProtection::ResetOnReload();
    engine::SceneManager::Reset();
    EngineTest::TearDown();
  }

  void Frame() { clock.StepFrame(1.0 / 60.0); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  // A loaded additive scene; "MainMenu" and the other reserved names are protected.
  static engine::Scene LoadScene(const std::string& name) {
    engine::Scene s = engine::Scene::Create(name);
    engine::Scene::NotifyLoaded(s, engine::LoadSceneMode::Additive);
    return s;
  }
  static engine::SceneObject* MakeIn(engine::Scene scene, const std::string& name) {
    object::Ref<engine::SceneObject> o = engine::SceneObject::Create(name);
    engine::Scene::MoveSceneObjectToScene(o.get(), scene);
    return o.get();
  }

  // A root overlay canvas with a raycaster.
  engine::Canvas* MakeCanvas(const std::string& name, int sortingOrder = 0) {
    auto o = engine::SceneObject::CreateWithRectTransform(name);
    engine::Canvas* c = o->AddComponent<engine::Canvas>();
    c->SetSortingOrder(sortingOrder);
    o->AddComponent<engine::GraphicRaycaster>();
    engine::Canvas::ForceUpdateCanvases();
    return c;
  }
  // A child rect centred on its parent's centre, offset by pos, with an image to hit.
  engine::SceneObject* MakeRect(const std::string& name, engine::SceneObject* parent, engine::Vector2 pos = {},
                                engine::Vector2 size = {100, 100}) {
    auto o = engine::SceneObject::CreateWithRectTransform(name);
    auto* rt = RT(o.get());
    rt->SetParent(parent->transform(), false);
    rt->SetAnchorMin({0.5f, 0.5f});
    rt->SetAnchorMax({0.5f, 0.5f});
    rt->SetSizeDelta(size);
    rt->SetAnchoredPosition(pos);
    o->AddComponent<engine::Image>();
    return o.get();
  }
  static engine::RectTransform* RT(engine::SceneObject* o) { return static_cast<engine::RectTransform*>(o->transform()); }

  void MoveTo(engine::Vector2 p) {
    engine::InputInjection::MouseMove(p);
    Frame();
  }
  void Press(engine::Vector2 p) {
    engine::InputInjection::MouseMove(p);
    engine::InputInjection::MouseButton(engine::MouseButton::Left, true);
    Frame();
  }
  void Release() {
    engine::InputInjection::MouseButton(engine::MouseButton::Left, false);
    Frame();
  }
  void Click(engine::Vector2 p) {
    Press(p);
    Release();
  }
  size_t CountLogged(engine::LogType type, const std::string& part) const {
    size_t n = 0;
    for (const auto& l : logged) n += l.first == type && l.second.find(part) != std::string::npos;
    return n;
  }

  engine::EventSystem* events = nullptr;
};

}  // namespace corvend::api::testing
