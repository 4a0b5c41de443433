// The loader's console commands typed into the real developer console, with the real plugin.
#include "content/loader_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "bridge/bridge_hooks.h"
#include "content/system_root.h"
#include "core/luau_plugin.h"
#include "core/testing/log_capture.h"
#include "devconsole/dev_console.h"
#include "devconsole/devconsole_registration.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/bundle_writer.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;

// Stands in for the scene's server side with fixed answers. Contexts passed to
// FetchServerLuauInstanceIds pile up in asked, so a test can see which request a command sent, not
// just what it logged.
class FakeDiagnostics final : public IServerDiagnostics {
 public:
  std::string luauPluginVersion() override { return "server-plugin"; }
  // The order is minimum, maximum, current: the luau command prints this value as 5 (Min: 3, Max:
  // 6).
  LuauBytecodeVersion bytecodeVersion() override { return {3, 6, 5}; }
  std::string serverPlayerVersion() override { return "abc123"; }
  void FetchServerLuauInstanceIds(core::LuauContext context) override { asked.push_back(context); }
  std::vector<core::LuauContext> asked;
};

class LoaderCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
    devconsole::RegisterDevConsole();
    LoaderCommands::Register();
  }
  void SetUp() override {
    // The process id keeps two test processes running at once out of each other's files; a
    // directory left by an earlier process with the same id is removed before use.
    dir_ = fs::temp_directory_path() / ("corvend-commands-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    engine::Engine::Initialize();
    engine::Application::SetPersistentDataPath(dir_.string());
    // Repeated for each test because TearDown resets the console, whereas Register runs once for
    // the suite.
    for (const bridge::ConsoleCommand& c : bridge::BridgeHooks::ConsoleCommands())
      bridge::BridgeHooks::console->AddCommand(c);
    log_ = std::make_shared<core::testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    root_ = SystemRoot::Instance();
    ASSERT_NE(root_, nullptr);
    // Two scripts under G and one under each of the other two keys: the plain scripts command
    // counts these as 4 scripts in 3 bundles, so a script added here changes the expected lines.
    for (const char* path : {"assets/a.lua", "assets/b.lua"}) AddScript("G", path);
    AddScript("@Vorn/Core", "assets/corvendpackages/@vorn/core/c.lua");
    AddScript("local", "assets/main.lua");
    engine::BundleWriter writer("g_resources");
    writer.AddAsset("assets/x.txt", "TextAsset", std::string_view("x"));
    const CorvendPackage game{"G", "1", "1", "1", CorvendPackageType::Game};
    root_->AddLoadedAssetBundle("G_shared/resources", LoadedAssetBundle(game, "shared/resources",
                                                                        engine::AssetBundle::LoadFromMemory(writer.WriteMemory()), 1));
  }
  void TearDown() override {
    // The lambda a test stores here refers to a local of that test's body, which is gone by now;
    // clearing it keeps the next test from calling through it.
    IServerDiagnostics::find = nullptr;
    engine::Debug::logger().SetLogHandler(nullptr);
    engine::AssetBundle::UnloadAllAssetBundles(true);
    devconsole::DevConsole::Reset();
    engine::Engine::Shutdown();
    fs::remove_all(dir_);
  }
  void AddScript(const std::string& package, const std::string& path) {
    auto script = object::MakeRef<core::CorvendScript>();
    script->m_path = path;
    root_->AddLuauFile(package, script);
  }
  // The lines a command line logs.
  std::vector<std::string> Run(const std::string& line) {
    // Emptied before rather than after the command, so the lines stay in log_ and a test can still
    // look at them once Run has returned.
    log_->lines.clear();
    EXPECT_TRUE(devconsole::DevConsole::RunCommand(line)) << line;
    std::vector<std::string> out;
    for (const auto& l : log_->lines) out.push_back(l.text);
    return out;
  }

  fs::path dir_;
  SystemRoot* root_ = nullptr;
  std::shared_ptr<core::testing::LogCapture> log_;
};

using Lines = std::vector<std::string>;

