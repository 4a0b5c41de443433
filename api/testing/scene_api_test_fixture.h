#pragma once

// Test support: the full script host on the real plugin, with the bridge installed and
// the API classes registered, content lookups answered by the package loader's tables
// (scripts, the game's configuration and build info), and Luau run in either context.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/testing/script_host_registration.h"
#include "bridge/luau_helper.h"
#include "bridge/luau_protection.h"
#include "content/asset_bridge.h"
#include "content/asset_bridge_injector.h"
#include "content/system_root.h"
#include "core/corvend_build_info.h"
#include "core/corvend_component.h"
#include "core/luau_compiler.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/testing/log_capture.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"

namespace corvend::api::testing {

// A component type scripts reach only from Protected.
class ProtectedProbe final : public engine::Behaviour {
  CORVEND_OBJECT(ProtectedProbe)
};

inline void RegisterTestTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Corvend.ApiSceneTests");
  object::Register<ProtectedProbe>(m, "ApiTests", "ProtectedProbe")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Attribute(object::LuauAPIAttribute(core::ToInt(core::LuauContext::Protected)));
}

// Parameters of a direct override call, laid out as the plugin passes them.
class ArgList {
 public:
  ArgList& Text(std::string s) {
    texts_.push_back(std::move(s));
    return Add(POD_STRING, texts_.back().data(), static_cast<int32_t>(texts_.back().size()));
  }
  ArgList& Number(double d) { return Add(POD_DOUBLE, &numbers_.emplace_back(d), 8); }
  ArgList& Function(double handle) { return Add(POD_LUAFUNCTION, &numbers_.emplace_back(handle), 8); }
  ArgList& Object(const object::Value& o) {
    ids_.push_back(core::ThreadDataManager::GetOrCreateObjectId(o));
    return Add(POD_OBJECT, &ids_.back(), 4);
  }

  int32_t count() const { return static_cast<int32_t>(kinds_.size()); }
  std::span<const int32_t> kinds() const { return kinds_; }
  std::span<const void* const> data() const { return data_; }
  std::span<const int32_t> sizes() const { return sizes_; }

 private:
  ArgList& Add(int32_t kind, const void* p, int32_t size) {
    kinds_.push_back(kind);
    data_.push_back(p);
    sizes_.push_back(size);
    return *this;
  }
  // Deques keep the addresses handed out.
  std::deque<std::string> texts_;
  std::deque<double> numbers_;
  std::deque<int32_t> ids_;
  std::vector<int32_t> kinds_;
  std::vector<const void*> data_;
  std::vector<int32_t> sizes_;
};

class SceneApiTest : public ::testing::Test {
 protected:
  static constexpr const char* kGame = "mygame";

  static void SetUpTestSuite() {
    RegisterScriptHost(CORVEND_TEST_PLUGIN_PATH, &RegisterTestTypes);
    content::AssetBridgeInjector::Register();
  }

  void SetUp() override {
    engine::Engine::Initialize();
    log_ = std::make_shared<core::testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    content::AssetBridge::Reset();
    core::CorvendBuildInfo::ResetOnLoad();
    core::LuauScript::AssetBridge = &content::AssetBridge::Instance();
    root_ = content::SystemRoot::Instance();
    ASSERT_NE(root_, nullptr);
    engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
    engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
    ASSERT_TRUE(core::LuauCore::IsReady());
  }

  void TearDown() override {
    engine::Engine::Shutdown();
    engine::AssetBundle::UnloadAllAssetBundles(true);
    content::AssetBridge::Reset();
    core::CorvendBuildInfo::ResetOnLoad();
    core::LuauScript::AssetBridge = nullptr;
    engine::Debug::logger().SetLogHandler(nullptr);
  }

  // Compiles a script of the game's package under "assets/" + the lower-cased path.
  core::CorvendScript* AddScript(const std::string& path, const std::string& source) {
    auto script = object::MakeRef<core::CorvendScript>();
    core::LuauCompiler::RuntimeCompile(content::SystemRoot::LuauFileKey(path), source, *script, false);
    EXPECT_TRUE(script->m_compiled) << script->m_compilationError;
    root_->AddLuauFile(kGame, script);
    return script.get();
  }

  // The game's resources bundle with its configuration and build info (JSON texts; an
  // empty text leaves the asset out).
  void LoadGameResources(const std::string& gameConfig, const std::string& buildInfo) {
    engine::BundleWriter writer("game_resources");
    if (!gameConfig.empty())
      writer.AddAsset("assets/gameconfig.asset", content::GameConfig::kAssetTypeName,
                      std::string_view(gameConfig));
    if (!buildInfo.empty())
      writer.AddAsset("assets/corvend.asbuildinfo", "CorvendBuildInfo", std::string_view(buildInfo));
    object::Ref<engine::AssetBundle> bundle = engine::AssetBundle::LoadFromMemory(writer.WriteMemory());
    ASSERT_TRUE(bundle);
    root_->AddLoadedAssetBundle(
        content::SystemRoot::GetLoadedAssetBundleKey(kGame, content::SystemRoot::kSharedResourcesBundle),
        content::LoadedAssetBundle(kGame, content::CorvendPackageType::Game,
                                   content::SystemRoot::kSharedResourcesBundle, bundle, 1));
  }

  // Runs `source` as a module on a new object; its first run's status (0 finished).
  int32_t Run(const std::string& source, core::LuauContext context = core::LuauContext::Game) {
    const std::string path = "Test/Run" + std::to_string(++runs_) + ".lua";
    AddScript(path, source);
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Runner");
    core::LuauScript* runner =
        core::LuauScript::Create(holder.get(), content::SystemRoot::LuauFileKey(path), context, true);
    lastThread_ = runner->thread;
    return runner->status.value_or(-1);
  }

  // Runs `source` to its end; what it printed.
  std::string RunAndPrint(const std::string& source, core::LuauContext context = core::LuauContext::Game) {
    ClearLog();
    EXPECT_EQ(Run(source, context), 0) << Errors();
    return Logged();
  }

  // Runs `source` and expects `error` among the errors it logged; what it printed.
  std::string ExpectRefusal(const std::string& source, const std::string& error,
                            core::LuauContext context = core::LuauContext::Game) {
    const std::string printed = RunAndPrint(source, context);
    EXPECT_NE(Errors().find(error), std::string::npos) << source << "\n" << Errors();
    return printed;
  }

  // The log lines of one type (prints are plain log lines), one per line, print's tabs
  // shown as spaces.
  std::string Logged(engine::LogType type = engine::LogType::Log) const {
    std::string all;
    for (const core::testing::LogLine& line : log_->lines) {
      if (line.type != type) continue;
      std::string text = line.text;
      for (char& c : text)
        if (c == '\t') c = ' ';
      all += text + "\n";
    }
    return all;
  }
  std::string Errors() const {
    std::string all;
    for (const core::testing::LogLine& line : log_->lines)
      if (line.type == engine::LogType::Error || line.type == engine::LogType::Exception)
        all += line.text + "\n";
    return all;
  }
  void ClearLog() { log_->lines.clear(); }

  std::shared_ptr<core::testing::LogCapture> log_;
  content::SystemRoot* root_ = nullptr;
  void* lastThread_ = nullptr;
  int runs_ = 0;
  engine::ManualClock clock_;
};

}  // namespace corvend::api::testing
