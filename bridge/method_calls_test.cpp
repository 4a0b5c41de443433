// Scripts through the real plugin calling program types by name: static and instance
// methods, every argument kind, overloads, out parameters, constructors, tasks completed
// on worker threads and event connections.
#include <gtest/gtest.h>

#include <string>

#include "bridge/async_tasks.h"
#include "bridge/bridge_services.h"
#include "bridge/direct_call_table.h"
#include "bridge/event_connections.h"
#include "bridge/method_calls.h"
#include "bridge/reflection_list.h"
#include "bridge/testing/bridge_test_host.h"
#include "bridge/testing/property_test_fixture.h"
#include "core/base_lua_api_class.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::bridge::calltest {
namespace {

using core::LuauContext;

class ScriptCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    host().prints.clear();
    BridgeServices::Reset();
    AllowTestTypes();
  }
  void TearDown() override {
    ReleaseWorkers();
    WaitForWorkers();
    AsyncTasks::ResetContext(LuauContext::Game);
    AsyncTasks::ResetContext(LuauContext::Protected);
  }
  static BridgeTestHost& host() { return BridgeTestHost::Get(); }
  // Runs a script to completion and answers what it printed.
  std::string RunToEnd(const std::string& source, LuauContext context = LuauContext::Game) {
    EXPECT_EQ(host().Run(source, context), 0) << host().Printed();
    return Printed();
  }
  // What the scripts printed, print's tabs shown as spaces.
  static std::string Printed() { return host().PrintedSpaced(); }
};

// The id table holds the script's only reference to its counter: a member that purges
// the id (as a context reset does) still runs on a live object, through the stub and
// through reflection alike, and the script then finds the id gone.
TEST_F(ScriptCalls, AMemberThatPurgesItsOwnIdRunsToItsEndOnALiveTarget) {
  for (bool stubs : {true, false}) {
    DirectCallTable::Get().Clear();
    if (stubs) DirectCallTable::Get().RegisterScriptVisibleTypes();
    host().prints.clear();
    const std::string out =
        RunToEnd("local c = Counter.new(9) print(c:PurgeOwnId()) print(pcall(function() return c:Add(1) end))");
    EXPECT_EQ(out.rfind("0:9\n", 0), 0u) << stubs << out;
    EXPECT_NE(out.find("0:false Error: InstanceId not currently available"), std::string::npos) << stubs << out;
  }
  DirectCallTable::Get().Clear();
  DirectCallTable::Get().RegisterScriptVisibleTypes();
}

TEST_F(ScriptCalls, EveryArgumentKindReachesItsParameterAndResultsComeBack) {
  const std::string out = RunToEnd(R"(
    local c = Counter.new(5)
    print(c:Add(3))
    print(c:Scale(0.5))
    print(c:Negate(false))
    local v = c:Offset(Vector3.new(1, 2, 3))
    print(v.x, v.y, v.z)
    print(c:Describe("value="))
    print(c:Sum({1, 2, 3, 4}))
    print(c:SumList({0.5, 0.25}))
    print(c:Pick(2))
    print(c:Low(300))
    print(c:Same(c), c:Same(Counter.new()))
    print(Counter:Twice(21), Counter:Half(3))
  )");
  EXPECT_EQ(out,
            "0:8\n0:4\n0:true\n0:9 2 3\n0:value=8\n0:10\n0:0.75\n0:20\n0:44\n0:true false\n0:42 1.5\n");
}

TEST_F(ScriptCalls, OverloadsOutParametersAndAttachedContext) {
  const std::string out = RunToEnd(R"(
    local c = Counter.new()
    print(c:Feed(3))
    print(c:Feed("seed"))
    print(c:Feed(1, 2))
    print(c:Split(7, 0, 0))
    print(c:WhoCalls(9))
  )");
  EXPECT_EQ(out, "0:int 3\n0:text seed\n0:two 3\n0:false 3 4\n0:Game 9\n");
}

