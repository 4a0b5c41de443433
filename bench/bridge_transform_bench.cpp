// A script reading `transform.position` of a real scene object, end to end (script,
// plugin, bridge, the cached read plan's typed getter, the pushed vector), in the full
// host with the API classes registered as `corvend run` has them.

#include <benchmark/benchmark.h>

#include <string>

#include "api/api_registration.h"
#include "bench/script_host_setup.h"
#include "bridge/luau_helper.h"
#include "core/core_registration.h"
#include "core/component_test_scripts.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"

namespace {

using namespace corvend;

constexpr int kReadsPerRun = 10000;

void RunScript(benchmark::State& state, const std::string& body) {
  bench::StartScriptHost();
  core::testing::ComponentScripts assets;
  core::LuauScript::AssetBridge = &assets;
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  if (!core::LuauCore::IsReady()) {
    state.SkipWithError("the script host did not start");
    return;
  }
  core::CorvendScript* script = assets.Add(
      "assets/game/reader.lua", "local t = SceneObject:Create(\"Root\").transform\n"
                                "t.position = Vector3.new(1, 2, 3)\nlocal x = nil\n"
                                "for i = 1, " + std::to_string(kReadsPerRun) + " do " + body + " end\n"
                                "return nil\n");
  for (auto _ : state) {
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Runner");
    core::LuauScript* run = core::LuauScript::Create(holder.get(), script, core::LuauContext::Game, true);
    if (run == nullptr || run->status.value_or(-1) != 0) {
      state.SkipWithError("the script failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kReadsPerRun);
  core::LuauScript::AssetBridge = nullptr;
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
}

void BM_ScriptReadsTransformPosition(benchmark::State& state) { RunScript(state, "x = t.position"); }
// The loop alone, to subtract from the above.
void BM_ScriptTransformLoopOnly(benchmark::State& state) { RunScript(state, "x = t"); }

BENCHMARK(BM_ScriptReadsTransformPosition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptTransformLoopOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
