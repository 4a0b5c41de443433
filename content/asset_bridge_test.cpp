/*
 * Checks path lookup, script selection, file search and the hand-over to the script runtime
 * against a real engine, started and shut down around each test. The fixture fills SystemRoot with
 * scripts and in-memory bundles; the tests then ask the bridge or VornFileService and compare
 * object identity, results or captured log lines. The bridge, the process role and the runtime's
 * bridge pointer are process-wide, so what one test leaves behind can reach the next unless it is
 * put back.
 */
#include "content/asset_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "content/asset_bridge_injector.h"
#include "content/system_root.h"
#include "content/vorn_file_service.h"
#include "core/core_registration.h"
#include "core/corvend_build_info.h"
#include "core/corvend_script.h"
#include "core/luau_script.h"
#include "core/run_core.h"
#include "platform/engine/media/texture2d.h"
#include "core/testing/log_capture.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"

namespace corvend::content {
namespace {

class AssetBridgeTest : public ::testing::Test {
 protected:
  // Registration is guarded to happen once per process, so it belongs here and not in SetUp, which
  // starts the engine anew for each test.
  static void SetUpTestSuite() {
    core::RegisterCoreTypes();
    AssetBridgeInjector::Register();
  }
  void SetUp() override {
    engine::Engine::Initialize();
    log_ = std::make_shared<core::testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    // The bridge keeps the configuration in a static, so without this a test could get the one
    // loaded by an earlier test, whose bundle and engine are gone.
    AssetBridge::Reset();
    core::CorvendBuildInfo::ResetOnLoad();
    root_ = SystemRoot::Instance();
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    // Bundles go while the engine still runs; the runtime's bridge pointer is cleared further down
    // so that the next test starts without one unless it sets it itself.
    engine::AssetBundle::UnloadAllAssetBundles(true);
    engine::Engine::Shutdown();
    core::LuauScript::AssetBridge = nullptr;
    engine::Debug::logger().SetLogHandler(nullptr);
  }

  object::Ref<core::CorvendScript> AddScript(const std::string& package, const std::string& path) {
    auto script = object::MakeRef<core::CorvendScript>();
    script->m_path = path;
    root_->AddLuauFile(package, script);
    return script;
  }

  // Writes the bundle to memory and loads it back, so no file on disk is needed. A failed ASSERT
  // only leaves this helper: the failure is recorded, but the calling test goes on.
  void AddGameBundle(const std::string& package, CorvendPackageType type, const std::string& file,
                     engine::BundleWriter& writer) {
    object::Ref<engine::AssetBundle> bundle = engine::AssetBundle::LoadFromMemory(writer.WriteMemory());
    ASSERT_TRUE(bundle);
    root_->AddLoadedAssetBundle(SystemRoot::GetLoadedAssetBundleKey(package, file),
                                LoadedAssetBundle(package, type, file, bundle, 1));
  }

  AssetBridge& bridge_ = AssetBridge::Instance();
  SystemRoot* root_ = nullptr;
  std::shared_ptr<core::testing::LogCapture> log_;
};

TEST_F(AssetBridgeTest, LuaPathsComeFromTheScriptTablesFirstPackageFirst) {
  auto shared = AddScript("game", "assets/shared/x.lua");
  auto inPackage = AddScript("@Vorn/Core", "assets/corvendpackages/@vorn/core/shared/a.lua");
  AddScript("later", "assets/shared/x.lua");  // the earlier package wins

  struct Case {
    const char* path;
    core::CorvendScript* expected;
  };
  // Each spelling must reach a lower-case key that starts with "assets/": "shared/x.lua" becomes
  // "assets/shared/x.lua", and "@Vorn/Core/Shared/A.lua" becomes
  // "assets/corvendpackages/@vorn/core/shared/a.lua".
  const Case cases[] = {
      {"Assets/Shared/X.lua", shared.get()},
      {"shared/x.lua", shared.get()},
      {"@Vorn/Core/Shared/A.lua", inPackage.get()},
      {"CorvendPackages/@vorn/core/shared/a.lua", inPackage.get()},
      {"shared/y.lua", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge_.LoadAssetInternal<core::CorvendScript>(c.path, false).get(), c.expected) << c.path;
  }
  // A missing compiled script is logged whatever the flag says.
  EXPECT_TRUE(log_->Has("Unable to find luau file: assets/shared/y.lua"));
  // Asked for as another type, a script is nothing.
  EXPECT_FALSE(bridge_.LoadAssetInternal<GameConfig>("shared/x.lua", true));
  // This call does without the path clean-up seen in LoadAssetInternal: the full key is found,
  // while the same path in mixed case gives null.
  EXPECT_EQ(bridge_.GetBinaryFileFromLuaPath("assets/shared/x.lua"), shared.get());
  EXPECT_EQ(bridge_.GetBinaryFileFromLuaPath("Assets/Shared/X.lua"), nullptr);  // exact keys only
}

TEST_F(AssetBridgeTest, OtherPathsComeFromTheSharedResourcesBundleOfTheirPackage) {
  engine::BundleWriter game("game_resources");
  game.AddAsset("assets/gameconfig.asset", GameConfig::kAssetTypeName,
                std::string_view(R"({"gameId": "mygame", "gameTags": ["Enemy"]})"));
  game.AddAsset("assets/corvend.asbuildinfo", "CorvendBuildInfo",
                std::string_view(R"({"behaviours": {"Door": {"filePath": "Game/Door.lua"}}})"));
  AddGameBundle("mygame", CorvendPackageType::Game, "shared/resources", game);
  engine::BundleWriter package("core_resources");
  package.AddAsset("assets/corvendpackages/@vorn/core/note.txt", "TextAsset", std::string_view("core note"));
  AddGameBundle("@Vorn/Core", CorvendPackageType::Package, "Shared/Resources", package);

  GameConfig* config = AssetBridge::LoadGameConfigAtRuntime();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->gameId, "mygame");
  EXPECT_EQ(AssetBridge::LoadGameConfigAtRuntime(), config);  // kept