TEST_F(ScriptCalls, TrailingParametersWithDefaultsMayBeLeftOff) {
  const std::string out = RunToEnd(R"(
    local c = Counter.new()
    print(c:Greet("a", 1))
    print(c:Greet("b"))
    print(pcall(function() return c:Greet() end))
  )");
  EXPECT_EQ(out.substr(0, out.find("false")), "0:hi a;\n0:hi b;hi b;\n0:") << out;
  EXPECT_NE(out.find("No version of Greet"), std::string::npos) << out;
}

TEST_F(ScriptCalls, FailuresReachTheScriptWithTheirTexts) {
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"c:Nope()", "Error: Method Nope not found on Counter("},
      {"c:Feed(1, 2, 3)", "Error: No version of Feed on Counter("},
      {"c:Feed(true)", "Error: Method Feed could not match parameter types on Counter("},
      {"c:Add(nil)", "Error: Unable to parse parameters for Counter Add"},
      {"c:Secret()", "[Corvend] Access denied when trying to call Counter.Secret from context Game"},
      {"c:Whisper('x')", "Error: Method Whisper on Counter is not allowed in this context (Game). Full type name: BridgeTest.Counter"},
      {"c:Throw()", "Error: Exception thrown in method Counter.Throw: counter broke"},
      {"c:IsA('NoSuchType')", "Error: Unknown type \"NoSuchType\" when calling Counter.IsA"},
      {"c:onChanged(1, 2)", "Error: onChanged takes 1 parameter (a function!)"},
      {"c:onChanged(5)", "Error: onChanged parameter must be a function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    host().prints.clear();
    const int32_t r = host().Run(std::string("local c = Counter.new(1)\n") + c.call);
    EXPECT_NE(r, 0);
    EXPECT_NE(host().Printed().find(c.error), std::string::npos) << host().Printed();
  }
}

// Calls of stubs with numbers alone and at most a scalar result are answered without the
// method callback, from the middle of the script's compiled code, as the callback would
// answer them: one run per call, also for a member that throws. (A member's first call
// under an allow-list goes through the callback, which asks the allow-list.)
TEST_F(ScriptCalls, NumberOnlyStubCallsSkipTheMethodCallbackAndRunOnce) {
  RunToEnd("local c = Counter.new(5) c:Add(1) c:Blend(4, 8) c:Scale(0.5) c:Fire(2)");
  host().prints.clear();
  const int64_t before = host().methodCallbackCalls;
  EXPECT_EQ(RunToEnd("local c = Counter.new(5)\n"
                     "local s = 0\n"
                     "for i = 1, 100 do s = s + c:Add(1) + c:Blend(4, 8) end\n"
                     "print(s, c:Scale(0.5), select('#', c:Fire(2)), c.value)"),
            "0:6250 52.5 0 105\n");
  EXPECT_EQ(host().methodCallbackCalls - before, 0);
  host().prints.clear();
  // Not such calls: a text argument, a boolean one, a vector result.
  EXPECT_EQ(RunToEnd("local c = Counter.new(5) print(c:Feed('x'), c:Negate(true), c:Offset(Vector3.new(1, 2, 3)))"),
            "0:text x false 6, 2, 3\n");
  EXPECT_EQ(host().methodCallbackCalls - before, 3);

  host().prints.clear();
  EXPECT_EQ(RunToEnd("local c = Counter.new(1)\n"
                     "for i = 1, 3 do print(pcall(function() c:Throw() end)) end"),
            "0:false Error: Exception thrown in method Counter.Throw: counter broke\n"
            "0:false Error: Exception thrown in method Counter.Throw: counter broke\n"
            "0:false Error: Exception thrown in method Counter.Throw: counter broke\n");
  ASSERT_NE(Counter::last, nullptr);
  EXPECT_EQ(Counter::last->throws, 3);
}

TEST_F(ScriptCalls, TwentyArgumentsAreAcceptedAndProtectedOnlyMembersOpenToProtected) {
  // 20 arguments pass the limit and then fail matching like any wrong count.
  host().Run("local c = Counter.new(1) c:Add(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20)");
  EXPECT_NE(host().Printed().find("Error: No version of Add on Counter("), std::string::npos) << host().Printed();
  host().prints.clear();
  EXPECT_EQ(RunToEnd("print(Counter.new(1):Secret())", LuauContext::Protected), "0:42\n");
}

