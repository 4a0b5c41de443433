// The script host against a recording stand-in for the plugin: what it calls, in which
// order, and what it does when a call fails.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/binding_generation.h"
#include "core/call_context.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/corvend_script.h"
#include "core/luau_compiler.h"
#include "core/luau_core.h"
#include "core/luau_core_hooks.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/luau_state.h"
#include "core/run_core.h"
#include "core/testing/log_capture.h"
#include "core/testing/recording_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace corvend::core {
namespace {

using engine::SceneObject;

// Drives the script host through start-up, frames, resets and shutdown against a plugin library
// that writes each call as a line of text, then compares or searches that journal. Control
// functions looked up by name in the library read and clear the journal, arm failures and hand out
// the callbacks the host passed over. The journal, the hooks and much of the host's state belong
// to the process, so the fixture sets up and tears down around each test. Tests clear the journal
// just before the part they measure, so earlier calls do not count.
template <class F>
F Control(const char* name) {
  // The cast is unchecked: F must be the exact signature of the exported function, or the call
  // through it is undefined.
  auto fn = reinterpret_cast<F>(detail::ResolvePluginSymbol(name));
  // A missing symbol throws with its name as the message, so the failing test says which control
  // function was not found.
  if (fn == nullptr) throw std::runtime_error(name);
  return fn;
}
std::string Journal() { return Control<RecordingPluginJournalFn>("RecordingPluginJournal")(); }
void ClearJournal() { Control<RecordingPluginClearFn>("RecordingPluginClear")(); }
// The call is named by the start of its journal line, arguments included where they matter:
// "OpenState 2" fails only the opening of the Protected state, while "Startup" needs no argument.
void FailCall(const char* call) { Control<RecordingPluginFailFn>("RecordingPluginFail")(call); }
// Returns a reference to the plugin's own record, not a copy, so read it after StartHost has
// filled it.
const LuauPluginStartup& StartupRecord() {
  return *Control<RecordingPluginStartupFn>("RecordingPluginStartup")();
}

// Seventeen significant digits identify a double uniquely, so comparing the text is as strict as
// comparing the values. For example 0.05 becomes 0.050000000000000003, and a value that had passed
// through a float would differ.
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

using CapturingHandler = testing::LogCapture;

class FakeAPI final : public BaseLuaAPIClass {
 public:
  FakeAPI(const object::Type& type, std::vector<const object::Type*> descendants = {})
      : type_(type), descendants_(std::move(descendants)) {}
  const object::Type& GetAPIType() const override { return type_; }
  std::vector<const object::Type*> GetDescendantTypes() const override { return descendants_; }

 private:
  // Held by reference, so the type must outlive this object. The tests pass what TypeOf returns,
  // not a temporary.
  const object::Type& type_;
  std::vector<const object::Type*> descendants_;
};

class HostDoubleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The path must be set before the first symbol lookup, which is the ClearJournal call in
    // SetUp.
    LuauPluginNative::SetLibraryPath(CORVEND_RECORDING_PLUGIN_PATH);
    engine::RegisterEngineTypes();
    RegisterCoreStartupHooks();
  }

  void SetUp() override {
    engine::Engine::Initialize();
    // Engine initialization writes to the journal itself, as the reload test shows, so clearing
    // comes after it and each test starts from an empty journal.
    ClearJournal();
    log_ = std::make_shared<CapturingHandler>();
    engine::Debug::logger().SetLogHandler(log_);
  }

  void TearDown() override {
    engine::Engine::Shutdown();
    LuauState::ShutdownAll();
    // Handlers capture locals of the test body by reference. They have to be dropped here, or a
    // host started by a later test would call into variables that no longer exist.
    onSetupReflection.Clear();
    LuauCore::onResetInstance.Clear();
    engine::Debug::logger().SetLogHandler(nullptr);
  }

  // Start-up runs inside AddComponent, so callers can check readiness and the journal as soon as
  // this returns. Handlers and hooks that take part in start-up must be in place before the call.
  LuauCore* StartHost(const char* name = "LuauCore") {
    hostObject_ = SceneObject::Create(name);
    return hostObject_->AddComponent<LuauCore>();
  }

  // A reference to the host's shared event, not a copy, so what a test adds here is what the host
  // raises.
  engine::Event<>& onSetupReflection = LuauCore::onSetupReflection;
  std::shared_ptr<CapturingHandler> log_;
  object::Ref<SceneObject> hostObject_;
};