  EXPECT_TRUE(bridge_.LoadAsset("@Vorn/Core/note.txt"));
  // Captured lines are cleared before each failing load, so that a match can only come from that
  // load.
  log_->lines.clear();
  EXPECT_FALSE(bridge_.LoadAsset("note.txt"));  // not in the game's bundle
  EXPECT_TRUE(log_->Has("Asset file not found: note.txt (Attempted to load it from mygame/shared/resources)"));
  log_->lines.clear();
  // No bundle is loaded for this package, which gives another message than a loaded bundle that
  // lacks the asset.
  EXPECT_FALSE(bridge_.LoadAsset("@other/pkg/x.prefab"));
  EXPECT_TRUE(log_->Has("Failed to load asset at path \"corvendpackages/@other/pkg/x.prefab\". Are you sure it exists?"));
  log_->lines.clear();
  // A package path needs more than the first name after the "@"; "@short" has no slash and no
  // second name, so it is refused as invalid rather than looked up.
  EXPECT_FALSE(bridge_.LoadAsset("@short"));
  EXPECT_TRUE(log_->Has("Failed to load invalid asset path: \"corvendpackages/@short\""));
  log_->lines.clear();
  EXPECT_FALSE(bridge_.LoadAssetIfExists("missing.asset"));
  EXPECT_TRUE(log_->lines.empty());
  EXPECT_THROW(bridge_.GetAssetBundle("nope"), std::out_of_range);

  // The build info comes through the injected bridge, but never inside the main menu.
  core::LuauScript::AssetBridge = &bridge_;
  core::CorvendBuildInfo* info = core::CorvendBuildInfo::Instance();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->HasCorvendBehaviourClass("Door"));
  // Forgets the build info found above, so that Instance has to look it up again with MainMenu
  // active.
  core::CorvendBuildInfo::ResetOnLoad();
  engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene("MainMenu"));
  EXPECT_EQ(core::CorvendBuildInfo::Instance(), nullptr);
}

TEST_F(AssetBridgeTest, InjectorHandsTheBridgeToTheScriptRuntime) {
  core::LuauScript::AssetBridge = nullptr;
  engine::SceneObject::Create("injector")->AddComponent<AssetBridgeInjector>();
  EXPECT_EQ(core::LuauScript::AssetBridge, &bridge_);
  EXPECT_TRUE(core::LuauScript::AssetBridge->IsLoaded());
}

}  // namespace
}  // namespace corvend::content