TEST_F(ScriptCalls, IsAAnswersForTheTypeItsBasesAndOthers) {
  EXPECT_EQ(RunToEnd("local c = Counter.new() print(c:IsA('Counter'), c:IsA('BridgeTest.Counter'), c:IsA('Pair'))"),
            "0:true true false\n");
}

TEST_F(ScriptCalls, ConstructorsPickTheirOverloadOrFailWithoutAValue) {
  EXPECT_EQ(RunToEnd("print(Counter.new():Add(0), Counter.new(4):Add(0))"), "0:0 4\n");
  host().prints.clear();
  // A value type without constructors answers its default value.
  EXPECT_EQ(RunToEnd("local p = Pair.new() print(p == nil)"), "0:false\n");
  host().prints.clear();
  // No constructor of that count, a wrong kind, or a type the context may not use: no
  // value (nil where one value is taken).
  EXPECT_EQ(RunToEnd("print(Counter.new(1, 2), Counter.new(true), select('#', Vault.new()))"), "0:nil nil 0\n");
  EXPECT_EQ(RunToEnd("print(Vault.new():Open())", LuauContext::Protected), "0:nil nil 0\n0:1\n");
}

TEST_F(ScriptCalls, TasksAnswerAtOnceOrResumeTheThreadOnALaterFrame) {
  EXPECT_EQ(RunToEnd("print(Counter.new():DoubleNow(4))"), "0:8\n");
  host().prints.clear();

  ASSERT_EQ(host().Run("local c = Counter.new() print('got', c:DoubleLater(21))"), 1);
  EXPECT_EQ(AsyncTasks::AwaitingCount(LuauContext::Game), 1u);
  host().Frame();  // the worker has not run yet: still waiting
  EXPECT_EQ(Printed(), "");
  ReleaseWorkers();
  WaitForWorkers();
  host().Frame();
  EXPECT_EQ(Printed(), "0:got 42\n");
  EXPECT_EQ(AsyncTasks::AwaitingCount(LuauContext::Game), 0u);
}

