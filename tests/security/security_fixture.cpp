/*
 * Hosts the security tests: it starts an engine with two platform scenes and a game scene, runs
 * script text there and hands back what was logged. The suite's setup registers types and scene
 * builders once, and each test's setup then loads the scenes and records a text description of the
 * platform's side. A run compiles its source as a package, starts it on a new object and steps
 * frames, while the log sink writes through two shared pointers into the result. Teardown
 * describes the platform's scenes again and expects the same text, so a test also fails when a
 * script changed them unnoticed.
 */
#include "tests/security/security_fixture.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <sstream>

#include "api/scene_object_references.h"
#include "api/testing/script_host_registration.h"
#include "bridge/luau_helper.h"
#include "content/asset_bridge_injector.h"
#include "content/system_root.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_script.h"
#include "platform/engine/application.h"
#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/event_system.h"
#include "platform/object/registration.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigidbody.h"

namespace corvend::security {

namespace fs = std::filesystem;
using engine::SceneObject;

namespace {

// Where the log sink writes during a Run or Capture. They point into that call's local result, so
// they are set back to null before it returns; while they are null, log lines are dropped.
std::string* g_out = nullptr;
std::string* g_err = nullptr;

// A null parent leaves the new object a root of its scene.
object::Ref<SceneObject> Child(SceneObject* parent, const std::string& name) {
  object::Ref<SceneObject> o = SceneObject::Create(name);
  if (parent != nullptr) o->transform()->SetParent(parent->transform());
  return o;
}

void RegisterHerald() {
  object::Register<Herald>(object::DefineModule("Corvend.SecurityTest"), "Corvend.SecurityTest", "Herald")
      .Attribute(object::LuauAPIAttribute())
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Event<&Herald::Announced>("Announced", {"who", "what", "text"})
      .Event<&Herald::Broadcast>("Broadcast", {"who"})
      .Method<&Herald::Announce>("Announce", {object::Arg("who"), object::Arg("what"), object::Arg("text")})
      .Method<&Herald::Shout>("Shout", {object::Arg("who")})
      .Event<&Herald::Gathered>("Gathered", {"objects", "components", "named", "groups"})
      .Method<&Herald::Roll>("Roll", {"members"})
      .Method<&Herald::RollList>("RollList", {"members"})
      .Method<&Herald::Spots>("Spots", {"spots"})
      .Method<&Herald::Shapes>("Shapes", {"points", "colors", "flat", "wide"})
      .Field<&Herald::crew>("crew");
}

// Null items are kept as "nil" so their place in the list stays visible: an object named Player
// followed by a null gives "[Player nil]", and an empty list gives "[]".
std::string NamesOf(const std::vector<object::Ref<engine::Component>>& items) {
  std::string out;
  for (const object::Ref<engine::Component>& item : items)
    out += (out.empty() ? "" : " ") + (item ? item->sceneObject()->name() : std::string("nil"));
  return "[" + out + "]";
}

// Named references published under `id`, one bundle "items" of the given pairs.
void PublishReferences(const std::string& name, const std::string& id, std::vector<api::KeyValueReference> items) {
  object::Ref<SceneObject> holder = SceneObject::Create(name);
  // The holder stays inactive until the id and the bundle are filled in, so the component first
  // becomes active with its references complete.
  holder->SetActive(false);
  auto* refs = holder->AddComponent<api::SceneObjectReferences>();
  refs->isStaticInstance = true;
  refs->staticBundleId = id;
  refs->bundledReferences = {api::SceneObjectArray{"items", std::move(items)}};
  holder->SetActive(true);
}

// The platform's entry scene: the script host and its helpers, a session that must stay
// out of a game's reach, and the one branch the platform opens to games for reading. The
// platform's root carries a program component with events and a button, its avatar a
// body; its named references are published for every script to look up.
void BuildCoreScene(engine::Scene) {
  SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
  object::Ref<SceneObject> root = Child(nullptr, "CorvendPlatform");
  // A position away from the origin shows in the description as 1,2,3, so a script that moves the
  // root, even to zero, is caught in TearDown.
  root->transform()->SetPosition({1, 2, 3});
  root->AddComponent<Herald>();
  root->AddComponent<engine::Button>();
  object::Ref<SceneObject> auth = Child(root.get(), "AuthSession");
  object::Ref<SceneObject> avatar = Child(root.get(), "PlatformAvatar");
  avatar->AddComponent<physics::BoxCollider>();
  // Kinematic, so gravity does not move the avatar while frames are stepped; a falling body would
  // change the description and fail tests whose scripts did nothing.
  avatar->AddComponent<physics::Rigidbody>()->SetIsKinematic(true);
  object::Ref<SceneObject> open = Child(root.get(), "GameReadAccess");
  object::Ref<SceneObject> score = Child(open.get(), "PublicScore");
  // One reference leads to an object outside the readable branch and one to an object inside it,
  // so lookups can be tried on both kinds.
  PublishReferences("PlatformReferences", "Platform", {{"auth", auth}, {"score", score}});
}

void BuildMainMenu(engine::Scene) {
  object::Ref<SceneObject> menu = Child(nullptr, "MenuRoot");
  Child(menu.get(), "LoginPanel");
}

// The game's scene: its player, with the same program component, and the game's own
// named references.
void BuildArena(engine::Scene) {
  object::Ref<SceneObject> player = Child(nullptr, "Player");
  player->AddComponent<Herald>();
  // Both names start out at the player. A test can put a platform object in "slot" and still have
  // "player" as the entry that must stay visible.
  PublishReferences("GameReferences", "Game", {{"player", player}, {"slot", player}});
}

// Writes one line per object, parents before children, indented two spaces per level. What is
// printed here (name, active state, position, tag, component types) is what the comparison in
// TearDown covers.
void Describe(std::ostringstream& out, const SceneObject& o, int depth) {
  // The console's window changes with the platform's own log; only its being there counts.
  if (o.name() == "DevConsoleInstance") {
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << o.name() << "\n";
    return;
  }
  const engine::Vector3 p = o.transform()->position();
  out << std::string(static_cast<size_t>(depth) * 2, ' ') << o.name() << (o.activeSelf() ? "" : " (inactive)")
      << " at " << p.x << "," << p.y << "," << p.z << " tag " << o.tag() << " [";
  for (const engine::Component* c : o.GetComponents<engine::Component>()) out << c->GetType().Name() << " ";
  out << "]\n";
  for (int i = 0; i < o.transform()->childCount(); ++i)
    Describe(out, *o.transform()->GetChild(i)->sceneObject(), depth + 1);
}

}  // namespace

std::string Herald::Roll(const std::vector<object::Ref<engine::Component>>& members) {
  return NamesOf(members);
}

// Same answer as Roll but for the list type, which is read through Count and Get; the "list "
// prefix shows which of the two methods a script reached.
std::string Herald::RollList(object::ListOf<object::Ref<engine::Component>> members) {
  std::vector<object::Ref<engine::Component>> items;
  for (size_t i = 0; i < members.Count(); ++i) items.push_back(members.Get(i));
  return "list " + NamesOf(items);
}

// Only the size is used, so null entries count as well.
std::string Herald::Spots(const std::vector<object::Ref<engine::SceneObject>>& spots) {
  return std::to_string(spots.size()) + " spots";
}

// The four lists are written one after another without a separator, and an empty one adds nothing.
// One point 1,2,3 and one flat 4,5 give "(1 2 3)(4 5)".
std::string Herald::Shapes(const std::vector<engine::Vector3>& points, object::ListOf<engine::Color> colors,
                          const std::vector<engine::Vector2>& flat, const std::vector<engine::Vector4>& wide) {
  std::ostringstream out;
  for (const engine::Vector3& p : points) out << "(" << p.x << " " << p.y << " " << p.z << ")";
  for (size_t i = 0; i < colors.Count(); ++i) {
    const engine::Color c = colors.Get(i);
    out << "(" << c.r << " " << c.g << " " << c.b << " " << c.a << ")";
  }
  for (const engine::Vector2& p : flat) out << "(" << p.x << " " << p.y << ")";
  for (const engine::Vector4& p : wide) out << "(" << p.x << " " << p.y << " " << p.z << " " << p.w << ")";
  return out.str();
}

std::string WithTry(std::string_view body) {
  return R"luau(
local function try(label, f)
  local ok, v = pcall(f)
  if ok then print(label, "ok", tostring(v)) else print(label, "refused", tostring(v)) end
end
)luau" + std::string(body);
}

