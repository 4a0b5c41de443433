// A 64-cell voxel ray cast from a script, end to end (script, plugin, bridge, the
// arguments converted, the walk, the result handed back and read), in the full host with
// the voxel types registered as `corvend run` has them; and the script loop alone.

#include <benchmark/benchmark.h>

#include <string>

#include "api/api_registration.h"
#include "bridge/luau_helper.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/testing/component_test_scripts.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"

namespace {

using namespace corvend;

constexpr int kRaysPerRun = 1000;

// The host as `corvend run` starts it, voxel types registered before the bridge.
bool StartHost(benchmark::State& state, core::testing::ComponentScripts& assets) {
  core::LuauPluginNative::SetLibraryPath(LUAU_PLUGIN_PATH);
  core::RegisterCoreStartupHooks();
  engine::RegisterSceneTypes();
  core::RegisterCoreTypes();
  core::RegisterComponentTypes();
  api::RegisterApiTypes();
  voxel::RegisterVoxel();
  bridge::InstallBridge();
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string&) {});
  core::LuauScript::AssetBridge = &assets;
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  if (core::LuauCore::IsReady()) return true;
  state.SkipWithError("the script host did not start");
  return false;
}

// A world of 4 x 4 x 4 chunks with scattered voxels; y = 62 holds none, so a ray along x
// there walks all 64 cells and misses.
engine::Ref<engine::SceneObject> MakeWorld() {
  engine::Ref<engine::SceneObject> holder = engine::SceneObject::Create("World");
  auto* blocks = holder->AddComponent<voxel::VoxelBlocks>();
  auto list = engine::MakeRef<voxel::VoxelBlockDefinitionList>();
  auto stone = engine::MakeRef<voxel::VoxelBlockDefinition>();
  stone->SetName("Stone");
  list->blockDefinitions.push_back(stone);
  blocks->blockDefinitionLists = {list};
  blocks->Load();
  auto* world = holder->AddComponent<voxel::VoxelWorld>();
  world->voxelBlocks = engine::Ref<voxel::VoxelBlocks>(blocks);
  for (int x = 0; x < 64; x += 3)
    for (int y = 0; y < 60; y += 5)
      for (int z = 0; z < 64; z += 2) {
        bool collision = false;
        world->WriteVoxelAtInternal({x, y, z}, 1, collision);
      }
  return holder;
}

void RunScript(benchmark::State& state, const std::string& body) {
  core::testing::ComponentScripts assets;
  if (!StartHost(state, assets)) return;
  const engine::Ref<engine::SceneObject> world = MakeWorld();
  core::CorvendScript* script = assets.Add(
      "assets/game/rays.lua",
      "local world = SceneObject:Find(\"World\"):GetComponentIfExists(\"VoxelWorld\")\n"
      "local origin, dir = Vector3.new(0.5, 62.5, 0.5), Vector3.new(1, 0, 0)\n"
      "local hits = 0\n"
      "for i = 1, " + std::to_string(kRaysPerRun) + " do " + body + " end\n"
      "return nil\n");
  for (auto _ : state) {
    object::Ref<engine::SceneObject> runner = engine::SceneObject::Create("Runner");
    core::LuauScript* run = core::LuauScript::Create(runner.get(), script, core::LuauContext::Game, true);
    if (run == nullptr || run->status.value_or(-1) != 0) {
      state.SkipWithError("the script failed");
      break;
    }
    state.PauseTiming();
    engine::EngineObject::DestroyImmediate(runner.get());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRaysPerRun);
  core::LuauScript::AssetBridge = nullptr;
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
}

// One 64-cell ray per item, its result read as a script would.
void BM_ScriptRaycastVoxel64Cells(benchmark::State& state) {
  RunScript(state, "local r = world:RaycastVoxel(origin, dir, 63.5) if r.Hit then hits = hits + 1 end");
}
// A ray ending in its first cell: the call's own cost (arguments, result, the Hit read).
void BM_ScriptRaycastVoxel1Cell(benchmark::State& state) {
  RunScript(state, "local r = world:RaycastVoxel(origin, dir, 0.25) if r.Hit then hits = hits + 1 end");
}
// The loop and the world lookup alone, to subtract from the above.
void BM_ScriptRaycastLoopOnly(benchmark::State& state) { RunScript(state, "if origin then hits = hits + 1 end"); }

BENCHMARK(BM_ScriptRaycastVoxel64Cells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptRaycastVoxel1Cell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptRaycastLoopOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
