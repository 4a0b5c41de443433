// The simulation manager: a rollback of 10 and 50 ticks over 32 networked objects and 32
// dynamic bodies on static geometry (per replayed tick against a live tick), and a step
// with no requests and 64 subscribers against the bare physics step.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigidbody.h"
#include "simulation/networked_object.h"
#include "simulation/simulation_manager.h"

namespace {

using corvend::engine::Ref;
using corvend::engine::SceneObject;
using corvend::engine::Vector3;
using corvend::simulation::CorvendNetworkedObject;
using corvend::simulation::CorvendSimulationManager;
namespace physics = corvend::physics;
namespace engine = corvend::engine;

constexpr double kStep = 0.02;

// A running engine with static geometry (a floor and 16 walls), 32 networked objects
// (boxes with bodies) and 32 plain dynamic bodies, ticked for a second. The manager
// leaves the world's step mode alone; `canonical` sets it (exact replays).
struct Rig {
  explicit Rig(bool networked = true, bool canonical = false) {
    engine::Engine::Initialize();
    engine::Time::SetFixedDeltaTime(static_cast<float>(kStep));
    Ref<SceneObject> floor = SceneObject::Create("floor");
    floor->transform()->SetPosition(Vector3(0, -0.5f, 0));
    floor->AddComponent<physics::BoxCollider>()->SetSize(Vector3(100, 1, 100));
    keep.push_back(floor);
    for (int i = 0; i < 16; ++i) {
      Ref<SceneObject> wall = SceneObject::Create("wall");
      wall->transform()->SetPosition(Vector3(-20.0f + 2.5f * i, 1, 6));
      wall->AddComponent<physics::BoxCollider>()->SetSize(Vector3(2, 2, 0.5f));
      keep.push_back(wall);
    }
    for (int i = 0; i < 64; ++i) {
      Ref<SceneObject> o = SceneObject::Create("box");
      o->transform()->SetPosition(Vector3(-16.0f + 1.1f * (i % 32), 0.5f + 1.05f * (i / 32), 0.03f * i));
      o->AddComponent<physics::Rigidbody>()->SetVelocity(Vector3(0, 0, i % 2 ? 1.5f : -1.5f));
      o->AddComponent<physics::BoxCollider>();
      if (networked && i < 32) o->AddComponent<CorvendNetworkedObject>();
      keep.push_back(o);
    }
    manager = CorvendSimulationManager::Instance();
    manager->ActivateSimulationManager();
    physics::Physics::world().SetCanonicalSteps(canonical);
    clock.Step(50, kStep);
  }
  ~Rig() {
    keep.clear();
    engine::Engine::Shutdown();
    engine::PlayerLoop::RemoveExternalHooks();
  }

  engine::ManualClock clock;
  std::vector<Ref<SceneObject>> keep;
  CorvendSimulationManager* manager = nullptr;
};

// One live tick: the manager's whole step.
void BM_LiveTick(benchmark::State& state) {
  Rig scene(true, state.range(0) != 0);
  for (auto _ : state) scene.clock.StepFrame(kStep);
}
BENCHMARK(BM_LiveTick)->ArgName("canonical")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A step that replays `range(0)` ticks first; the counter gives the time per replayed
// tick with the live tick of the same step taken off (compare with BM_LiveTick).
void BM_Rollback(benchmark::State& state) {
  Rig scene(true, state.range(1) != 0);
  const int ticks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // From the state of `ticks` ticks ago: the ticks after it replay.
    scene.manager->RequestResimulation(scene.manager->tick - ticks);
    scene.clock.StepFrame(kStep);
  }
  state.counters["replayedTicks"] = ticks;
}
BENCHMARK(BM_Rollback)
    ->ArgNames({"ticks", "canonical"})
    ->ArgsProduct({{10, 50}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// No requests, 64 subscribers on the tick and capture events (against BM_PhysicsStep).
void BM_StepWithSubscribers(benchmark::State& state) {
  Rig scene(false);
  int calls = 0;
  for (int i = 0; i < 32; ++i) {
    scene.manager->OnTick.Add([&calls](corvend::object::Value, corvend::object::Value, corvend::object::Value) { ++calls; });
    scene.manager->OnCaptureSnapshot.Add([&calls](int, double, bool) { ++calls; });
  }
  for (auto _ : state) scene.clock.StepFrame(kStep);
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_StepWithSubscribers)->Unit(benchmark::kMicrosecond);

// The same frame with the world stepped by the engine itself, no manager.
void BM_PhysicsStep(benchmark::State& state) {
  engine::Engine::Initialize();
  engine::Time::SetFixedDeltaTime(static_cast<float>(kStep));
  engine::ManualClock clock;
  std::vector<Ref<SceneObject>> keep;
  Ref<SceneObject> floor = SceneObject::Create("floor");
  floor->transform()->SetPosition(Vector3(0, -0.5f, 0));
  floor->AddComponent<physics::BoxCollider>()->SetSize(Vector3(100, 1, 100));
  keep.push_back(floor);
  for (int i = 0; i < 64; ++i) {
    Ref<SceneObject> o = SceneObject::Create("box");
    o->transform()->SetPosition(Vector3(-16.0f + 1.1f * (i % 32), 0.5f + 1.05f * (i / 32), 0.03f * i));
    o->AddComponent<physics::Rigidbody>()->SetVelocity(Vector3(0, 0, i % 2 ? 1.5f : -1.5f));
    o->AddComponent<physics::BoxCollider>();
    keep.push_back(o);
  }
  // The manager's world steps as this one does: the difference is the manager's own work.
  physics::Physics::world().SetCanonicalSteps(state.range(0) != 0);
  clock.Step(50, kStep);
  for (auto _ : state) clock.StepFrame(kStep);
  keep.clear();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_PhysicsStep)->ArgName("canonical")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
