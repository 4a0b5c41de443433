// Script writes of host members through the real plugin: conversion by kind, typed and
// general stores, statics, tables, boxed values, API overrides, the allow-list and the
// parent rule, with the exact results and error texts scripts see.
#include <gtest/gtest.h>

#include "bridge/bridge_services.h"
#include "bridge/member_lookup.h"
#include "bridge/property_reads.h"
#include "bridge/reflection_list.h"
#include "bridge/testing/property_test_fixture.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::bridge::proptest {
namespace {

using core::LuauContext;
using Writes = PropertyScriptTest;

// `set` runs, then `get` is read back.
std::string SetThen(const std::string& set, const std::string& get) {
  return "(function() " + set + " return " + get + " end)()";
}

TEST_F(Writes, ValuesAreConvertedByKindToTheMemberType) {
  Expect({
      {SetThen("g.count = 2.9", "g.count"), "true 2"},
      {SetThen("g.count = -2.9", "g.count"), "true -2"},
      {SetThen("g.count = 1e300", "g.count"), "true 2147483647"},
      {SetThen("g.small = 300", "g.small"), "true 44"},
      {SetThen("g.speed = 0.5", "g.speed"), "true 0.5"},
      {SetThen("g.ratio = 0.1", "g.ratio"), "true 0.1"},
      {SetThen("g.mood = 0", "g.mood"), "true 0"},
      {SetThen("g.on = true", "g.on"), "true true"},
      {SetThen("g.label = 'new'", "g.label"), "true new"},
      {SetThen("g.label = nil", "g.label"), "true "},
      {SetThen("g.position = Vector3.new(4, 5, 6)", "g.position.z"), "true 6"},
      {SetThen("g.numbers = {7, 8, 9}", "g.numbers[3]"), "true 9"},
      {SetThen("g.level = 7.5", "g.level"), "true 7"},
      {SetThen("g.other = g2", "g.other.count"), "true 8"},
      {SetThen("g.other = nil", "g.other"), "true nil"},
      {SetThen("Counter.limit = 11", "Counter.limit"), "true 11"},
      {SetThen("Counter.shared = 6", "Counter.shared"), "true 6"},
      // An instance write reaches a static property.
      {SetThen("c.limit = 12", "Counter.limit"), "true 12"},
  });
  Run("g.cell = Vector3.new(1.5, -0.5, 2) g.anything = 5 g.flags = -1");
  EXPECT_EQ(g->flags, 4294967295u);
  EXPECT_EQ(g->cell, engine::Vector3Int(1, -1, 2));
  ASSERT_NE(g->anything.TryGet<double>(), nullptr) << "a number stored in an object member is a double";
  EXPECT_EQ(*g->anything.TryGet<double>(), 5.0);
  Gadget::s_limit = 10;
  g_sharedField = 3;
}

TEST_F(Writes, FailuresReachTheScriptWithTheirTexts) {
  Expect({
      {"(function() g.position = nil end)()",
       "false ERROR - PropTest.Gadget.position unable to set property of type Vector3 with a POD_NULL"},
      {"(function() g.count = 'x' end)()",
       "false ERROR - PropTest.Gadget.count unable to set property of type Int32 with a POD_STRING"},
      {"(function() g.other = c end)()",
       "false ERROR - PropTest.Gadget.other unable to set property of type Gadget with a POD_OBJECT"},
      {"(function() g.numbers = {'a'} end)()", "false Value of type POD_STRING not valid table type"},
      {"(function() g.missing = 1 end)()", "false ERROR - (Gadget).missing set property not found"},
      // A name only the API override knows is no member to write.
      {"(function() s.alias = 1 end)()", "false ERROR - (Special).alias set property not found"},
      {"(function() Counter.value = 1 end)()", "false ERROR - (Counter).value set property not found"},
      {"(function() Vault.x = 1 end)()", "false ERROR - type of Vault class not found"},
      {"(function() g.secret = 'x' end)()", "false [Corvend] Access denied when trying to set property Gadget.secret"},
      {"(function() g.rotation = Quaternion.identity end)()", "false Property rotation of PropTest.Gadget has no set accessor"},
  });
  const std::string gone =
      Run("local x = Counter:Fixture('gadget2') Counter:Forget(x) print(pcall(function() x.count = 1 end))");
  EXPECT_NE(gone.find("false Error: InstanceId not currently available. InstanceId="), std::string::npos) << gone;
  EXPECT_NE(gone.find(", propName=count"), std::string::npos) << gone;
  EXPECT_EQ(g->count, 5) << "a failed write leaves the member unchanged";
  EXPECT_EQ(g->label, "gadget");
}

TEST_F(Writes, DictionaryEntriesByTheKeysReadsFind) {
  Expect({
      {SetThen("u['7'] = 'SEVEN'", "u['7']"), "true SEVEN"},
      {SetThen("u['9'] = 'nine'", "u['9']"), "true nine"},  // a new key of the key type
      {SetThen("u['-1'] = 'top'", "u['-1']"), "true top"},
      {SetThen("d['1'] = 'I'", "d['1']"), "true I", LuauContext::Protected},
      {SetThen("d.two = 'deux'", "d.two"), "true deux", LuauContext::Protected},
      {"(function() u.word = 'x' end)()", "false ERROR - (Dictionary`2).word set property not found"},
      {"(function() u['7'] = 5 end)()",
       "false ERROR - System.Collections.Generic.Dictionary`2[System.UInt32,System.String].7 unable to set "
       "property of type String with a POD_DOUBLE"},
      // Entries are as open as the dictionary's type.
      {"(function() d['1'] = 'x' end)()", "false [Corvend] Access denied when trying to set property Dictionary`2.1"},
  });
}

TEST_F(Writes, TheApiOverrideTakesWritesOfRealMembersOnly) {
  EXPECT_EQ(Eval(SetThen("s.label = 'x'", "s.ratio")), "true 0.25");
  EXPECT_EQ(s->label, "gadget") << "the override took the write";
  EXPECT_EQ(Api().taken, std::vector<std::string>{"label"});
  EXPECT_EQ(Eval(SetThen("s.ratio = 2", "s.ratio")), "true 2");  // not taken: the plain write
  // An override that raised an error failed the write; reflection does not store it.
  EXPECT_EQ(Eval("(function() s.speed = 0.5 end)()"), "false speed is sealed");
  EXPECT_EQ(s->speed, 0.1f);
}

TEST_F(Writes, AWriteThroughABoxedValueKeepsItsIdAndChangesOnlyThatValue) {
  // g and g2 hold equal knobs; each script value is its own.
  EXPECT_EQ(Run("local a, b = g.knobField, g2.knobField\n"
                "a.turns = 4\n"
                "print(a.turns, b.turns, g.knobField.turns)"),
            "4 0 0");
  Put("knob", object::Value(Knob{1}));
  EXPECT_EQ(Run("local k = Counter:Fixture('knob') k.turns = 6 print(k.turns)"), "6");
}

TEST_F(Writes, GameScriptsCannotMoveObjectsIntoOrOutOfProtectedScenes) {
  object::Ref<engine::SceneObject> panel = ObjectIn("Panel", LoadScene("MainMenu"));
  object::Ref<engine::SceneObject> crate = ObjectIn("Crate", LoadScene("Lobby"));
  Put("panel", object::Value(panel->transform()));
  Put("crate", object::Value(crate->transform()));

  Expect({
      {"(function() Counter:Fixture('crate').parent = Counter:Fixture('panel') end)()",
       "false [Corvend] Access denied when trying to set parent of Crate to a child of scene MainMenu"},
      {"(function() Counter:Fixture('panel').parent = Counter:Fixture('crate') end)()",
       "false [Corvend] Access denied when trying to set property Panel.parent"},
  });
  EXPECT_EQ(crate->transform()->parent(), nullptr);
  Run("Counter:Fixture('crate').parent = Counter:Fixture('panel')", LuauContext::Protected);
  EXPECT_EQ(crate->transform()->parent(), panel->transform());
}

// Not in the allow-list until a test adds it; `wick` is registered only by the test that
// writes it before and after.
class Lantern final : public object::Object {
  CORVEND_OBJECT(Lantern)