// Five registrations give three API entries: one for SceneObject, one for Transform and one for
// its descendant RectTransform. The second SceneObject API and the one for LuauScript are refused
// because their names are taken.
TEST_F(HostDoubleTest, StartupHandsOverCallbacksThenStartupRecordThenProtectedBeforeGame) {
  const object::Type& sceneObject = object::TypeOf<SceneObject>();
  const object::Type& transform = object::TypeOf<engine::Transform>();
  const object::Type& rect = object::TypeOf<engine::RectTransform>();
  auto transformApi = std::make_shared<FakeAPI>(transform, std::vector<const object::Type*>{&rect});
  auto shadowed = std::make_shared<FakeAPI>(sceneObject);
  int raised = 0;
  onSetupReflection.Add([&] {
    ++raised;
    LuauCore* host = LuauCore::Instance();
    // Registered first so that the LuauScript API further down meets a name a component already
    // holds.
    host->RegisterComponent(object::TypeOf<LuauScript>());
    host->RegisterBaseAPI(std::make_shared<FakeAPI>(sceneObject));
    host->RegisterBaseAPI(transformApi);
    host->RegisterBaseAPI(shadowed);  // name taken: not registered at all
    host->RegisterBaseAPI(std::make_shared<FakeAPI>(object::TypeOf<LuauScript>()));  // taken by a component
  });

  LuauCore* host = StartHost();
  ASSERT_TRUE(LuauCore::IsReady());
  EXPECT_EQ(Journal(),
            "InitializePrintCallback\n"
            "InitializeComponentCallbacks\n"
            // The descendant's entry contributes its API object's own type name.
            "Startup count=3 names=SceneObject,Transform,Transform callbacks=10 isServer=0 "
            "useEngineAllocator=0 lists=1\n"
            "OpenState 2\n"
            "OpenState 1\n");
  EXPECT_EQ(LuauState::Contexts(), (std::vector<LuauContext>{LuauContext::Protected, LuauContext::Game}));
  // The descendant maps to the very same API object as its base type, not to a copy.
  EXPECT_EQ(host->engineAPIClassesByType.at(&rect), transformApi);
  EXPECT_NE(host->engineAPIClassesByType.at(&sceneObject), shadowed);
  EXPECT_EQ(host->namespaces.size(), LuauCore::kNamespaceModules.size());

  // Start-up runs once per host and reflection set-up once per process.
  ClearJournal();
  host->CheckSetup();
  EXPECT_EQ(Journal(), "");
  EXPECT_EQ(raised, 1);
}

// Callers keep API objects they found by type while the binding generation stays.
TEST_F(HostDoubleTest, TheBindingGenerationMovesWithEachRegistrationAndTheHost) {
  // Both start equal, so the comparison below also fails if the handler never runs.
  uint64_t before = 0;
  uint64_t after = 0;
  onSetupReflection.Add([&] {
    before = BindingGeneration::Current();
    LuauCore::Instance()->RegisterBaseAPI(std::make_shared<FakeAPI>(object::TypeOf<SceneObject>()));
    after = BindingGeneration::Current();
  });
  StartHost();
  ASSERT_TRUE(LuauCore::IsReady());
  EXPECT_NE(before, after);
  // Taken while the host runs, so the last check shows that destroying the host alone moves the
  // number. An API object cached under this value must then be looked up again.
  const uint64_t running = BindingGeneration::Current();
  engine::EngineObject::DestroyImmediate(hostObject_.get());
  EXPECT_EQ(LuauCore::Instance(), nullptr);
  EXPECT_NE(BindingGeneration::Current(), running);
}

TEST_F(HostDoubleTest, StartupWithoutAPIClassesPassesEmptyListsAndTheServerFlag) {
  RunCore::SetProcessRole(RunCore::Role::DedicatedServer);
  StartHost();
  // The role is process-wide, so it goes back at once. The start-up record keeps the value the
  // host read while starting.
  RunCore::SetProcessRole(RunCore::Role::Client);
  const LuauPluginStartup& record = StartupRecord();
  // No handler was added to onSetupReflection, so nothing is registered. The list pointers must
  // still be non-null with a count of zero.
  EXPECT_EQ(record.staticCount, 0);
  EXPECT_NE(record.staticList, nullptr);
  EXPECT_NE(record.staticListStrLen, nullptr);
  EXPECT_EQ(record.isServer, 1);
}

