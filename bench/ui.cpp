// Canvas UI: one canvas update (scaler, layout of a list of 200 rows in a vertical group,
// graphic depths) and one raycast of every raycaster at a screen point over that list.
#include <benchmark/benchmark.h>

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/layout.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::engine {
namespace {

// Both benchmarks build the same ListScene before their timed loop, so setup stays out of the
// figures. The constructor starts the engine, builds the canvas tree and runs one update; the
// destructor shuts the engine down, so each run begins with a fresh scene.
constexpr int kRows = 200;

// The returned pointer owns nothing: `o` ends with this function, so callers rely on the scene to
// keep the object alive.
RectTransform* Child(Transform* parent, const char* name) {
  auto o = SceneObject::CreateWithRectTransform(name);
  auto* rt = static_cast<RectTransform*>(o->transform());
  rt->SetParent(parent, false);
  return rt;
}

struct ListScene {
  ListScene() {
    RegisterUITypes();
    Engine::Initialize();
    Screen::SetResolution(1280, 720, FullScreenMode::Windowed);
    auto root = SceneObject::CreateWithRectTransform("Canvas");
    root->AddComponent<Canvas>();
    root->AddComponent<GraphicRaycaster>();
    root->AddComponent<CanvasScaler>()->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    RectTransform* list = Child(root->transform(), "List");
    // Anchors at opposite corners with a zero size delta stretch the list over its whole parent.
    list->SetAnchorMin(Vector2::zero);
    list->SetAnchorMax(Vector2::one);
    list->SetSizeDelta(Vector2::zero);
    auto* group = list->sceneObject()->AddComponent<VerticalLayoutGroup>();
    group->spacing = 2;
    for (int i = 0; i < kRows; ++i) {
      RectTransform* row = Child(list, "Row");
      row->sceneObject()->AddComponent<Image>();
      auto* label = Child(row, "Label")->sceneObject()->AddComponent<Text>();
      label->text = "Row label";
    }
    events = SceneObject::Create("EventSystem")->AddComponent<EventSystem>();
    // Lays the rows out once before timing; the raycast benchmark runs no canvas update of its own
    // and depends on this one.
    Canvas::ForceUpdateCanvases();
  }
  ~ListScene() { Engine::Shutdown(); }
  EventSystem* events;
};

void BM_CanvasUpdate200Rows(benchmark::State& state) {
  ListScene scene;
  // Nothing changes between iterations, so this times updates of an unchanged list.
  for (auto _ : state) Canvas::ForceUpdateCanvases();
  // Counts rows, not updates: 1,000 iterations report 200,000 items.
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CanvasUpdate200Rows);

void BM_RaycastAll200Rows(benchmark::State& state) {
  ListScene scene;
  auto data = MakeRef<PointerEventData>(scene.events);
  // The centre of the 1280x720 screen set in ListScene.
  data->position = {640, 360};
  std::vector<RaycastResult> hits;
  for (auto _ : state) {
    scene.events->RaycastAll(*data, hits);
    benchmark::DoNotOptimize(hits.data());
  }
}
BENCHMARK(BM_RaycastAll200Rows);

}  // namespace
}  // namespace corvend::engine
