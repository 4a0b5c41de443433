// Engine core: the per-frame cost of many behaviours, and cached world positions.

#include <benchmark/benchmark.h>

#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace {

using namespace corvend::engine;

class EmptyUpdate : public Behaviour {
 protected:
  void Update() override {}
};

// One whole frame (fixed step included) with 10,000 active behaviours with an empty
// Update. Goal: at most 1 ms.
void BM_FrameWithBehaviours(benchmark::State& state) {
  Engine::Initialize();
  const int count = static_cast<int>(state.range(0));
  std::vector<Ref<SceneObject>> objects;
  for (int i = 0; i < count; ++i) {
    auto o = SceneObject::Create("b");
    o->AddComponent<EmptyUpdate>();
    objects.push_back(o);
  }
  ManualClock clock;
  clock.Step(2, 0.02);  // Start has run; lists settled
  for (auto _ : state) clock.StepFrame(0.02);
  state.SetItemsProcessed(state.iterations() * count);
  objects.clear();
  Engine::Shutdown();
}
BENCHMARK(BM_FrameWithBehaviours)->Arg(10000)->Unit(benchmark::kMicrosecond);

// World position of a transform 8 levels deep when nothing changed. Goal: at most 50 ns.
void BM_DeepWorldPositionUnchanged(benchmark::State& state) {
  Engine::Initialize();
  std::vector<Ref<SceneObject>> chain;
  Transform* parent = nullptr;
  for (int i = 0; i < 8; ++i) {
    auto o = SceneObject::Create("level");
    o->transform()->SetParent(parent, false);
    o->transform()->SetLocalPosition({1, 0, 0});
    o->transform()->SetLocalRotation(Quaternion::Euler(0, 10, 0));
    parent = o->transform();
    chain.push_back(o);
  }
  Transform* leaf = parent;
  benchmark::DoNotOptimize(leaf->position());
  for (auto _ : state) benchmark::DoNotOptimize(leaf->position());
  chain.clear();
  Engine::Shutdown();
}
BENCHMARK(BM_DeepWorldPositionUnchanged);

// The same after the root moved: the whole chain is recomputed once.
void BM_DeepWorldPositionAfterRootMoved(benchmark::State& state) {
  Engine::Initialize();
  std::vector<Ref<SceneObject>> chain;
  Transform* parent = nullptr;
  for (int i = 0; i < 8; ++i) {
    auto o = SceneObject::Create("level");
    o->transform()->SetParent(parent, false);
    o->transform()->SetLocalPosition({1, 0, 0});
    parent = o->transform();
    chain.push_back(o);
  }
  Transform* root = chain.front()->transform();
  Transform* leaf = parent;
  float x = 0;
  for (auto _ : state) {
    root->SetLocalPosition({x += 0.001f, 0, 0});
    benchmark::DoNotOptimize(leaf->position());
  }
  chain.clear();
  Engine::Shutdown();
}
BENCHMARK(BM_DeepWorldPositionAfterRootMoved);

}  // namespace