TEST_F(ScriptCalls, FaultedAndCancelledTasksResumeWithAnError) {
  ASSERT_EQ(host().Run("Counter.new():FailLater() print('not reached')"), 1);
  ASSERT_EQ(host().Run("Counter.new():CancelLater() print('not reached')"), 1);
  ReleaseWorkers();
  WaitForWorkers();
  host().Frame();
  const std::string out = host().Printed();
  EXPECT_NE(out.find("Error: Exception thrown in Counter FailLater: disk full"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: Exception thrown in Counter CancelLater: the task was cancelled"), std::string::npos) << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
}

TEST_F(ScriptCalls, AResetEmptiesOnlyItsOwnContextsWaitingThreads) {
  ASSERT_EQ(host().Run("Counter.new():DoubleLater(1)"), 1);
  ASSERT_EQ(host().Run("Counter.new():DoubleLater(2)", LuauContext::Protected), 1);
  AsyncTasks::ResetContext(LuauContext::Game);
  EXPECT_EQ(AsyncTasks::AwaitingCount(LuauContext::Game), 0u);
  EXPECT_EQ(AsyncTasks::AwaitingCount(LuauContext::Protected), 1u);
}

TEST_F(ScriptCalls, EventsConnectRunTheFunctionAndDisconnectOnlyFromTheirContext) {
  const std::string out = RunToEnd(R"(
    local counter = Counter.new(77)
    local id = counter:onChanged(function(v) print('changed', v) end)
    counter:Fire(3)
    print(id)
  )");
  ASSERT_EQ(out.rfind("0:changed 3\n0:", 0), 0u) << out;
  const int32_t id = std::stoi(out.substr(std::string("0:changed 3\n0:").size()));
  ASSERT_NE(Counter::last, nullptr);
  host().prints.clear();
  EXPECT_FALSE(EventConnections::DisconnectEvent(LuauContext::Protected, id));  // not its own
  Counter::last->Fire(4);
  EXPECT_EQ(Printed(), "0:changed 4\n");
  host().prints.clear();
  EXPECT_TRUE(EventConnections::DisconnectEvent(LuauContext::Game, id));
  EXPECT_FALSE(EventConnections::DisconnectEvent(LuauContext::Game, id));  // already gone
  Counter::last->Fire(5);
  EXPECT_EQ(Printed(), "");
}

TEST_F(ScriptCalls, StubsRefuseGameCallsThatPassProtectedObjects) {
  // Counters made with the start value 13 count as lying in a protected scene.
  BridgeServices::Get().isAccessBlocked = [](LuauContext, const object::Value& v, std::string& scene) {
    auto* c = dynamic_cast<Counter*>(v.AsObject());
    scene = "MainMenu";
    return c != nullptr && c->value == 13;
  };
  const std::string script = R"(
    local c = Counter.new(1)
    c:SetParent(Counter.new(2))
    print('open', c:Same(Counter.new(13)))
    c:SetParent(Counter.new(13))
    print('parented')
  )";
  EXPECT_NE(host().Run(script), 0);
  const std::string game = Printed();
  EXPECT_NE(game.find("0:open false\n"), std::string::npos) << game;  // only guarded members check
  EXPECT_NE(game.find("[Corvend] Access denied when trying to call Counter.SetParent on a protected object."),
            std::string::npos) << game;
  EXPECT_EQ(game.find("parented"), std::string::npos);
  host().prints.clear();
  EXPECT_NE(RunToEnd(script, LuauContext::Protected).find("0:parented\n"), std::string::npos);
}

TEST_F(ScriptCalls, AHostResetOfOneContextDropsOnlyItsWaitingThreads) {
  MethodCalls::Install();
  ASSERT_EQ(host().Run("Counter.new():DoubleLater(1)"), 1);
  ASSERT_EQ(host().Run("Counter.new():DoubleLater(2)", LuauContext::Protected), 1);
  core::LuauCore::onResetInstance.Raise(LuauContext::Protected);
  EXPECT_EQ(AsyncTasks::AwaitingCount(LuauContext::Game), 1u);
  EXPECT_EQ(AsyncTasks::AwaitingCount(LuauContext::Protected), 0u);
}

TEST_F(ScriptCalls, StubsAndReflectionAnswerEveryCallAlike) {
  const std::string script = R"(
    local c = Counter.new(3)
    print(c:Add(2), c:Scale(1.5), c:Negate(true), c:Same(c), c:Same(nil), c:Secret())
    local v = c:Offset(Vector3.new(1, 2, 3))
    print(v.x, v.y, v.z, Counter:Twice(-4), c:Add(2.9), c:Add(-2.9), c:Weigh(2.5))
    c:Fire(1)
  )";
  ASSERT_GT(DirectCallTable::Get().size(), 0u);
  const std::string stubbed = RunToEnd(script, LuauContext::Protected);
  host().prints.clear();
  DirectCallTable::Get().Clear();
  const std::string reflected = RunToEnd(script, LuauContext::Protected);
  DirectCallTable::Get().RegisterScriptVisibleTypes();
  EXPECT_EQ(stubbed, "0:5 7.5 false true false 42\n0:6 2 3 -8 7 5 int 2\n");
  EXPECT_EQ(reflected, stubbed);
}

// Hands scripts a scene object through Counter:Locked(); with the services below it lies
// in a protected scene.
class LockedObjectAPI final : public core::BaseLuaAPIClass {
 public:
  const object::Type& GetAPIType() const override { return object::TypeOf<Counter>(); }
  int32_t OverrideStaticMethod(LuauContext, void* thread, std::string_view method, int32_t,
                               std::span<const int32_t>, std::span<const void* const>,
                               std::span<const int32_t>) override {
    if (method != "Locked") return -1;
    core::luau_values::WritePropertyToThreadObject(thread, object::Value(locked));
    return 1;
  }
  object::Ref<engine::SceneObject> locked;
};

