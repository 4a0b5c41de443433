// A script reading `transform.position` of a real scene object, end to end (script,
// plugin, bridge, the cached read plan's typed getter, the pushed vector), in the full
// host with the API classes registered as `corvend run` has them.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "api/api_registration.h"
#include "bridge/luau_helper.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_build_info.h"
#include "core/corvend_component.h"
#include "core/corvend_script.h"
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

constexpr int kReadsPerRun = 10000;

class BenchAssets final : public core::IAssetBridge {
 public:
  BenchAssets()
      : buildInfo_(object::MakeRef<core::CorvendBuildInfo>(core::CorvendBuildData::FromJsonData("{}"))) {}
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

void RunScript(benchmark::State& state, const std::string& body) {
  core::LuauPluginNative::SetLibraryPath(LUAU_PLUGIN_PATH);
  core::RegisterCoreStartupHooks();
  engine::RegisterSceneTypes();
  core::RegisterCoreTypes();
  core::RegisterComponentTypes();
  api::RegisterApiTypes();
  bridge::InstallBridge();
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string&) {});
  BenchAssets assets;
  core::LuauScript::AssetBridge = &assets;
  core::CorvendBuildInfo::ResetOnLoad();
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
