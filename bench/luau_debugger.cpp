// The script diagnostics' object listing: what a game server does for one
// FetchServerLuauInstanceIds (after the plugin's id list, a copy) over 100,000 tracked ids:
// resolving each id, keying it by "[type] name" and keeping the 20 most frequent keys.
// Goal: at most 20 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/luau_object_listing.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace {

using namespace corvend;

// 100,000 objects under `names` distinct names (a few live objects, the rest under few
// names as a game's pools are, or every one named apart).
static void BM_FetchLuauEngineInstanceIds(benchmark::State& state) {
  const int kIds = 100000;
  const int names = static_cast<int>(state.range(0));
  engine::Engine::Initialize();
  std::vector<object::Ref<engine::SceneObject>> objects;
  std::vector<int32_t> ids;
  objects.reserve(kIds);
  ids.reserve(kIds);
  for (int i = 0; i < kIds; ++i) {
    objects.push_back(engine::SceneObject::Create("Object" + std::to_string(i % names)));
    ids.push_back(core::ThreadDataManager::AddObjectReference(nullptr, object::Value(objects.back().get())));
  }
  for (auto _ : state) benchmark::DoNotOptimize(core::LuauObjectListing::Describe(ids));
  state.SetItemsProcessed(state.iterations() * kIds);
  objects.clear();
  engine::Engine::Shutdown();
}
BENCHMARK(BM_FetchLuauEngineInstanceIds)->Arg(50)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