namespace corvend::content {
namespace {

TEST_F(AssetBridgeTest, PathsResolveAsTheEdgeCasesSay) {
  engine::BundleWriter game("game_resources");
  const std::vector<uint8_t> png = object::MakeRef<engine::Texture2D>(4, 2)->EncodeToPNG();
  game.AddAsset("assets/foo.png", "Texture2D", png);
  game.AddAsset("assets/ui/icon.png", "Texture2D", png);
  AddGameBundle("mygame", CorvendPackageType::Game, "shared/resources", game);
  engine::BundleWriter package("core_resources");
  package.AddAsset("assets/corvendpackages/@vorn/core/logo.png", "Texture2D", png);
  AddGameBundle("@Vorn/Core", CorvendPackageType::Package, "shared/resources", package);

  object::Ref<object::Object> foo = bridge_.LoadAsset("ASSETS/Foo.PNG");
  ASSERT_TRUE(foo);
  // Compares references: two spellings of one path must give the same object, not two copies.
  EXPECT_EQ(bridge_.LoadAsset("assets/foo.png"), foo);
  EXPECT_FALSE(bridge_.LoadAssetIfExists("x.png"));
  EXPECT_TRUE(bridge_.LoadAsset("@Vorn/Core/Logo.png"));

  // ".sprite": the whole texture as a sprite, the same one each time.
  object::Ref<object::Object> sprite = bridge_.LoadAsset("ui/icon.png.sprite");
  auto* asSprite = dynamic_cast<engine::Sprite*>(sprite.get());
  ASSERT_NE(asSprite, nullptr);
  EXPECT_FLOAT_EQ(asSprite->rect().width, 4.0f);
  EXPECT_FLOAT_EQ(asSprite->rect().height, 2.0f);
  EXPECT_EQ(asSprite->texture(), bridge_.LoadAsset("ui/icon.png"));
  // Covers both the case of the path and the reuse of the sprite: another spelling through another
  // method must still give the one made above.
  EXPECT_EQ(bridge_.LoadAssetIfExists("UI/Icon.png.sprite"), sprite);
  EXPECT_FALSE(bridge_.LoadAssetIfExists("ui/missing.png.sprite"));

  log_->lines.clear();
  EXPECT_FALSE(bridge_.LoadAsset("@Vorn/Core/Missing.png"));
  EXPECT_TRUE(log_->Has("Asset file not found: corvendpackages/@vorn/core/missing.png (Attempted to load it from "
                        "@vorn/core/shared/resources)"));
  log_->lines.clear();
  EXPECT_FALSE(bridge_.LoadAssetIfExists("@Vorn/Core/Missing.png"));
  EXPECT_TRUE(log_->lines.empty());
  // A missing script is logged even through LoadAssetIfExists, unlike the missing asset above,
  // which leaves the log empty.
  EXPECT_FALSE(bridge_.LoadAssetIfExists("nowhere.lua"));
  EXPECT_TRUE(log_->Has("Unable to find luau file: assets/nowhere.lua"));
}

TEST_F(AssetBridgeTest, ServerOnlyScriptsAreFoundOnAServerOnly) {
  auto shared = AddScript("game", "assets/s.lua");
  auto server = object::MakeRef<core::CorvendScript>();
  server->m_path = "assets/s.lua";
  root_->AddServerLuauFile("game", server);
  // Both tables hold this same key; the process role alone decides which script comes back.
  EXPECT_EQ(bridge_.GetBinaryFileFromLuaPath("assets/s.lua"), shared.get());
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  EXPECT_EQ(bridge_.GetBinaryFileFromLuaPath("assets/s.lua"), server.get());
  EXPECT_EQ(bridge_.LoadAssetInternal<core::CorvendScript>("s.lua", true).get(), server.get());
  // Also puts the role back for later tests, since TearDown does not touch it.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  EXPECT_EQ(bridge_.GetBinaryFileFromLuaPath("assets/s.lua"), shared.get());
}

TEST_F(AssetBridgeTest, GetFilesInPathSearchesScriptKeysOrAssetNamesWithLinearPatterns) {
  // Without scripts: the asset names of the loaded bundles, the pattern as given.
  engine::BundleWriter game("game_resources");
  game.AddAsset("assets/scripts/readme.txt", "TextAsset", std::string_view("x"));
  game.AddAsset("assets/ui/readme.txt", "TextAsset", std::string_view("x"));
  AddGameBundle("mygame", CorvendPackageType::Game, "shared/resources", game);
  // The folder is matched whatever its case. The other readme.txt fits the pattern but lies under
  // assets/ui, so it is left out.
  EXPECT_EQ(VornFileService::GetFilesInPath("Scripts/", "readme"),
            (std::vector<std::string>{"assets/scripts/readme.txt"}));

  AddScript("game", "assets/Scripts/Main.lua");
  AddScript("game", "assets/scripts/util.lua");
  AddScript("game", "assets/ui/scripts.json");
  AddScript("@Vorn/Core", "assets/corvendpackages/@vorn/core/scripts/x.lua");
  // Once scripts are loaded, their keys are searched instead of asset names. The pattern asks for
  // ".ts" yet must find ".lua" keys, which come back in lower case, package by package;
  // scripts.json lacks "scripts/" and drops out.
  EXPECT_EQ(VornFileService::GetFilesInPath("scripts/", ".*\\.ts"),
            (std::vector<std::string>{"assets/scripts/main.lua", "assets/scripts/util.lua",
                                      "assets/corvendpackages/@vorn/core/scripts/x.lua"}));
  EXPECT_EQ(VornFileService::GetFilesInPath("", "^assets/ui"), (std::vector<std::string>{"assets/ui/scripts.json"}));

  // A pattern that backtracks without bound elsewhere runs in linear time here.
  for (int i = 0; i < 1000; ++i) AddScript("many", "assets/" + std::string(92, 'a') + std::to_string(1000 + i) + "!");
  const auto started = std::chrono::steady_clock::now();
  // Each of the 1000 keys is "assets/", 92 letters a, four digits and "!", 104 characters in all.
  // No run of a reaches the end, so a backtracking matcher would try a huge number of ways to
  // split the run before giving up on a key.
  EXPECT_TRUE(VornFileService::GetFilesInPath("aaaa", "(a+)+$").empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  log_->lines.clear();
  EXPECT_TRUE(VornFileService::GetFilesInPath("", "(unclosed").empty());
  EXPECT_TRUE(log_->Has("GetFilesInPath: invalid search pattern \"(unclosed\": "));
  EXPECT_TRUE(VornFileService::GetFilesInPath("", "(?<=a)b").empty());  // look-behind: refused
  // One character over the limit of 1000 that the message below names.
  EXPECT_TRUE(VornFileService::GetFilesInPath("", std::string(1001, 'a')).empty());
  EXPECT_TRUE(log_->Has("more than 1000"));
}

}  // namespace
}  // namespace corvend::content