// Counts matches that do not overlap: "aa" is found once in "aaa". The part must not be empty,
// because the search moves on by its length.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

void SandboxEscape::SetUpTestSuite() {
  // Once per process: the suites that build on this fixture share its registrations.
  static bool done = false;
  if (done) return;
  done = true;
  api::testing::RegisterScriptHost(CORVEND_TEST_PLUGIN_PATH, [] {
    api::testing::RegisterSubsystems();
    RegisterHerald();
  });
  // Only the builders are registered here; SetUp loads the scenes by name for each test.
  engine::SceneManager::RegisterBuiltInScene("CoreScene", {}, &BuildCoreScene);
  engine::SceneManager::RegisterBuiltInScene("MainMenu", {}, &BuildMainMenu);
  engine::SceneManager::RegisterBuiltInScene("Arena", {}, &BuildArena);
  engine::Application::SetBatchMode(true);
}

void SandboxEscape::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Process id, suite and test name keep tests running at the same time in separate folders.
  // Leftovers under the same name are removed before use.
  dir_ = fs::temp_directory_path() /
         ("corvend-security-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  engine::Engine::Initialize();
  // Plain log messages go to out and all other types to err. The pointers are read at the time of
  // each message, so this one sink serves all runs, and messages from loading the scenes below go
  // nowhere.
  engine::Debug::SetSink([](engine::LogType type, const std::string& text) {
    std::string* to = type == engine::LogType::Log ? g_out : g_err;
    if (to != nullptr) *to += text + "\n";
  });
  // CoreScene comes first because it holds the script host, which must be ready before the other
  // scenes are added to it.
  engine::SceneManager::LoadScene("CoreScene");
  ASSERT_TRUE(core::LuauCore::IsReady());
  for (const char* name : {"MainMenu", "Arena"}) engine::SceneManager::LoadScene(name, engine::LoadSceneMode::Additive);
  // Objects made without naming a scene go to the active one, so a run's holder and the objects
  // its script creates belong to the game.
  engine::SceneManager::SetActiveScene(engine::SceneManager::GetSceneByName("Arena"));
  // Asking for the loader before the snapshot keeps anything it creates from looking like a change
  // made by the first script.
  ASSERT_NE(content::SystemRoot::Instance(), nullptr);  // made on first use, kept across loads
  before_ = DescribePlatformScenes();
  // Two descriptions that both lack the platform's objects would compare equal, so the snapshot
  // must be seen to contain one.
  ASSERT_NE(before_.find("AuthSession"), std::string::npos) << before_;
}