 public:
  double GetGlow() const { return glow; }
  void SetGlow(double v) { glow = v; }
  int32_t GetWick() const { return wick; }
  void SetWick(int32_t v) { wick = v; }
  double glow = 1;
  int32_t wick = 0;
};

const object::Type& LanternType() {
  static const object::Type& t = [&]() -> const object::Type& {
    object::Module& m = object::DefineModule("Corvend.PropertyWritesTest");
    object::Register<Lantern>(m, "PropTest", "Lantern").Property<&Lantern::GetGlow, &Lantern::SetGlow>("glow");
    return object::TypeOf<Lantern>();
  }();
  return t;
}

// A repeated write goes by what the first one resolved: every change that decides a
// write must reach the writes after it.
TEST_F(Writes, RepeatedWritesFollowEveryChangeThatDecidesThem) {
  LanternType();
  object::Ref<Lantern> lantern = object::MakeRef<Lantern>();
  Put("lantern", object::Value(lantern));
  const std::string l = "Counter:Fixture('lantern')";

  // The allow-list: a type added after a refused write is open to the next one.
  Expect({{"(function() " + l + ".glow = 2 end)()", "false [Corvend] Access denied when trying to set property Lantern.glow"}});
  EXPECT_EQ(lantern->glow, 1);
  ReflectionList::AddToReflectionList(LanternType(), 3);
  Expect({{SetThen(l + ".glow = 2", l + ".glow"), "true 2"}, {SetThen(l + ".glow = 3", l + ".glow"), "true 3"}});

  // The context reset's plan reset: a property registered since is found after it.
  Expect({{"(function() " + l + ".wick = 4 end)()", "false ERROR - (Lantern).wick set property not found"}});
  object::Extend<Lantern>().Property<&Lantern::GetWick, &Lantern::SetWick>("wick");
  MemberLookup::ResetStaticFields();
  Expect({{SetThen(l + ".wick = 4.5", l + ".wick"), "true 4"}});

  // Each context keeps its own answer.
  Expect({
      {"(function() g.secret = 'x' end)()", "false Property secret of PropTest.Gadget has no set accessor",
       LuauContext::Protected},
      {"(function() g.secret = 'x' end)()", "false [Corvend] Access denied when trying to set property Gadget.secret"},
      {"(function() g.secret = 'x' end)()", "false Property secret of PropTest.Gadget has no set accessor",
       LuauContext::Protected},
  });

  // An object moved into a protected scene between two writes, as a scene object and
  // through its transform, and one destroyed.
  const engine::Scene menu = LoadScene("MainMenu");
  object::Ref<engine::SceneObject> mover = ObjectIn("Mover", LoadScene("Lobby"));
  Put("mover", object::Value(mover));
  Put("moverTransform", object::Value(mover->transform()));
  const std::string writes =
      "print(pcall(function() Counter:Fixture('mover').name = 'Mover' return 'set' end))\n"
      "print(pcall(function() Counter:Fixture('moverTransform').position = Vector3.new(1, 2, 3) return 'set' end))";
  EXPECT_EQ(Run(writes), "true set\ntrue set");
  engine::Scene::MoveSceneObjectToScene(mover.get(), menu);
  EXPECT_EQ(Run(writes), "false [Corvend] Access denied when trying to set property Mover.name\n"
                         "false [Corvend] Access denied when trying to set property Mover.position");
  EXPECT_EQ(Run(writes, LuauContext::Protected), "true set\ntrue set");
  EXPECT_EQ(mover->transform()->position().x, 1);
  object::Ref<engine::SceneObject> doomed = ObjectIn("Doomed", LoadScene("Arena"));
  Put("doomed", object::Value(doomed));
  EXPECT_EQ(Eval(SetThen("Counter:Fixture('doomed').name = 'Kept'", "Counter:Fixture('doomed').name")), "true Kept");
  engine::EngineObject::DestroyImmediate(doomed.get());
  const std::string gone = Eval("(function() Counter:Fixture('doomed').name = 'Late' end)()");
  // The same answer as a write that resolves everything anew (a replaced service sends
  // writes the general way).
  BridgeServices::Get().isAccessBlocked = [rule = BridgeServices::Defaults().isAccessBlocked](
                                              LuauContext c, const object::Value& v, std::string& scene) {
    return rule(c, v, scene);
  };
  EXPECT_EQ(Eval("(function() Counter:Fixture('doomed').name = 'Late' end)()"), gone);
  BridgeServices::Reset();

  // Services replaced after writes are asked from then on.
  Expect({{SetThen("g.ratio = 0.5", "g.ratio"), "true 0.5"}});
  BridgeServices::Get().isMemberAllowed = [](const object::Type& t, const object::Member& m, LuauContext c) {
    return m.Name() != "ratio" && ReflectionList::IsMemberAllowed(t, m, c);
  };
  Expect({{"(function() g.ratio = 1 end)()", "false [Corvend] Access denied when trying to set property Gadget.ratio"}});
  BridgeServices::Get().isAccessBlocked = [](LuauContext, const object::Value& v, std::string&) {
    return v.IsObject() && &v.GetType() == &object::TypeOf<Gadget>();
  };
  Expect({{"(function() g.count = 1 end)()",
           "false [Corvend] Access denied when trying to set property (unknown).count"}});
  BridgeServices::Reset();
  Expect({{SetThen("g.label = 'plain'", "g.label"), "true plain"}});
  ApiObjects::Get().forType = [](const object::Type& t) -> core::BaseLuaAPIClass* {
    return &t == &object::TypeOf<Gadget>() ? &Api() : nullptr;
  };
  Expect({{SetThen("g.label = 'taken'", "g.label"), "true plain"}});
  EXPECT_EQ(Api().taken, std::vector<std::string>{"label"});
  EXPECT_EQ(g->ratio, 0.5);
  EXPECT_EQ(g->count, 5);
}

}  // namespace
}  // namespace corvend::bridge::proptest
