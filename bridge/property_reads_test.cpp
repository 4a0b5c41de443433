// Script reads of host members through the real plugin: properties by their typed and
// general paths, fields, statics, dictionary entries, API overrides first, the allow-list
// and protected scenes, with the exact results and error texts scripts see.
#include <gtest/gtest.h>

#include "bridge/bridge_services.h"
#include "bridge/custom_type_api.h"
#include "bridge/luau_protection.h"
#include "bridge/luau_signal_wrapper.h"
#include "bridge/member_lookup.h"
#include "bridge/property_reads.h"
#include "bridge/reflection_list.h"
#include "bridge/testing/property_test_fixture.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/object/registration.h"

namespace corvend::bridge::proptest {
namespace {

using core::LuauContext;

using Reads = PropertyScriptTest;

TEST_F(Reads, PropertiesAndFieldsAnswerTheirValues) {
  Expect({
      {"g.count", "true 5"},
      {"g.ratio", "true 0.25"},
      // A float is widened to the double it holds, not rounded through its text.
      {"g.speed", "true 0.10000000149011612"},
      {"g.position.y", "true 2"},
      {"g.rotation.w", "true 1"},
      {"g.label", "true gadget"},
      {"g.mood", "true 3"},
      {"g.on", "true false"},
      {"#g.numbers", "true 2"},
      {"g.other.count", "true 8"},
      {"g.anything", "true nil"},
      {"g.level", "true 2"},
      {"g.knobField.turns", "true 0"},
      {"Counter.limit", "true 10"},
      {"Counter.shared", "true 3"},
      // An instance read reaches a static property, as an instance write does.
      {"c.limit", "true 10"},
      {"g.limit", "true 10"},
  });
}

TEST_F(Reads, FailuresReachTheScriptWithTheirTexts) {
  Expect({
      {"g.broken", "false Error fetching property broken: sensor offline"},
      {"g.missing", "false ERROR - (Gadget).missing property/field not found"},
      {"g.Count", "false ERROR - (Gadget).Count property/field not found"},
      {"Counter.nope", "false ERROR - nope get property not found on class Counter"},
      // A static read does not reach instance members.
      {"Counter.value", "false ERROR - value get property not found on class Counter"},
      {"Vault.anything", "false ERROR - type of Vault class not found"},
  });
  const std::string gone =
      Run("local x = Counter:Fixture('gadget2') Counter:Forget(x) print(pcall(function() return x.count end))");
  EXPECT_NE(gone.find("false Error: InstanceId not currently available:"), std::string::npos) << gone;
  EXPECT_NE(gone.find(". propName=count"), std::string::npos) << gone;
}

TEST_F(Reads, TheAllowListWithholdsMembersFromGameOnly) {
  Expect({
      {"g.secret", "false [Corvend] Access denied when trying to read Gadget.secret."},
      {"g.secret", "true hidden", LuauContext::Protected},
      {"Counter.hidden", "false [Corvend] Access denied when trying to read Counter.hidden."},
      {"Counter.hidden", "true 4", LuauContext::Protected},
  });
}

TEST_F(Reads, TheApiOverrideOfTheExactTypeAnswersFirst) {
  Expect({
      {"s.count", "true 99"},
      {"s.alias", "true 99"},   // a name only the override knows
      {"s.ratio", "true 0.25"},  // not handled: the plain read follows
      {"g.count", "true 5"},     // a base type's object is not served by it
      // An override that raised an error failed the read; reflection does not answer.
      {"s.speed", "false speed is sealed"},
  });
}

TEST_F(Reads, DictionaryEntriesByNumericAndTextNames) {
  Expect({
      // Keys 1 (int32), 1 (uint32) and "1": a numeric name takes the int32 key first.
      {"d['1']", "true int", LuauContext::Protected},
      {"d[' +1 ']", "true int", LuauContext::Protected},
      {"d.one", "true word", LuauContext::Protected},
      {"d['2']", "true nil", LuauContext::Protected},
      // Entries are as open as the dictionary's type (object keys are not open to Game).
      {"d['1']", "false [Corvend] Access denied when trying to read Dictionary`2.1."},
      {"d.Count", "true 4", LuauContext::Protected},
      {"u.Count", "true 2"},
      // Only unsigned keys: the name's bits as uint32, and never the text key.
      {"u['7']", "true seven"},
      {"u['-1']", "true max"},
      {"u['8']", "true nil"},
  });
}

TEST_F(Reads, AReadThatFailsWithNilIsLoggedOncePerMember) {
  EXPECT_EQ(Eval("g.view"), "true nil");
  EXPECT_EQ(Eval("g.view"), "true nil");
  int warnings = 0;
  for (const auto& [type, line] : logged)
    if (type == engine::LogType::Warning && line.find("Gadget.view") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1);
}

TEST_F(Reads, UIEventsReadAsSignalsBoundOnce) {
  engine::RegisterUITypes();
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Holder");
  engine::Button* button = holder->AddComponent<engine::Button>();
  ReflectionList::AddToReflectionList(object::TypeOf<engine::Button>(), 3);
  Put("button", object::Value(button));
  const size_t before = LuauSignalWrapper::BindingCount(LuauContext::Game);
  // The engine's controls hold their UI events in fields: those read as signals too, and
  // a second read answers the same signal without binding again.
  EXPECT_EQ(Run("local b = Counter:Fixture('button')\n"
                "b.onClick:Connect(function() print('clicked') end)\n"
                "print(b.onClick == b.onClick, button == nil)"),
            "true true");
  EXPECT_EQ(LuauSignalWrapper::BindingCount(LuauContext::Game), before + 1);
  EXPECT_EQ(button->onClick->listenerCount(), 1);
}

TEST_F(Reads, GameScriptsCannotReadObjectsOfProtectedScenes) {
  const engine::Scene menu = LoadScene("MainMenu");
  object::Ref<engine::SceneObject> panel = ObjectIn("Panel", menu);
  object::Ref<engine::SceneObject> open = ObjectIn("GameReadAccess", menu);
  object::Ref<engine::SceneObject> shared = engine::SceneObject::Create("Shared");
  shared->transform()->SetParent(open->transform());
  Put("panel", object::Value(panel));
  Put("panelTransform", object::Value(panel->transform()));
  Put("shared", object::Value(shared));

  Expect({
      {"Counter:Fixture('panel').name", "false [Corvend] Access denied when trying to read Panel."},
      {"Counter:Fixture('panelTransform').name", "false [Corvend] Access denied when trying to read Panel."},
      {"Counter:Fixture('panel').name", "true Panel", LuauContext::Protected},
      {"Counter:Fixture('panelTransform').name", "true Panel", LuauContext::Protected},
      {"Counter:Fixture('shared').name", "true Shared"},
  });
}

// With no protected scene loaded, only the scene of objects kept across loads is
// protected: every move into, out of or under it decides the reads after it, for scene
// objects and for their components alike.
TEST_F(Reads, ObjectsKeptAcrossLoadsAreProtectedWithNoProtectedSceneLoaded) {
  LoadScene("Arena");
  ASSERT_EQ(LuauProtection::ProtectedSceneCount(), 0u);
  object::Ref<engine::SceneObject> kept = engine::SceneObject::Create("Kept");
  object::Ref<engine::SceneObject> open = engine::SceneObject::Create("GameReadAccess");
  object::Ref<engine::SceneObject> child = engine::SceneObject::Create("Child");
  Put("kept", object::Value(kept));
  Put("keptTransform", object::Value(kept->transform()));
  Put("child", object::Value(child->transform()));
  const std::string denied = "false [Corvend] Access denied when trying to read ";
  const auto reads = [&] {
    return Eval("Counter:Fixture('kept').name") + " | " + Eval("Counter:Fixture('keptTransform').position.x") +
           " | " + Eval("Counter:Fixture('child').position.x");
  };
  EXPECT_EQ(reads(), "true Kept | true 0 | true 0");
  engine::EngineObject::DontDestroyOnLoad(kept.get());
  EXPECT_EQ(reads(), denied + "Kept. | " + denied + "Kept. | true 0");
  child->transform()->SetParent(kept->transform());
  EXPECT_EQ(reads(), denied + "Kept. | " + denied + "Kept. | " + denied + "Child.");
  EXPECT_EQ(Eval("Counter:Fixture('child').position.x", LuauContext::Protected), "true 0");
  // Under the open holder, and out again once it is renamed.
  engine::EngineObject::DontDestroyOnLoad(open.get());
  child->transform()->SetParent(open->transform());
  EXPECT_EQ(Eval("Counter:Fixture('child').position.x"), "true 0");
  open->SetName("Closed");
  EXPECT_EQ(Eval("Counter:Fixture('child').position.x"), denied + "Child.");
  // Back to a root of a loaded scene.
  child->transform()->SetParent(nullptr);
  engine::Scene::MoveSceneObjectToScene(child.get(), engine::Scene::GetActive());
  EXPECT_EQ(Eval("Counter:Fixture('child').position.x"), "true 0");
}

// Not in the allow-list until a test adds it; `volume` is registered only by the test
// that reads it before and after.
class Crate final : public object::Object {
  CORVEND_OBJECT(Crate)

