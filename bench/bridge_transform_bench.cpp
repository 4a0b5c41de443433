// A script reading `transform.position` of a real scene object, end to end (script,
// plugin, bridge, the cached read plan's typed getter, the pushed vector), in the full
// host with the API classes registered as `corvend run` has them.

#include <benchmark/benchmark.h>

#include <string>

#include "api/api_registration.h"
#include "bench/script_host_setup.h"
#include "bridge/luau_helper.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/luau_core_hooks.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/testing/component_test_scripts.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace {

using namespace corvend;

constexpr int kReadsPerRun = 10000;

// The host with its helper and core objects, scripts served from `assets`.
bool StartHost(benchmark::State& state, core::testing::ComponentScripts& assets) {
  bench::StartScriptHost();
  core::LuauScript::AssetBridge = &assets;
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  if (core::LuauCore::IsReady()) return true;
  state.SkipWithError("the script host did not start");
  return false;
}

void StopHost() {
  core::LuauScript::AssetBridge = nullptr;
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
}

void RunScript(benchmark::State& state, const std::string& body) {
  core::testing::ComponentScripts assets;
  if (!StartHost(state, assets)) return;
  core::CorvendScript* script = assets.Add(
      "assets/game/reader.lua", "local t = SceneObject:Create(\"Root\").transform\n"
                                "t.position = Vector3.new(1, 2, 3)\nlocal x = nil\n"
                                "local vector3 = {}\n"
                                "for i = 1, " + std::to_string(kReadsPerRun) + " do " + body + " end\n"
                                "return nil\n");
  for (auto _ : state) {
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Runner");
    core::LuauScript* run = core::LuauScript::Create(holder.get(), script, core::LuauContext::Game, true);
    if (run == nullptr || run->status.value_or(-1) != 0) {
      state.SkipWithError("the script failed");
      break;
    }
    // Each run's objects go, so that the heap the collector walks stays the same size.
    state.PauseTiming();
    if (engine::SceneObject* root = engine::SceneObject::Find("Root")) engine::EngineObject::DestroyImmediate(root);
    engine::EngineObject::DestroyImmediate(holder.get());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReadsPerRun);
  StopHost();
}

void BM_ScriptReadsTransformPosition(benchmark::State& state) { RunScript(state, "x = t.position"); }
// The loop alone, to subtract from the above.
void BM_ScriptTransformLoopOnly(benchmark::State& state) { RunScript(state, "x = t"); }
// The value alone: the script making the same Vector3 table itself, as a read hands it out.
void BM_ScriptMakesVector3(benchmark::State& state) {
  RunScript(state, "x = setmetatable({ x = i, y = 2, z = 3 }, vector3)");
}

// The host's half alone: the read callback as the plugin calls it, on a real script
// thread, without the script and the plugin's own work: `position` of a transform, or the
// static `Physics.gravity`. PushOnly is the plugin's push of the same vector alone, to
// subtract.
enum class Read { Position, PushOnly, Static };

void HostRead(benchmark::State& state, Read read) {
  core::testing::ComponentScripts assets;
  if (!StartHost(state, assets)) return;
  core::CorvendScript* script = assets.Add("assets/game/holder.lua", "return nil\n");
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Runner");
  core::LuauScript* run = core::LuauScript::Create(holder.get(), script, core::LuauContext::Game, true);
  if (run == nullptr || run->thread == nullptr) {
    state.SkipWithError("the script failed");
    StopHost();
    return;
  }
  object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Root");
  root->transform()->SetPosition({1, 2, 3});
  const int32_t id = core::ThreadDataManager::GetOrCreateObjectId(object::Value(root->transform()));
  const auto game = static_cast<int32_t>(core::LuauContext::Game);
  int32_t pushed = 0;
  for (auto _ : state) {
    if (read == Read::PushOnly) {
      core::luau_values::WritePropertyToThreadVector3(run->thread, {1, 2, 3});
    } else if ((read == Read::Static
                    ? core::LuauCoreHooks::getProperty(game, run->thread, -1, "Physics", 7, "gravity", 7, -1)
                    : core::LuauCoreHooks::getProperty(game, run->thread, id, nullptr, 0, "position", 8, -1)) != 1) {
      state.SkipWithError("the read failed");
      break;
    }
    if (++pushed == 1000) {
      core::LuauPluginRaw::Pop(run->thread, pushed);
      pushed = 0;
    }
  }
  if (pushed > 0) core::LuauPluginRaw::Pop(run->thread, pushed);
  StopHost();
}

void BM_HostReadsTransformPosition(benchmark::State& state) { HostRead(state, Read::Position); }
void BM_HostPushesVector3Only(benchmark::State& state) { HostRead(state, Read::PushOnly); }
void BM_HostReadsStaticProperty(benchmark::State& state) { HostRead(state, Read::Static); }

BENCHMARK(BM_ScriptReadsTransformPosition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostReadsTransformPosition);
BENCHMARK(BM_HostPushesVector3Only);
BENCHMARK(BM_HostReadsStaticProperty);
BENCHMARK(BM_ScriptTransformLoopOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptMakesVector3)->Unit(benchmark::kMicrosecond);

}  // namespace