TEST_F(HostDoubleTest, FailedStartupOrStateOpeningStopsStartUpWithAClearError) {
  struct Case {
    const char* failing;
    const char* message;
    // The step that would have come next, which must not appear in the journal. Null for the last
    // step, as nothing follows it.
    const char* notCalled;
  };
  const Case cases[] = {
      {"Startup", "the script plugin's Startup reported failure", "OpenState 2"},
      {"OpenState 2", "the script plugin could not open the Protected script state", "OpenState 1"},
      {"OpenState 1", "the script plugin could not open the Game script state", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    ClearJournal();
    log_->lines.clear();
    FailCall(c.failing);
    LuauCore::OnLoad();
    object::Ref<SceneObject> host = SceneObject::Create("LuauCore");
    // The failure does not escape from AddComponent: it is logged, and the host stays in place but
    // not ready.
    host->AddComponent<LuauCore>();
    EXPECT_FALSE(LuauCore::IsReady());
    EXPECT_TRUE(log_->Has(std::string("Script host start-up failed: ") + c.message));
    if (c.notCalled) {
      EXPECT_EQ(Journal().find(c.notCalled), std::string::npos);
    }
    // The Game state opens last, so a failure at any of the three steps leaves it inactive.
    EXPECT_FALSE(LuauState::IsContextActive(LuauContext::Game));
    // When "OpenState 1" fails, the Protected state is already open. Removing the host and
    // shutting down the states lets the next case start from nothing.
    engine::EngineObject::DestroyImmediate(host.get());
    LuauState::ShutdownAll();
  }
}

TEST_F(HostDoubleTest, SecondHostDestroysItselfAndTheFirstKeepsRunning) {
  LuauCore* first = StartHost("first");
  object::Ref<SceneObject> second = SceneObject::Create("second");
  second->AddComponent<LuauCore>();
  EXPECT_EQ(LuauCore::Instance(), first);
  EXPECT_TRUE(second->IsPendingDestroy());
  // The first and last positions differ as soon as the word occurs twice, so this catches a second
  // start-up call. Later tests use the same comparison.
  EXPECT_EQ(Journal().find("Startup"), Journal().rfind("Startup"));
}

TEST_F(HostDoubleTest, FrameRunsFixedStepsUpdateLateUpdateAndEndOfFrameInOrder) {
  StartHost();
  engine::ManualClock clock;
  clock.StepFrame(0.02);  // first frame: the host starts its end-of-frame routine
  ClearJournal();
  clock.StepFrame(0.05);

  // How many fixed steps fit in a frame depends on time left over from earlier frames, so the
  // count is read from the loop and not assumed.
  const int fixedSteps = engine::PlayerLoop::fixedStepsLastFrame();
  ASSERT_GE(fixedSteps, 1);
  const std::string fixedDt = Number(engine::Time::fixedDeltaTime());
  const std::string dt = Number(engine::Time::deltaTime());
  // The whole journal is compared, so an extra or misplaced call fails as well as a missing one.
  // Each fixed step adds six lines and the rest of the frame ten: two fixed steps would give 22.
  std::string expected;
  for (int i = 0; i < fixedSteps; ++i) {
    // Context 2 is Protected and 1 is Game. Protected goes first in every phase, as it does when
    // the states open.
    for (int context : {2, 1}) {
      const std::string c = std::to_string(context);
      // The last number is the time mode: 1 for a fixed step, 0 for the frame.
      expected += "ResetTimeCache " + c + " 1\n";
      // The number after the context is the phase: 4 for the fixed step, 0 for update and 3 for
      // late update.
      expected += "UpdateAllCorvendComponents " + c + " 4 " + fixedDt + "\n";
      expected += "ResetTimeCache " + c + " 0\n";  // back in frame mode after the step
    }
  }
  // Comes from the host's Update, so it appears once per frame and after all fixed steps, however
  // many there were.
  expected += "RunBeginFrameLogic\n";
  for (int context : {2, 1}) {
    const std::string c = std::to_string(context);
    expected += "ResetTimeCache " + c + " 0\n";
    // Times reach the plugin as doubles, exactly as the engine keeps them.
    expected += "RunTaskScheduler " + c + " " + Number(engine::Time::timeAsDouble()) + " " +
                Number(engine::Time::unscaledTimeAsDouble()) + "\n";
    expected += "UpdateAllCorvendComponents " + c + " 0 " + dt + "\n";
  }
  // Late update starts only when both contexts have finished their update, so these two lines stay
  // outside the loop above.
  expected += "UpdateAllCorvendComponents 2 3 " + dt + "\n";
  expected += "UpdateAllCorvendComponents 1 3 " + dt + "\n";
  // Sent by the routine that waits for the end of the frame, which is why it follows late update.
  expected += "RunEndFrameLogic\n";
  EXPECT_EQ(Journal(), expected);
}

TEST_F(HostDoubleTest, FailingPhysicsStepSkipsTheOtherContextButLeavesFrameMode) {
  StartHost();
  engine::ManualClock clock;
  clock.StepFrame(0.02);
  ClearJournal();
  // Fails only the Protected fixed step. The Game step would have come right after it, so its
  // absence shows that the failure ended the physics phase.
  FailCall("UpdateAllCorvendComponents 2 4");
  clock.StepFrame(0.02);
  const std::string journal = Journal();
  // A failing call is still recorded, so the journal shows that it was tried.
  EXPECT_NE(journal.find("UpdateAllCorvendComponents 2 4"), std::string::npos);
  EXPECT_NE(journal.find("ResetTimeCache 2 0"), std::string::npos);
  EXPECT_EQ(journal.find("UpdateAllCorvendComponents 1 4"), std::string::npos);
  // The frame's other phases still run both contexts.
  EXPECT_NE(journal.find("UpdateAllCorvendComponents 1 0"), std::string::npos);
  EXPECT_TRUE(log_->Has("UpdateAllCorvendComponents 2 4 failed"));

  ClearJournal();
  clock.StepFrame(0.02);
  // The failure does not stick: on the next frame the Game context gets its fixed step again.
  EXPECT_NE(Journal().find("UpdateAllCorvendComponents 1 4"), std::string::npos);
}

TEST_F(HostDoubleTest, EndOfFrameFailureIsLoggedAndTheCleanUpGoesOn) {
  StartHost();
  engine::ManualClock clock;
  FailCall("RunEndFrameLogic");
  clock.StepFrame(0.02);
  EXPECT_TRUE(log_->Has("RunEndFrameLogic failed"));
  ClearJournal();
  clock.StepFrame(0.02);
  clock.StepFrame(0.02);
  const std::string journal = Journal();
  // Two frames must give two end-of-frame calls, so the positions differ. A routine that had
  // stopped at the failure would give none, and both searches would return npos.
  EXPECT_NE(journal.find("RunEndFrameLogic"), journal.rfind("RunEndFrameLogic"));
}

TEST_F(HostDoubleTest, ResetOfOneContextKeepsTheOtherContextsTasksConnectionsAndState) {
  StartHost();
  engine::Scene::GetActive();
  SceneObject* protectedFolder = LuauState::FromContext(LuauContext::Protected).GetRequireSceneObject();
  SceneObject* gameFolder = LuauState::FromContext(LuauContext::Game).GetRequireSceneObject();
  ASSERT_EQ(protectedFolder->transform()->parent(), gameFolder->transform()->parent());
  EXPECT_EQ(protectedFolder->name(), "Protected");
  EXPECT_EQ(gameFolder->name(), "Game");
  EXPECT_EQ(gameFolder->transform()->parent()->sceneObject()->name(), "LuauModules");

  // A task that never finishes stays in the table until something removes it, so the counts below
  // change only through the reset.
  const auto never = [] { return false; };
  LuauCore::AddAwaitingTask({LuauContext::Protected, nullptr, never, nullptr});
  LuauCore::AddAwaitingTask({LuauContext::Game, nullptr, never, nullptr});
  std::vector<std::string> disconnected;
  LuauCore::AddEventConnection(LuauContext::Protected, [&] { disconnected.push_back("Protected"); });
  LuauCore::AddEventConnection(LuauContext::Game, [&] { disconnected.push_back("Game"); });
  std::string journalAtReset;
  // The journal is copied while the event is being raised. An empty copy shows that no plugin call
  // came before the subscribers.
  LuauCore::onResetInstance.Add([&](LuauContext context) {
    EXPECT_EQ(context, LuauContext::Protected);
    journalAtReset = Journal();
  });
  // Has to come after the folders, tasks and connections are set up, so that the copy taken in the
  // handler holds nothing but calls made by the reset.
  ClearJournal();

  LuauCore::ResetContext(LuauContext::Protected);

  EXPECT_EQ(journalAtReset, "");  // subscribers act before anything is cleared
  const std::string journal = Journal();
  EXPECT_NE(journal.find("GetUniqueInstanceIds 2"), std::string::npos);
  EXPECT_NE(journal.find("Reset 2"), std::string::npos);
  EXPECT_EQ(journal.find("Reset 1"), std::string::npos);
  // The state is reset in place: no close and no new open, so the context stays active throughout.
  EXPECT_EQ(journal.find("OpenState"), std::string::npos);
  EXPECT_EQ(journal.find("CloseState"), std::string::npos);
  EXPECT_EQ(LuauCore::AwaitingTaskCount(LuauContext::Protected), 0u);
  EXPECT_EQ(LuauCore::AwaitingTaskCount(LuauContext::Game), 1u);
  EXPECT_EQ(LuauCore::EventConnectionCount(LuauContext::Protected), 0u);
  EXPECT_EQ(LuauCore::EventConnectionCount(LuauContext::Game), 1u);
  // The removed connection's disconnect function runs once, while the Game one is neither called
  // nor dropped.
  EXPECT_EQ(disconnected, std::vector<std::string>{"Protected"});
  EXPECT_TRUE(LuauState::IsContextActive(LuauContext::Protected));
  EXPECT_TRUE(LuauCore::IsReady());
  EXPECT_TRUE(log_->Has(LuauCore::kResetContextLog));
  // Either state will do, because the folder may be marked for destruction now or already be gone.
  EXPECT_TRUE(protectedFolder->IsPendingDestroy() || protectedFolder->IsDestroyed());
  EXPECT_FALSE(gameFolder->IsPendingDestroy());
  // The next require makes a new folder.
  EXPECT_NE(LuauState::FromContext(LuauContext::Protected).GetRequireSceneObject(), protectedFolder);
}

TEST_F(HostDoubleTest, ResetWithoutAHostDoesNothing) {
  // ResetContext returns at its first check when there is no live host, before it raises the event
  // or touches any table.
  LuauCore::ResetContext(LuauContext::Game);
  EXPECT_EQ(Journal(), "");
}

TEST_F(HostDoubleTest, CallbacksAnswerFromTheObjectTables) {
  StartHost();
  const LuauPluginStartup& s = StartupRecord();
  object::Ref<SceneObject> crate = SceneObject::Create("Crate");
  const int32_t crateId = ThreadDataManager::GetOrCreateObjectId(object::Value(crate.get()));
  object::Ref<SceneObject> gone = SceneObject::Create("Gone");
  const int32_t goneId = ThreadDataManager::GetOrCreateObjectId(object::Value(gone.get()));
  engine::EngineObject::DestroyImmediate(gone.get());
  auto blob = object::MakeRef<object::Object>();
  const int32_t plainId = ThreadDataManager::GetOrCreateObjectId(object::Value(blob.get()));

  char buf[64];
  int32_t len = -1;
  // "Crate" has five characters and the limit is four, so four are written and the length reports
  // 4, not 5. The text is read by that length and not by a terminator.
  s.toStringCallback(nullptr, crateId, buf, 4, &len);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "Crat");  // cut at maxLen
  s.toStringCallback(nullptr, 9999, buf, sizeof buf, &len);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "null");
  s.getEngineObjectNameCallback(nullptr, crateId, buf, sizeof buf, &len);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "Crate");
  // Three ways to have no name: a live object that is not an engine object, an engine object
  // already destroyed, and an id that belongs to nothing.
  for (int32_t id : {plainId, goneId, 9999}) {
    // Set to -1 each time, so a length of 0 must have been written by this very call.
    len = -1;
    s.getEngineObjectNameCallback(nullptr, id, buf, sizeof buf, &len);
    EXPECT_EQ(len, 0) << id;
  }
  EXPECT_EQ(s.isObjectDestroyedCallback(crateId), 0);
  EXPECT_EQ(s.isObjectDestroyedCallback(goneId), 1);
  EXPECT_EQ(s.isObjectDestroyedCallback(plainId), 1);  // not an engine object

  const PrintCallback print = Control<RecordingPluginPrintFn>("RecordingPluginPrint")();
  // The error count belongs to the process, so the test compares the difference and not the total.
  const int64_t errorsBefore = LuauCore::ScriptErrorCount();
  log_->lines.clear();
  // Levels 0, 1 and 2 become log, warning and error, and only the error raises the count. An
  // object id of -1 names no object, so the line is tied to the host, while the second line is
  // tied to the crate.
  print(1, nullptr, 0, -1, "plain", 5);
  print(1, nullptr, 1, crateId, "careful", 7);
  print(2, nullptr, 2, -1, "broken", 6);
  ASSERT_EQ(log_->lines.size(), 3u);
  EXPECT_EQ(log_->lines[0].type, engine::LogType::Log);
  EXPECT_EQ(log_->lines[0].context, LuauCore::Instance());
  EXPECT_EQ(log_->lines[1].type, engine::LogType::Warning);
  EXPECT_EQ(log_->lines[1].context, crate.get());
  EXPECT_EQ(log_->lines[2].type, engine::LogType::Error);
  EXPECT_EQ(LuauCore::ScriptErrorCount(), errorsBefore + 1);

  ClearJournal();
  const char cls[] = "Probe";
  const char method[] = "Go";
  // With no bridge hook installed, the call is answered with -1 and an error naming the class and
  // method is pushed to the script.
  EXPECT_EQ(s.callMethodCallback(1, nullptr, crateId, cls, 5, method, 2, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr),
            -1);
  EXPECT_EQ(s.constructorCallback(1, nullptr, cls, 5, 0, 0, nullptr, nullptr, nullptr, nullptr), -1);
  const char from[] = "shared/ui/button.lua";
  // Resolved against the requiring file's folder: "shared/ui/button.lua" gives "shared/ui", ".."
  // goes up to "shared", and "math" gets the extension, which makes "shared/math.lua".
  const char name[] = "../math";
  s.requirePathCallback(1, nullptr, from, sizeof from - 1, name, sizeof name - 1);
  const std::string journal = Journal();
  EXPECT_NE(journal.find("PushCsError method Probe.Go is not available"), std::string::npos);
  EXPECT_NE(journal.find("PushCsError constructor of Probe is not available"), std::string::npos);
  EXPECT_NE(journal.find("LuaPushString shared/math.lua"), std::string::npos);

  const ComponentSetEnabledCallback setEnabled =
      Control<RecordingPluginComponentFn>("RecordingPluginComponent")();
  log_->lines.clear();
  setEnabled(nullptr, 9999, 3, 1);
  // The id is known here but the crate has no component 3, so the message differs from the one for
  // an unknown id.
  setEnabled(nullptr, CorvendBehaviourRootV2::GetId(crate.get()), 3, 1);
  EXPECT_TRUE(log_->Has("Could not find SceneObject by id 9999 while trying to set enabled state"));
  EXPECT_TRUE(log_->Has("Could not set component 3 enabled to 1 for Crate"));
}

