// What a script's lookup of script components by class name costs on an object with
// several components: by the components' own class name, and by a base class answered
// through the build info's cached inheritance.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "api/api_registration.h"
#include "bench/script_host_setup.h"
#include "api/corvend_behaviour_helper.h"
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
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"

namespace {

using namespace corvend;

// Compiled scripts by their lower-case path, and the build info: B extends A.
class BenchAssets final : public core::IAssetBridge {
 public:
  BenchAssets() {
    buildInfo_ = object::MakeRef<core::CorvendBuildInfo>(core::CorvendBuildData::FromJsonData(
        R"({"behaviours": {"A": {"filePath": "Game/A.lua", "component": true},
                           "B": {"filePath": "Game/B.lua", "component": true}},
            "extends": {"A": ["B"]}})"));
  }
  core::CorvendScript* Add(const std::string& key, const std::string& source) {
    auto script = object::MakeRef<core::CorvendScript>();
    core::LuauCompiler::RuntimeCompile(key, source, *script, false);
    scripts_[key] = script;
    return script.get();
  }
  engine::AssetBundle* GetAssetBundle(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAsset(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAssetIfExists(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAssetIfExistsInternal(std::string_view, const object::Type&) override {
    return nullptr;
  }
  bool IsLoaded() override { return true; }
  object::Ref<object::Object> LoadAssetInternal(std::string_view path, const object::Type&, bool) override {
    if (path == core::CorvendBuildInfo::BundlePath) return buildInfo_;
    return object::Ref<object::Object>(GetBinaryFileFromLuaPath(path));
  }
  std::vector<std::string> GetAllBundlePaths() override { return {}; }
  std::vector<std::string> GetAllGameRootPaths() override { return {}; }
  std::vector<std::string> GetAllAssets() override { return {}; }
  core::CorvendScript* GetBinaryFileFromLuaPath(std::string_view path) override {
    auto it = scripts_.find(std::string(path));
    return it == scripts_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, object::Ref<core::CorvendScript>> scripts_;
  object::Ref<core::CorvendBuildInfo> buildInfo_;
};

void BM_GetCorvendComponents(benchmark::State& state, const char* className) {
  bench::StartScriptHost();
  BenchAssets assets;
  core::LuauScript::AssetBridge = &assets;
  core::CorvendBuildInfo::ResetOnLoad();
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  if (!core::LuauCore::IsReady()) {
    state.SkipWithError("the script host did not start");
    return;
  }
  core::CorvendScript* b = assets.Add("assets/game/b.lua", "local B = {}\nreturn B\n");
  core::CorvendScript* runner = assets.Add("assets/run.lua", "return nil\n");
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Holder");
  const std::string componentClass = "B";
  for (int64_t i = 0; i < state.range(0); ++i) {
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
    core::LuauPluginRaw::Pop(thread, 1);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  core::LuauScript::AssetBridge = nullptr;
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
}
BENCHMARK_CAPTURE(BM_GetCorvendComponents, own_class, "B")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetCorvendComponents, base_class, "A")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