TEST_F(LoaderCommandsTest, CommandLinesLogWhatTheyList) {
  struct Case {
    const char* line;
    Lines expected;
  };
  // The rows share one console and run in order. A bare cachecode flips the state, so the first
  // gives False, the second True, and the rows with an argument set it outright; moving a row can
  // change what a later one prints.
  const Case cases[] = {
      {"scripts", {"G:", "  - assets/a.lua", "  - assets/b.lua", "@Vorn/Core:", "  - assets/corvendpackages/@vorn/core/c.lua",
                   "local:", "  - assets/main.lua", "Listed 4 scripts in 3 bundles."}},
      {"scripts GAME", {"G:", "  - assets/a.lua", "  - assets/b.lua", "Listed 2 scripts."}},
      {"scripts @Vorn/Core", {"@Vorn/Core:", "  - assets/corvendpackages/@vorn/core/c.lua", "Listed 1 scripts."}},
      {"scripts @vorn/core",
       {"Unable to find package named \"@vorn/core\". All available packages:", "  - @Vorn/Core"}},
      {"bundles", {"1. G_shared/resources"}},
      {"cachecode", {"Set code.zip caching enabled to: False"}},  // on by default
      {"cachecode", {"Set code.zip caching enabled to: True"}},
      {"cachecode true", {"Set code.zip caching enabled to: True"}},
      {"cachecode false", {"Set code.zip caching enabled to: False"}},
      {"gc full", {"Luau per-frame GC set to FULL"}},
      {"gc STEP", {"Luau per-frame GC set to STEP"}},
      {"gc off", {"Luau per-frame GC set to OFF"}},
      {"gc sometimes", {"Invalid Luau GC state: \"sometimes\""}},
      {"luauobjects server", {"Invalid context: \"server\""}},
      {"luauobjects GAME_SERVER", {"No server diagnostics in this scene."}},
      {"luauobjects game", {"OBJECTS:\n"}},
      {"luauregistry nope", {"Invalid context: \"nope\""}},
      {"trackedidentities", {"Total tracked network identities: 0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.expected) << c.line;
  // log_ still holds the last row's output, the single line of trackedidentities.
  EXPECT_EQ(log_->lines.size(), 1u);
  const Lines version = Run("version");  // the build hash's own notice may come first
  ASSERT_GE(version.size(), 2u);
  // Counted from the end because of a possible line in front. The size check above must stop the
  // test first: with one line, size() - 2 would wrap to a huge index.
  EXPECT_TRUE(version[version.size() - 2].starts_with("Client: #"));
  EXPECT_EQ(version.back(), "No server diagnostics in this scene.");
  const Lines luau = Run("luau");
  ASSERT_EQ(luau.size(), 2u);
  EXPECT_TRUE(luau[0].starts_with("CLIENT: ")) << luau[0];
  EXPECT_NE(luau[0].find(" - Bytecode Version: "), std::string::npos);
  EXPECT_EQ(Run("gc").size(), 1u);
  EXPECT_TRUE(log_->lines[0].text.starts_with("Luau GC: [Game: ")) << log_->lines[0].text;
  // The argument of the two context commands is required; a bool must be one.
  EXPECT_FALSE(devconsole::DevConsole::RunCommand("luauobjects"));
  EXPECT_FALSE(devconsole::DevConsole::RunCommand("cachecode maybe"));

  // With the scene's diagnostics the server lines and requests go through them.
  FakeDiagnostics diagnostics;
  IServerDiagnostics::find = [&] { return &diagnostics; };
  EXPECT_EQ(Run("version").back(), "Server: #abc123");
  const Lines withServer = Run("luau");
  // The third line appears because server-plugin differs from the version the real plugin reports.
  ASSERT_EQ(withServer.size(), 3u);
  EXPECT_EQ(withServer[1], "SERVER: server-plugin - Bytecode Version: 5 (Min: 3, Max: 6)");
  EXPECT_EQ(withServer[2], "Luau plugin version mismatch between server and client");
  // Names are matched without regard to case: GAME_SERVER above and Protected_Server here both
  // count. The request goes to the diagnostics and logs nothing itself.
  EXPECT_TRUE(Run("luauobjects Protected_Server").empty());
  EXPECT_EQ(diagnostics.asked, (std::vector<core::LuauContext>{core::LuauContext::Protected}));
}

// One file in each of three sibling directories shows the reach of each command: delpackages takes
// Packages alone, delcode takes Scripts, and the file under Games outlasts both.
TEST_F(LoaderCommandsTest, CacheDeletionKeepsWhatItDoesNotName) {
  const auto write = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  write(dir_ / "Packages/@vorn/core_v1/code.zip");
  write(dir_ / "Games/g_v1/code.zip");
  write(dir_ / "Scripts/abc");
  EXPECT_EQ(Run("delpackages"), Lines{"Successfully deleted package cache."});
  EXPECT_FALSE(fs::exists(dir_ / "Packages"));
  EXPECT_TRUE(fs::exists(dir_ / "Games/g_v1/code.zip"));
  EXPECT_TRUE(fs::exists(dir_ / "Scripts/abc"));
  EXPECT_EQ(Run("delcode"), Lines{"Successfully cleared code.zip cache."});
  EXPECT_FALSE(fs::exists(dir_ / "Scripts"));
  EXPECT_TRUE(fs::exists(dir_ / "Games/g_v1/code.zip"));
  EXPECT_EQ(Run("delpackages"), Lines{"Successfully deleted package cache."});  // nothing left to delete
}

}  // namespace
}  // namespace corvend::content
