#pragma once
// Shared set-up of the UI tests: an engine with an 800 x 600 screen, an event system,
// helpers to build rect-transform objects and to inject pointer input frame by frame.

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/layout.h"

namespace corvend::engine::testing {

class UITest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Frame() { clock.StepFrame(1.0 / 60.0); }
  // A root overlay canvas with a raycaster.
  Canvas* MakeCanvas(const std::string& name, int sortingOrder = 0);
  // A child with a rect transform: anchors at `anchor` (min and max), pivot 0.5, placed
  // at `pos` with `size`.
  SceneObject* MakeRect(const std::string& name, SceneObject* parent, Vector2 pos = {}, Vector2 size = {100, 100},
                        Vector2 anchor = {0.5f, 0.5f});
  // Stretched over the whole parent.
  SceneObject* MakeFill(const std::string& name, SceneObject* parent);
  static RectTransform* RT(SceneObject* o) { return static_cast<RectTransform*>(o->transform()); }
  // The object's rectangle in world space (screen pixels for overlay canvases).
  static Rect WorldRect(SceneObject* o);

  void MoveTo(Vector2 p) {
    InputInjection::MouseMove(p);
    Frame();
  }
  void Press(Vector2 p) {
    InputInjection::MouseMove(p);
    InputInjection::MouseButton(MouseButton::Left, true);
    Frame();
  }
  void Release() {
    InputInjection::MouseButton(MouseButton::Left, false);
    Frame();
  }
  void Click(Vector2 p) {
    Press(p);
    Release();
  }
  void Tap(Key k) {
    InputInjection::KeyPress(k);
    Frame();
  }

  ManualClock clock;
  EventSystem* events = nullptr;
};

}  // namespace corvend::engine::testing
