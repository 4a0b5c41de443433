// What a script's lookup of script components by class name costs on an object with
// several components: by the components' own class name, and by a base class answered
// through the build info's cached inheritance.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "api/api_registration.h"
#include "api/corvend_behaviour_helper.h"
#include "bench/script_host_setup.h"
#include "bridge/luau_helper.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_build_info.h"
#include "core/corvend_component.h"
#include "core/i_asset_bridge.h"
#include "core/luau_compiler.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/testing/component_test_scripts.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"

namespace {

using namespace corvend;

void BM_GetCorvendComponents(benchmark::State& state, const char* className) {
  // The library may call this function several times for one result and calls it for each
  // argument, so the whole host is set up and torn down within every call.
  bench::StartScriptHost();
  // B extends A.
  core::testing::ComponentScripts assets;
  // "extends" lists, under a base class, the classes that derive from it. A lookup of "A"
  // therefore has to go through this entry to reach the components, which are all of class "B".
  assets.SetBuildInfo(object::MakeRef<core::CorvendBuildInfo>(core::CorvendBuildData::FromJsonData(
      R"({"behaviours": {"A": {"filePath": "Game/A.lua", "component": true},
                         "B": {"filePath": "Game/B.lua", "component": true}},
          "extends": {"A": ["B"]}})")));
  core::LuauScript::AssetBridge = &assets;
  core::CorvendBuildInfo::ResetOnLoad();
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  if (!core::LuauCore::IsReady()) {
    state.SkipWithError("the script host did not start");
    return;
  }
  // The module is an empty table without any lifecycle functions, so the components bring no
  // script work of their own.
  core::CorvendScript* b = assets.Add("assets/game/b.lua", "local B = {}\nreturn B\n");
  core::CorvendScript* runner = assets.Add("assets/run.lua", "return nil\n");
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Holder");
  const std::string componentClass = "B";
  for (int64_t i = 0; i < state.range(0); ++i) {
    // The holder is switched off around each creation so that the class name is in the metadata
    // before the component becomes active. Components added earlier are switched off and on again
    // with it.
    holder->SetActive(false);
    core::CorvendComponent::Create(holder.get(), b, core::LuauContext::Game)->metadata.name = componentClass;
    holder->SetActive(true);
  }
  void* thread = core::LuauScript::Create(engine::SceneObject::Create("Runner").get(), runner,
                                          core::LuauContext::Game, true)
                     ->thread;
  for (auto _ : state) {
    api::CorvendBehaviourHelper::GetCorvendComponents(core::LuauContext::Game, thread, holder.get(),
                                                      className);
    // Takes the lookup's result off the thread's stack; without this the stack would grow with
    // every iteration.
    core::LuauPluginRaw::Pop(thread, 1);
  }
  // Items are components, not lookups: with 8 on the holder, one call counts as 8, so the rates
  // for 1 and 8 compare the cost per component.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // The static pointer refers to the local `assets`, so it is cleared before that object goes out
  // of scope.
  core::LuauScript::AssetBridge = nullptr;
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
}
BENCHMARK_CAPTURE(BM_GetCorvendComponents, own_class, "B")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetCorvendComponents, base_class, "A")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
