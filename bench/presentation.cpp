// Presentation components per frame: 200 active creator components (motion, look-at,
// shake, anchor, face camera, screen scale) through whole frames, a canvas-distance tick
// over 1,000 canvases, and a 32-segment debug sphere (the line store's per-line cost).
#include <benchmark/benchmark.h>

#include <vector>

#include "avatar/avatar_registration.h"
#include "avatar/canvas_distance_manager.h"
#include "avatar/creator_components.h"
#include "avatar/debug_drawing.h"
#include "avatar/rendering_helpers.h"
#include "platform/engine/engine.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/gizmos.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/physics.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;
using object::Ref;

void Register() {
  // A function-local static is initialized once, so the lambda runs on the first call only. Each
  // benchmark can call this freely, while the types are registered one time per process even
  // though the engine is started and shut down per benchmark.
  static const bool registered = [] {
    engine::RegisterMediaTypes();
    physics::RegisterPhysicsTypes();
    RegisterAvatarTypes();
    return true;
  }();
  (void)registered;
}

Ref<SceneObject> MainCamera() {
  Ref<SceneObject> camera = SceneObject::Create("Main Camera");
  camera->SetTag(engine::Camera::kMainCameraTag);
  camera->AddComponent<engine::Camera>();
  return camera;
}

void BM_ActiveComponentsFrame(benchmark::State& state) {
  Register();
  engine::Engine::Initialize();
  {
    // The clock and the references live in this inner block so that they are released before
    // Engine::Shutdown runs below.
    engine::ManualClock clock;
    Ref<SceneObject> camera = MainCamera();
    Ref<SceneObject> target = SceneObject::Create("Target");
    std::vector<Ref<SceneObject>> objects;
    for (int i = 0; i < 200; ++i) {
      Ref<SceneObject> o = SceneObject::Create("Component");
      o->transform()->SetPosition({static_cast<float>(i), 0, 5});
      // The kinds are dealt out in turn: 200 objects over 6 kinds give 34 each of the first two
      // and 33 of each other kind.
      switch (i % 6) {
        case 0: {
          auto* m = o->AddComponent<VornMotion>();
          m->rotate = m->translate = true;
          m->angularRotationSpeed = {0, 90, 0};
          m->translationSpeed = {0, 1, 0};
          break;
        }
        case 1: o->AddComponent<VornLookAt>()->lookTarget = Ref<engine::Transform>(target->transform()); break;
        case 2: o->AddComponent<VornShake>()->ShakeForever(); break;
        case 3: o->AddComponent<VornTransformAnchor>()->anchor = Ref<engine::Transform>(target->transform()); break;
        case 4: o->AddComponent<FaceCamera>(); break;
        default: o->AddComponent<WorldSpaceScreenScale>(); break;
      }
      objects.push_back(o);
    }
    // One frame runs before the timing, so work done only on the components' first frame stays out
    // of the result.
    clock.StepFrame(1.0 / 60);
    for (auto _ : state) clock.StepFrame(1.0 / 60);
  }
  engine::Engine::Shutdown();
}
BENCHMARK(BM_ActiveComponentsFrame)->Unit(benchmark::kMicrosecond);

void BM_CanvasDistanceTick(benchmark::State& state) {
  Register();
  engine::Engine::Initialize();
  {
    engine::ManualClock clock;
    Ref<SceneObject> camera = MainCamera();
    std::vector<Ref<SceneObject>> canvases;
    for (int i = 0; i < 1000; ++i) {
      Ref<SceneObject> o = SceneObject::Create("Canvas");
      // A grid 100 wide and 10 deep, one unit apart: canvas 257 stands at x = 57, z = 2.
      o->transform()->SetPosition({static_cast<float>(i % 100), 0, static_cast<float>(i / 100)});
      // The object is inactive while the component is added, so the distance limit is already set
      // when it becomes active.
      o->SetActive(false);
      auto* c = o->AddComponent<CanvasDistanceCondition>();
      // The limit is a squared distance: 2500 is 50 units. With the camera at x = 0 the canvas at
      // x = 60 is out of range; at x = 14 it is 46 away and in range.
      c->maxDistanceSqrd = 2500;
      o->SetActive(true);
      canvases.push_back(o);
    }
    // A frame of 0.1 s runs one tick each; the camera moves so that objects switch.
    float x = 0;
    for (auto _ : state) {
      // The camera goes 7, 14, up to 105, then back to 0, so the pattern repeats every 16 frames.
      x = x > 100 ? 0 : x + 7;
      camera->transform()->SetPosition({x, 0, 0});
      clock.StepFrame(0.1);
    }
    benchmark::DoNotOptimize(CanvasDistanceManager::Instance()->ConditionCount());
  }
  engine::Engine::Shutdown();
}
BENCHMARK(BM_CanvasDistanceTick)->Unit(benchmark::kMicrosecond);

void BM_DebugSphere(benchmark::State& state) {
  Register();
  engine::Engine::Initialize();
  for (auto _ : state) {
    GizmoUtils::DrawSphere({0, 0, 0}, 1, {1, 0, 0, 1}, GizmoUtils::kMaxSphereSegments, 60);
    // Lines pile up across iterations, as no frame is stepped here. The store is emptied once it
    // reaches its maximum, and that clearing is part of the measured time.
    if (engine::DebugLines::Count() >= engine::DebugLines::kMaxLines) engine::DebugLines::Clear();
  }
  // Counts 2048 + 1984 = 4032 items per sphere, which makes the rate one per line. The numbers are
  // literals and must be changed together with the segment count.
  state.SetItemsProcessed(state.iterations() * (32 * 64 + 31 * 64));
  engine::DebugLines::Clear();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_DebugSphere)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvend::avatar