// What a bridge hook saw when the host called it.
struct HookSeen {
  LuauContext context = LuauContext::Game;
  std::string cls;
  // -1 means that no hook has run yet, as a real call passes zero or more.
  int32_t parameters = -1;
  int calls = 0;
};
// The hooks are plain functions and cannot capture test locals, so they report through this
// global.
HookSeen g_hookSeen;

int32_t MethodHook(int32_t, void*, int32_t, const char* cls, int32_t clsLen, const char*, int32_t, int32_t,
                   int32_t numParameters, const int32_t*, const void* const*, const int32_t*, const int32_t*,
                   int32_t* shouldYield) {
  // The context is read during the call, because the host puts the old one back afterwards. The
  // braces build the new value first, so the count still reads the old total and grows by one.
  g_hookSeen = {CallContext::CurrentContext, std::string(cls, static_cast<size_t>(clsLen)), numParameters,
                g_hookSeen.calls + 1};
  *shouldYield = 1;
  // Together with the yield flag, this value lets the test see that the hook's answer reaches the
  // plugin unchanged.
  return 2;
}

int32_t ConstructorHook(int32_t, void*, const char* cls, int32_t clsLen, int32_t, int32_t numParameters,
                        const int32_t*, const void* const*, const int32_t*, const int32_t*) {
  g_hookSeen = {CallContext::CurrentContext, std::string(cls, static_cast<size_t>(clsLen)), numParameters,
                g_hookSeen.calls + 1};
  return 1;
}