TEST_F(ScriptCalls, RefusalsComeBeforeStubsAndStubsServeOnlyTheirOwnCall) {
  engine::RegisterEngineTypes();
  engine::Engine::Initialize();  // its start-up hooks reset the allow-list
  AllowTestTypes();
  ReflectionList::AddToReflectionList(object::TypeOf<engine::SceneObject>(), 3);
  DirectCallTable::Get().Clear();
  DirectCallTable::Get().RegisterScriptVisibleTypes();
  {
    LockedObjectAPI api;
    api.locked = engine::SceneObject::Create("Locked");
    BridgeServices& s = BridgeServices::Get();
    s.findAPIClass = [&](std::string_view name) -> core::BaseLuaAPIClass* { return name == "Counter" ? &api : nullptr; };
    s.isAccessBlocked = [&](LuauContext, const object::Value& v, std::string& scene) {
      scene = "CoreScene";
      return v.AsObject() == api.locked.get();
    };
    // A Game call on an object of a protected scene is refused before any stub or reflection.
    EXPECT_NE(host().Run("Counter:Locked():SetActive(false)"), 0);
    EXPECT_NE(host().Printed().find("[Corvend] Access denied when trying to call method Locked.SetActive. Full type "
                                    "name: " + std::string(object::TypeOf<engine::SceneObject>().FullName())),
              std::string::npos)
        << host().Printed();
    EXPECT_TRUE(api.locked->activeSelf());
    host().prints.clear();
    RunToEnd("Counter:Locked():SetActive(false)", LuauContext::Protected);
    EXPECT_FALSE(api.locked->activeSelf());
    BridgeServices::Reset();  // the services hold `api`
  }
  // A stub found under a call's key runs only for the call it was made for: here Add's
  // stub sits under the key of Nope(number), and Add with a table matches Add's key.
  uint64_t addKey = 0;
  const std::array<int32_t, 1> number{POD_DOUBLE};
  const DirectCallStub* add =
      DirectCallTable::Get().Find(DirectCallKey("Add", number.data(), 1, object::TypeOf<Counter>().FullName()));
  ASSERT_NE(add, nullptr);
  addKey = add->key();
  auto stub = std::make_shared<DirectCallStub>(object::TypeOf<Counter>(), add->method());
  DirectCallTable::Get().Register(DirectCallKey("Nope", number.data(), 1, object::TypeOf<Counter>().FullName()), stub);
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"c:Nope(1)", "Error: Method Nope not found on Counter("},
      {"c:Add({1})", "Error: Method Add could not match parameter types on Counter("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    host().prints.clear();
    EXPECT_NE(host().Run(std::string("local c = Counter.new(1)\n") + c.call), 0);
    EXPECT_NE(host().Printed().find(c.error), std::string::npos) << host().Printed();
  }
  EXPECT_NE(DirectCallTable::Get().Find(addKey), nullptr);
  DirectCallTable::Get().Clear();
  DirectCallTable::Get().RegisterScriptVisibleTypes();
  engine::Engine::Shutdown();
}

// A script-visible type out of the allow-list until a test adds it; scripts get one
// from Counter:Beacon().
class Beacon final : public object::Object {
  CORVEND_OBJECT(Beacon)

 public:
  int32_t Glow(int32_t n) const { return 2 * n; }
};

object::Ref<Beacon> MakeBeacon() { return object::MakeRef<Beacon>(); }

// A stub keeps the allow-list's verdict per context until the list or its service
// changes; a replaced service is asked on every call.
TEST_F(ScriptCalls, StubsFollowTheAllowListPerContextAndEveryChangeToIt) {
  static const bool registered = [] {
    object::Module& m = object::DefineModule("Corvend.MethodCallsTest");
    object::Register<Beacon>(m, "BridgeTest", "Beacon").Attribute(object::LuauAPIAttribute()).Method<&Beacon::Glow>("Glow", {"n"});
    object::Extend<Counter>().Method<&MakeBeacon>("Beacon");
    return true;
  }();
  (void)registered;
  DirectCallTable::Get().RegisterType(object::TypeOf<Beacon>());
  const int32_t number[] = {POD_DOUBLE};
  ASSERT_NE(DirectCallTable::Get().Find(DirectCallKey("Glow", number, 1, object::TypeOf<Beacon>().FullName())), nullptr);
  const std::string glow = "print(pcall(function() return Counter:Beacon():Glow(2) end))";
  const std::string refused = "0:false [Corvend] Access denied when trying to call Beacon.Glow from context Game\n";
  EXPECT_EQ(RunToEnd(glow, LuauContext::Protected), "0:true 4\n");
  host().prints.clear();
  EXPECT_EQ(RunToEnd(glow), refused);
  host().prints.clear();
  EXPECT_EQ(RunToEnd(glow, LuauContext::Protected), "0:true 4\n");
  host().prints.clear();
  ReflectionList::AddToReflectionList(object::TypeOf<Beacon>(), 3);
  EXPECT_EQ(RunToEnd(glow), "0:true 4\n");
  host().prints.clear();

  int asked = 0;
  BridgeServices::Get().isMemberAllowed = [&](const object::Type& t, const object::Member& m, LuauContext c) {
    asked += m.Name() == "Glow" ? 1 : 0;
    return m.Name() != "Glow" && ReflectionList::IsMemberAllowed(t, m, c);
  };
  EXPECT_EQ(RunToEnd(glow + "\n" + glow), refused + refused);
  EXPECT_EQ(asked, 2);
  host().prints.clear();
  BridgeServices::Reset();
  EXPECT_EQ(RunToEnd(glow), "0:true 4\n");
}