 public:
  double GetWeight() const { return 7.5; }
  double GetVolume() const { return 2; }
  int32_t One() const { return 1; }
  int32_t Two() const { return 2; }
  int32_t Three() const { return 3; }
  int32_t Four() const { return 4; }
  int32_t Ticks() const { return ++ticks; }
  int32_t Flaky() const {
    ++flakyCalls;
    throw std::runtime_error("jammed");
  }
  mutable int32_t ticks = 0, flakyCalls = 0;
};

const object::Type& CrateType() {
  static const object::Type& t = [&]() -> const object::Type& {
    object::Module& m = object::DefineModule("Corvend.PropertyReadsTest");
    // Two pairs of names of one length, first, middle and last byte: each pair shares a
    // slot of the bridge's read cache.
    object::Register<Crate>(m, "PropTest", "Crate")
        .Property<&Crate::GetWeight>("weight")
        .Property<&Crate::One>("tick1")
        .Property<&Crate::Two>("tock1")
        .Property<&Crate::Three>("speedOfTheLeftWheel")
        .Property<&Crate::Four>("speedOfTheMainWheel")
        .Property<&Crate::Ticks>("ticks")
        .Property<&Crate::Flaky>("flaky");
    return object::TypeOf<Crate>();
  }();
  return t;
}

// A repeated read answers from what the first one resolved: every change that decides a
// read must reach the reads after it.
TEST_F(Reads, RepeatedReadsFollowEveryChangeThatDecidesThem) {
  CrateType();
  Put("crate", object::Value(object::MakeRef<Crate>()));
  const std::string crate = "Counter:Fixture('crate')";

  // The allow-list: a type added after a refused read is open to the next one.
  EXPECT_EQ(Eval(crate + ".weight"), "false [Corvend] Access denied when trying to read Crate.weight.");
  ReflectionList::AddToReflectionList(CrateType(), 3);
  EXPECT_EQ(Eval(crate + ".weight"), "true 7.5");

  EXPECT_EQ(Run("local c = " + crate + " print(c.tick1, c.tock1, c.speedOfTheLeftWheel, c.speedOfTheMainWheel, c.tick1)"),
            "1 2 3 4 1");

  // The context reset's plan reset: a property registered since is found after it.
  EXPECT_EQ(Eval(crate + ".volume"), "false ERROR - (Crate).volume property/field not found");
  object::Extend<Crate>().Property<&Crate::GetVolume>("volume");
  MemberLookup::ResetStaticFields();
  EXPECT_EQ(Eval(crate + ".volume"), "true 2");

  // An object moved into a protected scene, and one destroyed, between two reads.
  const engine::Scene menu = LoadScene("MainMenu");
  object::Ref<engine::SceneObject> mover = engine::SceneObject::Create("Mover");
  object::Ref<engine::SceneObject> doomed = engine::SceneObject::Create("Doomed");
  Put("mover", object::Value(mover->transform()));
  Put("doomed", object::Value(doomed));
  const std::string reads = "print(pcall(function() return Counter:Fixture('mover').position.x end))";
  EXPECT_EQ(Run(reads), "true 0");
  engine::Scene::MoveSceneObjectToScene(mover.get(), menu);
  EXPECT_EQ(Run(reads), "false [Corvend] Access denied when trying to read Mover.");
  EXPECT_EQ(Run(reads, LuauContext::Protected), "true 0");
  EXPECT_EQ(Run("keptDoomed = Counter:Fixture('doomed') print(keptDoomed.name)"), "Doomed");
  engine::EngineObject::DestroyImmediate(doomed.get());
  const std::string gone = Run("print(pcall(function() return keptDoomed.name end))");
  EXPECT_EQ(gone.rfind("false Error fetching property name", 0), 0u) << gone;

  // Services replaced after reads are asked from then on.
  EXPECT_EQ(Eval("g.ratio"), "true 0.25");
  BridgeServices::Get().isMemberAllowed = [](const object::Type& t, const object::Member& m, LuauContext c) {
    return m.Name() != "ratio" && ReflectionList::IsMemberAllowed(t, m, c);
  };
  EXPECT_EQ(Eval("g.ratio"), "false [Corvend] Access denied when trying to read Gadget.ratio.");
  BridgeServices::Get().isAccessBlocked = [](LuauContext, const object::Value& v, std::string&) {
    return v.IsObject() && &v.GetType() == &object::TypeOf<Gadget>();
  };
  EXPECT_EQ(Eval("g.count").rfind("false [Corvend] Access denied when trying to read ", 0), 0u);
  BridgeServices::Reset();
  ApiObjects::Get().forType = [](const object::Type& t) -> core::BaseLuaAPIClass* {
    return &t == &object::TypeOf<Gadget>() ? &Api() : nullptr;
  };
  EXPECT_EQ(Eval("g.count"), "true 99");
  EXPECT_EQ(Eval("g.ratio"), "true 0.25");
}

// Reads after the first of a typed property answer from the cache alone: they answer, and
// fail, as the first read does.
TEST_F(Reads, RepeatedTypedReadsAnswerAsTheFirst) {
  LoadScene("Arena");
  ReflectionList::AddToReflectionList(object::TypeOf<engine::RectTransform>(), 3);
  object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Root");
  object::Ref<engine::SceneObject> panel = engine::SceneObject::CreateWithRectTransform("Panel");
  root->transform()->SetPosition({1, 2, 3});
  panel->transform()->SetPosition({4, 5, 6});
  Put("root", object::Value(root->transform()));
  Put("panel", object::Value(panel->transform()));
  // The panel's position is its base type's property: its target is cast the checked way.
  EXPECT_EQ(Run("keptRoot, keptPanel = Counter:Fixture('root'), Counter:Fixture('panel')\n"
                "local a, b = 0, 0\n"
                "for i = 1, 3 do a = a + keptRoot.position.x b = b + keptPanel.position.y end\n"
                "print(a, b)"),
            "3 15");
  Run("keptRoot = Counter:Fixture('root')", LuauContext::Protected);
  engine::EngineObject::DestroyImmediate(root.get());
  const std::string read = "print(pcall(function() return keptRoot.position end))";
  const std::string repeated = Run(read);
  EXPECT_EQ(repeated.rfind("false Error fetching property position", 0), 0u) << repeated;
  // A context whose first read this is takes the typed path.
  EXPECT_EQ(Run(read, LuauContext::Protected), repeated);
}

// Reads after the first of a number, vector or quaternion are answered without the getter
// callback, from the middle of the script's compiled code, and as the first: one getter
// run per read, also for a getter that throws.
TEST_F(Reads, RepeatedNumberAndVectorReadsSkipTheGetterCallback) {
  // The fixture's own API lookup makes every read ask it; the bridge's default does not.
  ApiObjects::Get().forType = ApiObjects::Defaults().forType;
  ReflectionList::AddToReflectionList(CrateType(), 3);
  const object::Ref<Crate> crate = object::MakeRef<Crate>();
  Put("counted", object::Value(crate));
  const int64_t before = host().getterCallbackReads;
  EXPECT_EQ(Run("local c, s = Counter:Fixture('counted'), ''\n"
                "for i = 1, 200 do s = c.ticks end\n"
                "print(s)"),
            "200");
  EXPECT_EQ(host().getterCallbackReads - before, 1);

  g->position = {1.5f, -2, 3};
  g->rotation = {0, 0.5f, 0, 0.75f};
  EXPECT_EQ(Run("local first, last\n"
                "for i = 1, 100 do\n"
                "  last = tostring(g.position) .. ' ' .. tostring(g.rotation) .. ' ' .. g.count .. ' ' .. g.ratio ..\n"
                "    ' ' .. g.speed .. ' ' .. typeof(g.position) .. ' ' .. g.position.x\n"
                "  first = first or last\n"
                "end\n"
                "print(first == last, last)"),
            "true 1.5, -2, 3 0, 0.5, 0, 0.75 5 0.25 0.10000000149011612 Vector3 1.5");

  EXPECT_EQ(Run("local c = Counter:Fixture('counted')\n"
                "for i = 1, 3 do print(pcall(function() return c.flaky end)) end"),
            "false Error fetching property flaky: jammed\n"
            "false Error fetching property flaky: jammed\n"
            "false Error fetching property flaky: jammed");
  EXPECT_EQ(crate->flakyCalls, 3);
}

// Static reads after the first answer from the cache: the allow-list's answer, and a class
// name that finds another API object, are those of each read.
TEST_F(Reads, RepeatedStaticReadsFollowWhatDecidesThem) {
  EXPECT_EQ(Run("print(Counter.limit, Counter.limit, Counter.limit)"), "10 10 10");

  static bool withheld = false;
  withheld = false;
  BridgeServices::Get().isMemberAllowed = [](const object::Type& t, const object::Member& m, LuauContext c) {
    return !(withheld && m.Name() == "limit") && ReflectionList::IsMemberAllowed(t, m, c);
  };
  EXPECT_EQ(Run("print(Counter.limit, Counter.limit)"), "10 10");
  withheld = true;
  EXPECT_EQ(Eval("Counter.limit"), "false [Corvend] Access denied when trying to read Counter.limit.");
  BridgeServices::Reset();

  static CustomTypeAPI counterApi(object::TypeOf<calltest::Counter>());
  static CustomTypeAPI knobApi(object::TypeOf<Knob>());
  static bool moved = false;
  moved = false;
  ApiObjects::Get().forClassName = [](std::string_view name) -> core::BaseLuaAPIClass* {
    return name == "Counter" ? (moved ? static_cast<core::BaseLuaAPIClass*>(&knobApi) : &counterApi) : nullptr;
  };
  EXPECT_EQ(Run("print(Counter.limit, Counter.limit)"), "10 10");
  moved = true;
  EXPECT_EQ(Eval("Counter.limit"), "false ERROR - limit get property not found on class Counter");
  moved = false;
  EXPECT_EQ(Eval("Counter.limit"), "true 10");
}

}  // namespace
}  // namespace corvend::bridge::proptest