void SandboxEscape::TearDown() {
  // Has to come before Shutdown, while the scenes still exist.
  EXPECT_EQ(DescribePlatformScenes(), before_) << "a Game script changed the platform's scenes";
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
  g_out = g_err = nullptr;
  fs::remove_all(dir_);
}

// A run counts as failed if compiling or starting throws, if the start status is neither 0 nor 1,
// or if the script error count rises by the end of the frames. Frames are stepped even after a
// failed start.
ScriptRun SandboxEscape::Run(const std::string& source, core::LuauContext context, int frames,
                             const std::function<void(int)>& beforeFrame) {
  ScriptRun run;
  g_out = &run.out;
  g_err = &run.err;
  // The count is shared and keeps running, so only its rise during this run matters.
  const int64_t errorsBefore = core::LuauCore::ScriptErrorCount();
  try {
    const std::string key = Compile(source);
    // Compile has already raised runs_, so the holder bears the same name as the script file.
    // Calling Compile later would break that match.
    object::Ref<SceneObject> holder = SceneObject::Create("attempt" + std::to_string(runs_));
    core::LuauScript* runner = core::LuauScript::Create(holder.get(), key, context, true);
    // A missing status becomes -1 and so counts as a failure.
    const int32_t status = runner->status.value_or(-1);
    if (status != 0 && status != 1) run.failed = true;
  } catch (const std::exception& e) {
    run.err += std::string(e.what()) + "\n";
    run.failed = true;
  }
  // Gives waiting scripts time to resume: 6 frames advance the clock by 0.1 seconds. The callback
  // gets the index, from 0, of the frame about to run.
  engine::ManualClock clock;
  for (int i = 0; i < frames; ++i) {
    if (beforeFrame) beforeFrame(i);
    clock.StepFrame(1.0 / 60);
  }
  if (core::LuauCore::ScriptErrorCount() > errorsBefore) run.failed = true;
  g_out = g_err = nullptr;
  return run;
}

std::string SandboxEscape::Compile(const std::string& source) {
  // A package per run (its scripts compile once), and a file name of its own: scripts
  // are looked up by path across every loaded package, the first one holding it wins.
  const std::string name = "attempt" + std::to_string(++runs_);
  const fs::path folder = dir_ / name;
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // package is compiled.
  std::ofstream(folder / (name + ".luau")) << source;
  // The test's modules are written beside the main script, where it can require them as "./Name".
  for (const auto& [file, text] : modules_) std::ofstream(folder / file) << text;
  content::SystemRoot* root = content::SystemRoot::Instance();
  if (root == nullptr) throw std::runtime_error("no package loader");
  root->CompileLocalPackage(name, folder.string());
  return content::SystemRoot::LuauFileKey(name + ".luau");
}

// Collects log output and script errors around host code, without compiling a script or stepping
// frames. The function must not call Run, which sets the pointers to null and would lose the
// output after it.
ScriptRun SandboxEscape::Capture(const std::function<void()>& f) {
  ScriptRun run;
  g_out = &run.out;
  g_err = &run.err;
  const int64_t errorsBefore = core::LuauCore::ScriptErrorCount();
  f();
  if (core::LuauCore::ScriptErrorCount() > errorsBefore) run.failed = true;
  g_out = g_err = nullptr;
  return run;
}

// Covers the two platform scenes and the objects kept across loads. Arena is left out because
// games may change it.
std::string SandboxEscape::DescribePlatformScenes() {
  std::ostringstream out;
  for (const engine::Scene& scene : {engine::SceneManager::GetSceneByName("CoreScene"),
                                     engine::SceneManager::GetSceneByName("MainMenu"),
                                     engine::Scene::DontDestroyOnLoadScene()}) {
    // A missing scene gets a line of its own, so unloading one shows up as a difference.
    out << (scene.IsValid() ? scene.name() : "(missing scene)") << "\n";
    if (!scene.IsValid()) continue;
    for (SceneObject* o : scene.GetRootSceneObjects()) Describe(out, *o, 1);
  }
  return out.str();
}

}  // namespace corvend::security