// The default protected-scene rule in front of stubs: a Game call on a scene object (or
// one of its components) in a protected scene is refused before any stub runs, as the
// general dispatch refuses it.
class StubCallsOnSceneObjects : public proptest::PropertyScriptTest {};
using proptest::Put;

TEST_F(StubCallsOnSceneObjects, AreRefusedInProtectedScenesBeforeTheStub) {
  const object::Type& sceneObject = object::TypeOf<engine::SceneObject>();
  const object::Type& transform = object::TypeOf<engine::Transform>();
  DirectCallTable::Get().RegisterType(sceneObject);
  DirectCallTable::Get().RegisterType(transform);
  const int32_t flag[] = {POD_BOOL};
  ASSERT_NE(DirectCallTable::Get().Find(DirectCallKey("SetActive", flag, 1, sceneObject.FullName())), nullptr);
  ASSERT_NE(DirectCallTable::Get().Find(DirectCallKey("GetSiblingIndex", nullptr, 0, transform.FullName())), nullptr);
  const engine::Scene menu = LoadScene("MainMenu");
  object::Ref<engine::SceneObject> mover = ObjectIn("Mover", LoadScene("Lobby"));
  Put("mover", object::Value(mover));
  Put("moverTransform", object::Value(mover->transform()));
  const std::string calls =
      "print(pcall(function() Counter:Fixture('mover'):SetActive(false) return 'set' end))\n"
      "print(pcall(function() return Counter:Fixture('moverTransform'):GetSiblingIndex() end))";
  // What the general dispatch answers: a replaced service leaves stubs to it.
  const auto general = [&](LuauContext context) {
    BridgeServices::Get().isAccessBlocked = [rule = BridgeServices::Defaults().isAccessBlocked](
                                                LuauContext c, const object::Value& v, std::string& scene) {
      return rule(c, v, scene);
    };
    const std::string out = Run(calls, context);
    BridgeServices::Reset();
    return out;
  };
  const std::string open = Run(calls);
  EXPECT_EQ(open, general(LuauContext::Game));
  EXPECT_EQ(open.find("Access denied when trying to call method"), std::string::npos) << open;
  engine::Scene::MoveSceneObjectToScene(mover.get(), menu);
  const std::string closed = Run(calls);
  EXPECT_EQ(closed, "false [Corvend] Access denied when trying to call method Mover.SetActive. Full type name: " +
                        std::string(sceneObject.FullName()) +
                        "\nfalse [Corvend] Access denied when trying to call method Mover.GetSiblingIndex. Full type "
                        "name: " + std::string(transform.FullName()));
  EXPECT_EQ(closed, general(LuauContext::Game));
  EXPECT_TRUE(mover->activeSelf());
  EXPECT_EQ(Run(calls, LuauContext::Protected), "true set\ntrue 0");
  EXPECT_FALSE(mover->activeSelf());
  DirectCallTable::Get().Clear();
  DirectCallTable::Get().RegisterScriptVisibleTypes();
}

}  // namespace
}  // namespace corvend::bridge::calltest