TEST_F(HostDoubleTest, BridgeHooksAnswerCallsInTheCallersContextAndRunAfterRegistrationAndEachFrame) {
  int registered = 0;
  int resumed = 0;
  LuauCoreHooks::afterApiRegistration = [&] {
    // The API classes are in place by now.
    EXPECT_NE(LuauCore::Instance(), nullptr);
    ++registered;
  };
  // Runs from the host's Update, so the count should match the number of frames stepped.
  LuauCoreHooks::resumeAsyncTasks = [&] { ++resumed; };
  LuauCoreHooks::callMethod = &MethodHook;
  LuauCoreHooks::construct = &ConstructorHook;
  // Hooks and the current context are process-wide, and two hooks capture locals of this test. A
  // destructor clears them even when an ASSERT returns early, and before those locals go away.
  struct Restore {
    ~Restore() {
      LuauCoreHooks::afterApiRegistration = nullptr;
      LuauCoreHooks::resumeAsyncTasks = nullptr;
      LuauCoreHooks::callMethod = nullptr;
      LuauCoreHooks::construct = nullptr;
      CallContext::CurrentContext = LuauContext::Game;
    }
  } restore;

  // The hooks have to be set before this, since afterApiRegistration runs during start-up.
  StartHost();
  const LuauPluginStartup& s = StartupRecord();
  EXPECT_EQ(registered, 1);
  engine::ManualClock clock;
  clock.StepFrame(0.02);
  clock.StepFrame(0.02);
  EXPECT_EQ(resumed, 2);

  // The caller's context holds while the hook runs and the one before comes back after.
  CallContext::CurrentContext = LuauContext::Game;
  const char cls[] = "Probe";
  const char method[] = "Go";
  int32_t shouldYield = 0;
  EXPECT_EQ(s.callMethodCallback(2, nullptr, 0, cls, 5, method, 2, 0, 3, nullptr, nullptr, nullptr, nullptr,
                                 &shouldYield),
            2);
  EXPECT_EQ(g_hookSeen.context, LuauContext::Protected);
  EXPECT_EQ(g_hookSeen.cls, "Probe");
  EXPECT_EQ(g_hookSeen.parameters, 3);
  EXPECT_EQ(shouldYield, 1);
  EXPECT_EQ(CallContext::CurrentContext, LuauContext::Game);

  // The reverse of the call above: starting from Protected and calling as Game shows that the
  // previous context is restored, and not simply a fixed Game.
  CallContext::CurrentContext = LuauContext::Protected;
  EXPECT_EQ(s.constructorCallback(1, nullptr, cls, 5, 0, 1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(g_hookSeen.context, LuauContext::Game);
  EXPECT_EQ(g_hookSeen.parameters, 1);
  EXPECT_EQ(CallContext::CurrentContext, LuauContext::Protected);

  // A host that is shutting down answers nothing and reaches no hook.
  const int callsBefore = g_hookSeen.calls;
  engine::Application::Quit(0);
  clock.StepFrame(0.02);
  ASSERT_FALSE(LuauCore::IsReady());
  // The answer is 0 here, unlike the -1 for a missing hook.
  EXPECT_EQ(s.callMethodCallback(1, nullptr, 0, cls, 5, method, 2, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                 &shouldYield),
            0);
  EXPECT_EQ(s.constructorCallback(1, nullptr, cls, 5, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_hookSeen.calls, callsBefore);
  // The reset clears the shutdown flag that quitting set, so it does not carry over into later
  // tests.
  LuauCore::ResetContext(LuauContext::Game);
}

TEST_F(HostDoubleTest, DestroyingTheHostClosesBothStatesAndShutsThePluginDown) {
  StartHost();
  ClearJournal();
  engine::EngineObject::DestroyImmediate(hostObject_.get());
  // The states close in the order they opened, and the plugin shuts down only after both are
  // closed.
  EXPECT_EQ(Journal(), "CloseState 2\nCloseState 1\nShutdown\n");
  EXPECT_FALSE(LuauCore::IsReady());
  EXPECT_FALSE(LuauState::IsContextActive(LuauContext::Protected));
}

TEST_F(HostDoubleTest, QuittingMakesTheHostNotReadyUntilAReset) {
  StartHost();
  engine::ManualClock clock;
  clock.StepFrame(0.02);  // Start subscribes to the quitting notice
  engine::Application::Quit(0);
  clock.StepFrame(0.02);
  EXPECT_FALSE(LuauCore::IsReady());
  // Resetting either context clears the shutdown flag, which is not kept per context.
  LuauCore::ResetContext(LuauContext::Game);
  EXPECT_TRUE(LuauCore::IsReady());
}

TEST_F(HostDoubleTest, FinishedAwaitingTasksResumeTheirThreadsWithTheirResults) {
  StartHost();
  bool done = false;
  int pushed = 0;
  // A made-up handle of which only the value matters: 0x42 is 66 in decimal, which is how the
  // journal shows it.
  void* const thread = reinterpret_cast<void*>(0x42);
  // The last function pushes the results and returns how many there are. The host passes that
  // number on, hence the 2 after the thread in the journal.
  LuauCore::AddAwaitingTask({LuauContext::Game, thread, [&] { return done; }, [&](void*) {
                               ++pushed;
                               return 2;
                             }});
  engine::ManualClock clock;
  clock.StepFrame(0.02);
  EXPECT_EQ(Journal().find("ResumeThread"), std::string::npos);
  // The task leaves the table before its thread is resumed, so the second of the two frames finds
  // nothing to do and the thread is resumed once.
  done = true;
  ClearJournal();
  clock.StepFrame(0.02);
  clock.StepFrame(0.02);
  const std::string journal = Journal();
  EXPECT_NE(journal.find("ResumeThread 66 2"), std::string::npos);
  EXPECT_EQ(journal.find("ResumeThread"), journal.rfind("ResumeThread"));  // once
  EXPECT_EQ(pushed, 1);
  EXPECT_EQ(LuauCore::AwaitingTaskCount(LuauContext::Game), 0u);
}

TEST_F(HostDoubleTest, ReloadStartsFromAFreshState) {
  StartHost();
  engine::ManualClock clock;
  clock.StepFrame(0.02);
  // Never finishes by itself, so its absence afterwards is due to the reload.
  LuauCore::AddAwaitingTask({LuauContext::Game, nullptr, [] { return false; }, nullptr});
  ClearJournal();
  engine::Engine::Initialize();  // a reload without a new process
  EXPECT_NE(Journal().find("SubsystemRegistration"), std::string::npos);
  EXPECT_EQ(LuauCore::Instance(), nullptr);
  EXPECT_FALSE(LuauCore::IsReady());
  EXPECT_TRUE(LuauState::Contexts().empty());
  EXPECT_EQ(LuauCore::AwaitingTaskCount(LuauContext::Game), 0u);
  // A new host starts up again, reflection set-up included.
  int raised = 0;
  // The first host already used up the reflection set-up, before this handler existed. A count of
  // 1 shows that the reload allows it to run again.
  onSetupReflection.Add([&] { ++raised; });
  StartHost();
  EXPECT_TRUE(LuauCore::IsReady());
  EXPECT_EQ(raised, 1);
}

TEST_F(HostDoubleTest, RuntimeCompileFillsTheAssetAndHandsMutableGlobalsOverOnce) {
  // Makes the compiler forget any earlier hand-over of the globals list, which would otherwise
  // depend on the tests that ran before.
  LuauCompiler::OnSubsystemRegistration();
  CorvendScript good;
  // The name has characters that take more than one byte in UTF-8, so a length counted in
  // characters would cut off its end in the bytecode text checked below.
  LuauCompiler::RuntimeCompile("shared/ünï/mod.lua", "return 1", good, true);
  EXPECT_TRUE(good.m_compiled);
  EXPECT_EQ(good.m_compilationError, "none");
  EXPECT_EQ(good.name(), "mod.lua");
  EXPECT_TRUE(good.corvendBehaviour);
  EXPECT_EQ(std::string(good.m_bytes.begin(), good.m_bytes.end()), "bytecode:shared/ünï/mod.lua");

  log_->lines.clear();
  CorvendScript bad;
  LuauCompiler::RuntimeCompile("noslash", "syntax error", bad, false);
  EXPECT_FALSE(bad.m_compiled);
  EXPECT_EQ(bad.m_compilationError, "noslash:1: syntax error near 'here'");
  // On failure the asset's bytes hold the error text in place of bytecode.
  EXPECT_EQ(std::string(bad.m_bytes.begin(), bad.m_bytes.end()), bad.m_compilationError);
  EXPECT_EQ(bad.name(), "noslash");
  EXPECT_TRUE(log_->Has("Failed to compile noslash: noslash:1: syntax error near 'here'"));
  CorvendScript folder;
  // The asset's name is what follows the last slash. Here that is empty, while "noslash" without a
  // slash is taken whole.
  LuauCompiler::RuntimeCompile("dir/", "return 1", folder, false);
  EXPECT_EQ(folder.name(), "");

  const std::string journal = Journal();
  // Position 0 means that the list is sent before the first compile. The next check shows that the
  // two later compiles do not send it again.
  EXPECT_EQ(journal.find("SetMutableGlobals Time NetworkTime Physics Screen Input CorvendSimulationManager"), 0u);
  EXPECT_EQ(journal.find("SetMutableGlobals"), journal.rfind("SetMutableGlobals"));
  // The full UTF-8 byte count of the name, and the top optimisation level.
  EXPECT_NE(journal.find("CompileCode shared/ünï/mod.lua bytes=8 level=2"), std::string::npos);

  ClearJournal();
  LuauCompiler::OnSubsystemRegistration();
  LuauCompiler::RuntimeCompile("again.lua", "return 1", good, false);
  EXPECT_NE(Journal().find("SetMutableGlobals"), std::string::npos);

  // A refused list is logged, the compile goes on, and the next compile tries again.
  ClearJournal();
  LuauCompiler::OnSubsystemRegistration();
  FailCall("SetMutableGlobals");
  LuauCompiler::RuntimeCompile("a.lua", "return 1", good, false);
  EXPECT_TRUE(good.m_compiled);
  EXPECT_FALSE(LuauCompiler::mutableGlobalsSet());
}

TEST_F(HostDoubleTest, RunnerContextRuleAndLoadErrors) {
  // The rule depends on the scene: a script in this one that asks for Game is moved to Protected
  // unless the last argument is true. In the other scene, Game stands.
  engine::Scene core = engine::Scene::Create("CoreScene");
  engine::Scene game = engine::Scene::Create("Level");
  object::Ref<SceneObject> inCore = SceneObject::Create("a");
  engine::Scene::MoveSceneObjectToScene(inCore.get(), core);
  object::Ref<SceneObject> inGame = SceneObject::Create("b");
  engine::Scene::MoveSceneObjectToScene(inGame.get(), game);
  EXPECT_EQ(LuauScript::ApplyContextRule(inCore.get(), LuauContext::Game, false), LuauContext::Protected);
  EXPECT_EQ(LuauScript::ApplyContextRule(inCore.get(), LuauContext::Game, true), LuauContext::Game);
  EXPECT_EQ(LuauScript::ApplyContextRule(inGame.get(), LuauContext::Game, false), LuauContext::Game);

  CorvendScript failed;
  failed.m_compilationError = "x.lua:1: oops";
  EXPECT_THROW(
      {
        try {
          LuauScript::LoadScript(inGame.get(), LuauContext::Game, LuauScriptCacheMode::NotCached, &failed);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(),
                       "[LuauScript]: Script reference cannot run due to compilation error: x.lua:1: oops");
          // Thrown again so that EXPECT_THROW still sees it. The inner catch is there only to
          // check the message.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(LuauScript::LoadScript(inGame.get(), LuauContext::Game, LuauScriptCacheMode::NotCached, nullptr),
               std::runtime_error);

  CorvendScript ok;
  // The thread is named after the last part of the path with the extension added, so
  // "Assets/Native" becomes "Native.lua". The "native" directive below turns into native=1.
  ok.m_path = "Assets/Native";
  ok.m_compiled = true;
  ok.m_directives = std::vector<std::string>{"native"};
  ClearJournal();
  LuauScript::LoadScript(inGame.get(), LuauContext::Game, LuauScriptCacheMode::NotCached, &ok);
  EXPECT_EQ(Journal(), "CreateThread 1 Native.lua native=1\n");

  // Loading by path needs the bridge, and without one it throws instead of returning an empty
  // result.
  LuauScript::AssetBridge = nullptr;
  EXPECT_THROW(LuauScript::LoadCorvendScriptFromPath("x.lua"), std::runtime_error);
}

}  // namespace
}  // namespace corvend::core
