// The script host on the real plugin: start-up, a module requiring its sibling, script
// errors, compile errors, the core scripts and the reset of one context.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "core/core_registration.h"
#include "core/corvend_script.h"
#include "core/i_asset_bridge.h"
#include "core/luau_compiler.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/luau_state.h"
#include "core/scripting_entry_point.h"
#include "core/testing/log_capture.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::core {
namespace {

using engine::SceneObject;

// The lambda takes an unsigned char because tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Compiled scripts by their table key ("assets/" + lower-case path ending in ".lua").
class ScriptTableBridge final : public IAssetBridge {
 public:
  std::map<std::string, object::Ref<CorvendScript>> scripts;

  // Compiles under the path as given but stores under its lower-case form, so
  // "assets/Game/Main.lua" is found as "assets/game/main.lua". A script that fails to compile is
  // stored and returned as well, which the compile error test relies on. The map keeps the
  // returned reference alive.
  CorvendScript& Add(const std::string& path, const std::string& source) {
    auto script = object::MakeRef<CorvendScript>();
    LuauCompiler::RuntimeCompile(path, source, *script, false);
    scripts[Lower(path)] = script;
    return *script;
  }

  engine::AssetBundle* GetAssetBundle(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAsset(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAssetIfExists(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAssetIfExistsInternal(std::string_view p, const object::Type& t) override {
    return LoadAssetInternal(p, t, false);
  }
  bool IsLoaded() override { return true; }
  object::Ref<object::Object> LoadAssetInternal(std::string_view path, const object::Type&, bool) override {
    std::string key = Lower(std::string(path));
    // The prefix is taken off and put back, so "Assets/Foo.lua" and "foo.lua" both end at the key
    // "assets/foo.lua".
    if (key.starts_with("assets/")) key.erase(0, 7);
    return object::Ref<object::Object>(GetBinaryFileFromLuaPath("assets/" + key));
  }
  std::vector<std::string> GetAllBundlePaths() override { return {}; }
  std::vector<std::string> GetAllGameRootPaths() override { return {}; }
  std::vector<std::string> GetAllAssets() override { return {}; }
  // An exact lookup: the path must already be a table key, as nothing is lower-cased here. An
  // unknown path gives null.
  CorvendScript* GetBinaryFileFromLuaPath(std::string_view luaPath) override {
    auto it = scripts.find(std::string(luaPath));
    return it == scripts.end() ? nullptr : it->second.get();
  }
};

class HostRealTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before any host exists. The listener therefore asks for Instance()
  // when it is raised, not when it is added, and so finds the host of the test that is running.
  static void SetUpTestSuite() {
    LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
    RegisterCoreTypes();
    // One API class, so the type-name list the plugin gets is not empty.
    LuauCore::onSetupReflection.Add([] { LuauCore::Instance()->RegisterBaseAPI(std::make_shared<SceneObjectAPI>()); });
  }

  class SceneObjectAPI final : public BaseLuaAPIClass {
   public:
    const object::Type& GetAPIType() const override { return object::TypeOf<SceneObject>(); }
  };

  void SetUp() override {
    engine::Engine::Initialize();
    // The log is captured and the bridge set before the host is made, so start-up messages are
    // recorded and scripts can be found from the first moment.
    log_ = std::make_shared<testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    LuauScript::AssetBridge = &bridge_;
    LuauCore::OnLoad();
    hostObject_ = SceneObject::Create("LuauCore");
    // Adding the component wakes the host, which runs its whole start-up inside this call; that is
    // why it can be asked for readiness on the next line.
    hostObject_->AddComponent<LuauCore>();
    ASSERT_TRUE(LuauCore::IsReady());
  }

  void TearDown() override {
    // The engine goes first, while the bridge and the log still exist for whatever the shutdown
    // calls. The pointer to bridge_ is cleared afterwards because the fixture owns that object.
    engine::Engine::Shutdown();  // destroys the host: states closed, plugin shut down
    LuauScript::AssetBridge = nullptr;
    engine::Debug::logger().SetLogHandler(nullptr);
  }

  // The pointer returned does not own the runner. Tests may use it until TearDown shuts the engine
  // down.
  LuauScript* Run(const char* objectName, CorvendScript& script, LuauContext context) {
    object::Ref<SceneObject> holder = SceneObject::Create(objectName);
    return LuauScript::Create(holder.get(), &script, context, true);
  }

  ScriptTableBridge bridge_;
  std::shared_ptr<testing::LogCapture> log_;
  object::Ref<SceneObject> hostObject_;
  engine::ManualClock clock_;
};

// The same source runs once in each context, so a count of 2 shows that both states know the class
// name and reach the host's read callback. No reflection bridge is plugged in, so the read has to
// fail with the host's own message.
TEST_F(HostRealTest, StartupRecordGivesBothStatesTheTypeNamesAndTheHostCallbacks) {
  const char* source =
      "print('class', tostring(SceneObject))\n"
      "local ok, err = pcall(function() return SceneObject.Find end)\n"
      "print('read', ok, err)\n";
  CorvendScript& game = bridge_.Add("assets/game.lua", source);
  CorvendScript& prot = bridge_.Add("assets/prot.lua", source);
  Run("game", game, LuauContext::Game);
  Run("protected", prot, LuauContext::Protected);
  EXPECT_EQ(log_->Count("class\tSceneObject"), 2u);
  EXPECT_EQ(log_->Count("read\tfalse\tproperty SceneObject.Find is not available"), 2u);
}

TEST_F(HostRealTest, ModuleRequiresItsSiblingThroughTheHost) {
  EXPECT_EQ(LuauState::Contexts(), (std::vector<LuauContext>{LuauContext::Protected, LuauContext::Game}));
  // The capitals are deliberate: "./Lib/Util" from this script resolves to "game/lib/util.lua",
  // and the second spelling has to lead to the same module table.
  CorvendScript& main = bridge_.Add("assets/Game/Main.lua",
                                    "local util = require('./Lib/Util')\n"
                                    "print('twice', util.twice(21))\n"
                                    "print('again', require('./lib/util') == util)\n");
  bridge_.Add("assets/game/lib/util.lua", "print('loading util')\nreturn { twice = function(x) return x * 2 end }\n");

  LuauScript* runner = Run("main", main, LuauContext::Game);
  EXPECT_EQ(runner->status, 0);
  EXPECT_TRUE(log_->Has("twice\t42"));
  EXPECT_TRUE(log_->Has("again\ttrue"));
  EXPECT_EQ(log_->Count("loading util"), 1u);  // the plugin keeps the module
  SceneObject* folder = SceneObject::Find("CorvendCore/LuauModules/Game");
  ASSERT_NE(folder, nullptr);
  // Two require calls but one child: the second was answered without asking the host for a new
  // runner.
  ASSERT_EQ(folder->transform()->childCount(), 1);
  SceneObject* module = folder->transform()->GetChild(0)->sceneObject();
  EXPECT_EQ(module->name(), "require(game/lib/util.lua)");
  EXPECT_EQ(module->GetComponent<LuauScript>()->context, LuauContext::Game);
}

TEST_F(HostRealTest, MissingModuleIsLoggedAndTheScriptSeesTheFailure) {
  // The failing require is wrapped in pcall so that the script goes on and can print what it saw.
  CorvendScript& main = bridge_.Add("assets/main.lua", "local ok, err = pcall(require, './nothere')\nprint('ok', ok)\n");
  Run("main", main, LuauContext::Game);
  EXPECT_TRUE(log_->Has("Unable to find luau file") || log_->Has("Failed to load script from file: nothere.lua"));
  EXPECT_TRUE(log_->Has("ok\tfalse"));
}

TEST_F(HostRealTest, ScriptErrorIsReportedWithItsTracebackAndMarksFailure) {
  // The count is not reset between tests, so the test compares against the value before the run.
  const int64_t before = LuauCore::ScriptErrorCount();
  CorvendScript& main = bridge_.Add("assets/boom.lua", "local function explode()\n  error('boom')\nend\nexplode()\n");
  LuauScript* runner = Run("boom", main, LuauContext::Game);
  ASSERT_TRUE(runner->status.has_value());
  // A status of 0 means finished and 1 means waiting, as the cached mode test shows, so an error
  // has to be some other value.
  EXPECT_NE(*runner->status, 0);
  EXPECT_NE(*runner->status, 1);
  EXPECT_TRUE(log_->Has("boom.lua:2: boom"));
  EXPECT_TRUE(log_->Has("stack traceback"));
  EXPECT_EQ(LuauCore::ScriptErrorCount(), before + 1);
}

TEST_F(HostRealTest, CompileErrorReachesTheScriptAssetsFailureText) {
  CorvendScript& bad = bridge_.Add("assets/bad.lua", "local x = = 1\n");
  EXPECT_FALSE(bad.m_compiled);
  ASSERT_FALSE(bad.m_compilationError.empty());
  // The check above would also accept the word "none", so this one makes sure the text is a real
  // message.
  EXPECT_NE(bad.m_compilationError, "none");
  EXPECT_TRUE(log_->Has("Failed to compile assets/bad.lua: " + bad.m_compilationError));

  LuauScript* runner = Run("bad", bad, LuauContext::Game);
  // No thread is made for a script that did not compile, so there is nothing to resume or close.
  EXPECT_EQ(runner->thread, nullptr);
  EXPECT_TRUE(log_->Has("[LuauScript]: Script reference cannot run due to compilation error: " +
                        bad.m_compilationError));
}

TEST_F(HostRealTest, CoreScriptsStartOnceUntilACoreSceneReArmsThem) {
  bridge_.Add("assets/corvendpackages/@vorn/core/shared/mainmenuingame.lua", "print('menu started')\n");
  bridge_.Add("assets/corvendpackages/@vorn/core/shared/corebootstrap.lua", "print('core started')\n");
  ScriptingEntryPoint::OnLoad();
  SceneObject::Create("entry one")->AddComponent<ScriptingEntryPoint>();
  SceneObject::Create("entry two")->AddComponent<ScriptingEntryPoint>();

  // Two entry points and two start-up calls give the scripts several chances to run; the counts
  // below allow one start each.
  ScriptingEntryPoint::InvokeOnLuauStartup();
  ScriptingEntryPoint::InvokeOnLuauStartup();
  EXPECT_EQ(log_->Count("menu started"), 1u);
  EXPECT_EQ(log_->Count("core started"), 1u);
  EXPECT_TRUE(ScriptingEntryPoint::IsLoaded);
  // Keyed by object name, so two runners of one name would show as a single entry. The counts
  // above are what rule out a double start.
  std::map<std::string, LuauContext> runners;
  for (LuauScript* runner : engine::EngineObject::FindObjectsByType<LuauScript>()) {
    runners[runner->sceneObject()->name()] = runner->context;
  }
  EXPECT_EQ(runners, (std::map<std::string, LuauContext>{{"MainMenuInGame", LuauContext::Protected},
                                                         {"@Vorn/Core", LuauContext::Game}}));

  SceneObject::Create("core scene")->AddComponent<CoreScriptingManager>();
  // Clearing IsLoaded is all that is tested of the re-arming; the scripts are not started again
  // here.
  EXPECT_FALSE(ScriptingEntryPoint::IsLoaded);
}

TEST_F(HostRealTest, CachedModeRunsAModuleBodyOnceAndNeverCachesAYieldingOne) {
  CorvendScript& module = bridge_.Add("assets/shared/counter.lua", "print('counter body')\nreturn {}\n");
  CorvendScript& waiting = bridge_.Add("assets/shared/waits.lua", "print('waits body')\ntask.wait(1)\nreturn {}\n");
  object::Ref<SceneObject> holder = SceneObject::Create("components");
  // Starts at a value that neither script should give, so the first 0 must have been written by
  // the call.
  int32_t status = -1;
  for (int i = 0; i < 2; ++i) {
    void* thread = LuauScript::LoadAndExecuteScript(holder.get(), LuauContext::Game, LuauScriptCacheMode::Cached,
                                                    &module, status);
    // Checked on both rounds: the cached answer has to give a usable thread too, although the body
    // does not run again.
    EXPECT_NE(thread, nullptr);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(log_->Count("counter body"), 1u);
  for (int i = 0; i < 2; ++i) {
    LuauScript::LoadAndExecuteScript(holder.get(), LuauContext::Game, LuauScriptCacheMode::Cached, &waiting, status);
    // The wait leaves the module unfinished with no result to keep, so the second round runs its
    // body again and the count becomes 2.
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(log_->Count("waits body"), 2u);
}

TEST_F(HostRealTest, RunnerOnAnInactiveObjectStartsWhenActivated) {
  CorvendScript& script = bridge_.Add("assets/later.lua", "print('started later')\n");
  object::Ref<SceneObject> holder = SceneObject::Create("inactive");
  holder->SetActive(false);
  LuauScript* runner = LuauScript::Create(holder.get(), &script, LuauContext::Protected, true);
  // The script and the context are set at creation, while the status stays empty because nothing
  // has run yet.
  EXPECT_EQ(runner->script.get(), &script);
  EXPECT_EQ(runner->context, LuauContext::Protected);
  EXPECT_FALSE(runner->status.has_value());
  EXPECT_FALSE(log_->Has("started later"));
  // Activation runs the script inside this call, so its output can be checked without a step of
  // the clock.
  holder->SetActive(true);
  EXPECT_TRUE(log_->Has("started later"));
  EXPECT_EQ(runner->status, 0);
}

TEST_F(HostRealTest, ResetOfOneContextStopsOnlyItsScripts) {
  // Reads a local that is declared in the text put in front of it, so the two must be joined into
  // one script.
  const char* loop = "while true do\n  print(script_name)\n  task.wait(0.01)\nend\n";
  CorvendScript& game = bridge_.Add("assets/game_loop.lua", std::string("local script_name = 'game tick'\n") + loop);
  CorvendScript& prot = bridge_.Add("assets/protected_loop.lua", std::string("local script_name = 'protected tick'\n") + loop);
  Run("game", game, LuauContext::Game);
  Run("protected", prot, LuauContext::Protected);
  // A frame of 0.02 seconds is longer than the wait of 0.01, so a loop can run once a frame. With
  // the print at the start that gives about four ticks, and the test asks for at least three.
  clock_.Step(3, 0.02);
  const size_t gameTicks = log_->Count("game tick");
  const size_t protectedTicks = log_->Count("protected tick");
  EXPECT_GE(gameTicks, 3u);
  EXPECT_GE(protectedTicks, 3u);

  const int32_t highest = ThreadDataManager::HighestIssuedId();
  LuauCore::ResetContext(LuauContext::Game);
  clock_.Step(3, 0.02);
  // An exact match, since a single further tick would mean that a thread of the reset context was
  // still being resumed.
  EXPECT_EQ(log_->Count("game tick"), gameTicks);
  EXPECT_GE(log_->Count("protected tick"), protectedTicks + 3);
  EXPECT_TRUE(LuauState::IsContextActive(LuauContext::Game));

  // The reset context takes new scripts at once, and ids go on from the last one.
  Run("after", game, LuauContext::Game);
  // One more tick and no further: the script prints once before its first wait, and the clock is
  // not stepped again.
  EXPECT_EQ(log_->Count("game tick"), gameTicks + 1);
  // Ids that went back to the start could make an id held from before the reset point at a new
  // object.
  EXPECT_GT(ThreadDataManager::HighestIssuedId(), highest);
}

}  // namespace
}  // namespace corvend::core
