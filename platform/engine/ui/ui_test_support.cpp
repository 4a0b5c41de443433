/*
 * Brings up an engine for a UI test, builds canvases and rectangles in it, and shuts it down
 * afterwards. SetUp registers the types and starts the engine before it creates the event system,
 * then runs one frame. A test usually makes a canvas first and hangs rectangles below it.
 */
#include "platform/engine/ui/ui_test_support.h"

#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::engine::testing {

void UITest::SetUp() {
  RegisterUITypes();
  Engine::Initialize();
  Screen::SetResolution(800, 600, FullScreenMode::Windowed);
  events = SceneObject::Create("EventSystem")->AddComponent<EventSystem>();
  Frame();
}

void UITest::TearDown() { Engine::Shutdown(); }

Canvas* UITest::MakeCanvas(const std::string& name, int sortingOrder) {
  auto o = SceneObject::CreateWithRectTransform(name);
  Canvas* c = o->AddComponent<Canvas>();
  c->SetSortingOrder(sortingOrder);
  o->AddComponent<GraphicRaycaster>();
  Canvas::ForceUpdateCanvases();
  return c;
}

SceneObject* UITest::MakeRect(const std::string& name, SceneObject* parent, Vector2 pos, Vector2 size, Vector2 anchor) {
  auto o = SceneObject::CreateWithRectTransform(name);
  RectTransform* rt = RT(o.get());
  rt->SetParent(parent->transform(), false);
  rt->SetAnchorMin(anchor);
  rt->SetAnchorMax(anchor);
  rt->SetSizeDelta(size);
  rt->SetAnchoredPosition(pos);
  return o.get();
}

SceneObject* UITest::MakeFill(const std::string& name, SceneObject* parent) {
  SceneObject* o = MakeRect(name, parent, {}, {}, {});
  // With anchors at 0 and 1 and a zero size delta, the rectangle equals its parent's.
  RT(o)->SetAnchorMax(Vector2::one);
  return o;
}

Rect UITest::WorldRect(SceneObject* o) {
  Vector3 c[4];
  RT(o)->GetWorldCorners(c);
  // Corners 0 and 2 are opposite, the minimum and the maximum.
  return Rect::MinMaxRect(c[0].x, c[0].y, c[2].x, c[2].y);
}

}  // namespace corvend::engine::testing
