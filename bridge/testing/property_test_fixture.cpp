/*
 * Sets up the objects, types and override that property scripts run against, then runs script text
 * and collects what it prints. Install registers the types once per process and points the bridge
 * at the two API objects. SetUp does this before each test, clears state earlier tests left in the
 * bridge, and puts fresh objects into a table by name. Scripts fetch them through Counter:Fixture
 * in the prelude that Run puts before each body. Expect goes through Eval to Run, and TearDown
 * empties the table before the engine stops.
 */
#include "bridge/testing/property_test_fixture.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "bridge/bridge_services.h"
#include "bridge/luau_protection.h"
#include "bridge/member_lookup.h"
#include "bridge/property_reads.h"
#include "bridge/typed_accessors.h"
#include "platform/engine/engine_modules.h"
#include "platform/engine/transform.h"
#include "bridge/reflection_list.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/thread_data_manager.h"

namespace corvend::bridge::proptest {

using namespace object;

namespace {

std::unordered_map<std::string, Value>& Objects() {
  static std::unordered_map<std::string, Value> objects;
  return objects;
}

// An unknown name gives an empty Value, and find is used so that asking does not add an entry.
Value Fixture(const std::string& name) {
  auto it = Objects().find(name);
  return it == Objects().end() ? Value() : it->second;
}

// An object without an id is given one first, so the delete call has an id to work on either way.
// The object stays in the table, so a later Fixture call can hand it out again.
void Forget(const Value& obj) {
  const int32_t id = core::ThreadDataManager::GetOrCreateObjectId(obj);
  const int32_t ids[] = {id};
  core::ThreadDataManager::DeleteObjectReferencesList(ids, {});
}

}  // namespace

// Names Special rather than Gadget, in line with forType in Install, so plain gadgets are read
// without the override.
const Type& GadgetAPI::GetAPIType() const { return TypeOf<Special>(); }

namespace {

// Whether the bridge named the id the script holds the target by.
bool NamedItsId(const Value& target) {
  // Resolves the id published for the current override call and compares object identity. The null
  // check comes first because a failed lookup and a target holding no object would otherwise both
  // be null and count as a match.
  const Value held = core::ThreadDataManager::GetObjectReference(nullptr, MemberOverrideTarget::InstanceId(), true, true);
  return held.AsObject() != nullptr && held.AsObject() == target.AsObject();
}

}  // namespace

// Returns the number of values pushed, or -1 for a name it does not handle. No property called
// alias is registered on the types, so only this override can answer it.
int32_t GadgetAPI::OverrideMemberGetter(core::LuauContext, void* thread, const Value& target,
                                        std::string_view getterName) {
  if (getterName == "speed") return core::LuauCore::LuauError(thread, "speed is sealed");
  if (getterName != "count" && getterName != "alias") return -1;
  core::luau_values::WritePropertyToThreadInt32(thread, NamedItsId(target) ? 99 : -99);
  return 1;
}

// Records the name of the write and drops the value, so the target's own label stays as it was. A
// target that does not match its id leaves a suffix in the entry, which a comparison of taken then
// shows.
int32_t GadgetAPI::OverrideMemberSetter(core::LuauContext, void* thread, const Value& target,
                                        std::string_view setterName, int32_t, const void*, int32_t) {
  if (setterName == "speed") return core::LuauCore::LuauError(thread, "speed is sealed");
  if (setterName != "label" && setterName != "alias") return -1;
  taken.emplace_back(std::string(setterName) + (NamedItsId(target) ? "" : " (target id unknown)"));
  return 0;
}

// One instance serves both the bridge and the tests, so writes the bridge routes here appear in
// the taken list that tests read.
GadgetAPI& Api() {
  static Ref<GadgetAPI> api = MakeRef<GadgetAPI>();
  return *api;
}

void Put(const std::string& name, const Value& obj) { Objects()[name] = obj; }
void ClearObjects() { Objects().clear(); }

void RegisterPropertyTypes() {
  // SetUp runs for every test but the types live as long as the process, so only the first call
  // registers them.
  static bool done = false;
  if (done) return;
  done = true;
  calltest::RegisterTestModule();
  Module& m = DefineModule("Corvend.PropertyTest");
  Register<Mood>(m, "PropTest", "Mood").EnumValue("Calm", Mood::Calm).EnumValue("Angry", Mood::Angry);
  Register<Knob>(m, "PropTest", "Knob").Attribute(LuauAPIAttribute()).Field<&Knob::turns>("turns");
  // Properties given one accessor (rotation, knob, broken, secret, view) are read-only. The knob
  // is reachable both as a property, whose getter returns a copy, and as the field knobField.
  Register<Gadget>(m, "PropTest", "Gadget")
      .Attribute(LuauAPIAttribute())
      .Constructor<>()
      .Property<&Gadget::GetCount, &Gadget::SetCount>("count")
      .Property<&Gadget::GetRatio, &Gadget::SetRatio>("ratio")
      .Property<&Gadget::GetSpeed, &Gadget::SetSpeed>("speed")
      .Property<&Gadget::GetPosition, &Gadget::SetPosition>("position")
      .Property<&Gadget::GetRotation>("rotation")
      .Property<&Gadget::GetLabel, &Gadget::SetLabel>("label")
      .Property<&Gadget::GetMood, &Gadget::SetMood>("mood")
      .Property<&Gadget::GetOn, &Gadget::SetOn>("on")
      .Property<&Gadget::GetFlags, &Gadget::SetFlags>("flags")
      .Property<&Gadget::GetSmall, &Gadget::SetSmall>("small")
      .Property<&Gadget::GetCell, &Gadget::SetCell>("cell")
      .Property<&Gadget::GetAnything, &Gadget::SetAnything>("anything")
      .Property<&Gadget::GetOther, &Gadget::SetOther>("other")
      .Property<&Gadget::GetNumbers, &Gadget::SetNumbers>("numbers")
      .Property<&Gadget::GetKnob>("knob")
      .Property<&Gadget::GetBroken>("broken")
      .Property<&Gadget::GetSecret>("secret")
      .Property<&Gadget::GetView>("view")
      .Property<&Gadget::GetLimit, &Gadget::SetLimit>("limit")
      .Field<&Gadget::level>("level")
      .Field<&Gadget::knob>("knobField");
  Register<Special>(m, "PropTest", "Special").Base<Gadget>().Attribute(LuauAPIAttribute()).Constructor<>();
  // The limit here uses the same accessors as Gadget's, so a write through either type changes the
  // one s_limit.
  Extend<calltest::Counter>()
      .Method<&Fixture>("Fixture", {"name"})
      .Method<&Forget>("Forget", {"obj"})
      .Property<&Gadget::GetLimit, &Gadget::SetLimit>("limit")
      .Field<&g_sharedField>("shared")
      .Field<&g_hiddenStatic>("hidden");
}

// Must run again for each test, because TearDown resets ApiObjects and with it both lookups set
// below.
void Install() {
  RegisterPropertyTypes();
  calltest::AllowTestTypes();
  for (const Type* t : {&TypeOf<Gadget>(), &TypeOf<Special>(), &TypeOf<Knob>()})
    ReflectionList::AddToReflectionList(*t, 3);
  // The lookup result is dereferenced at once, so the types must already be registered. These two
  // members get a mask of their own, apart from the one given to the whole types above.
  ReflectionList::RegisterMemberInfoContextMask(*TypeOf<Gadget>().FindProperty("secret"), 2);
  ReflectionList::RegisterMemberInfoContextMask(*TypeOf<calltest::Counter>().FindField("hidden"), 2);
  // Static, so the pointer handed out stays valid after Install returns and the lambda can use it
  // without a capture.
  static CustomTypeAPI counterApi(TypeOf<calltest::Counter>());
  ApiObjects::Get().forClassName = [](std::string_view name) -> core::BaseLuaAPIClass* {
    return name == "Counter" ? &counterApi : nullptr;
  };
  ApiObjects::Get().forType = [](const Type& t) -> core::BaseLuaAPIClass* {
    // Compares type addresses, so only Special itself matches; a Gadget gets null.
    return &t == &TypeOf<Special>() ? &Api() : nullptr;
  };
}

void PropertyScriptTest::SetUp() {
  EngineTest::SetUp();
  engine::RegisterEngineTypes();
  Install();
  BridgeServices::Reset();
  MemberLookup::ResetStaticFields();
  TypedAccessors::ResetStaticFields();
  PropertyReads::ForgetWarnings();
  host().prints.clear();
  Api().taken.clear();
  g = MakeRef<Gadget>();
  g2 = MakeRef<Gadget>();
  s = MakeRef<Special>();
  g2->count = 8;
  // Gives g a neighbour with a different count: g.count reads 5 while g.other.count reads 8, so a
  // chained read that stops early shows.
  g->other = g2;
  // The integer 1, the unsigned 1 and the string "1" carry different words, so the answer to a
  // lookup tells which form of key the script's key was matched to.
  Ref<Dictionary> d = Dictionary::Create(TypeOf<Value>(), TypeOf<std::string>());
  d->Set(Value(int32_t{1}), Value("int"));
  d->Set(Value(uint32_t{1}), Value("uint"));
  d->Set(Value("1"), Value("str"));
  d->Set(Value("one"), Value("word"));
  Ref<Dictionary> u = Dictionary::Create(TypeOf<uint32_t>(), TypeOf<std::string>());
  u->Set(Value(uint32_t{7}), Value("seven"));
  // The largest uint32 lies beyond the int32 range, whose top is 2147483647, so this key is found
  // only if the script's number is converted as unsigned.
  u->Set(Value(uint32_t{4294967295u}), Value("max"));
  Put("gadget", Value(g));
  Put("gadget2", Value(g2));
  Put("special", Value(s));
  Put("dict", Value(d));
  Put("udict", Value(u));
}

engine::Scene PropertyScriptTest::LoadScene(const std::string& name) {
  // The listener must be in place before NotifyLoaded below, or the first scene's load would go
  // unseen. Later calls in the same test skip this, so scenes already followed are not forgotten.
  if (!scenesFollowed_) {
    LuauProtection::ResetOnReload();
    LuauProtection::SetupProtectedSceneHandleListener();
    for (const Type* t : {&TypeOf<engine::SceneObject>(), &TypeOf<engine::Transform>()})
      ReflectionList::AddToReflectionList(*t, 3);
    scenesFollowed_ = true;
  }
  engine::Scene scene = engine::Scene::Create(name);
  engine::Scene::NotifyLoaded(scene, engine::LoadSceneMode::Additive);
  return scene;
}

Ref<engine::SceneObject> PropertyScriptTest::ObjectIn(const std::string& name, const engine::Scene& scene) {
  Ref<engine::SceneObject> o = engine::SceneObject::Create(name);
  engine::Scene::MoveSceneObjectToScene(o.get(), scene);
  return o;
}

void PropertyScriptTest::TearDown() {
  // Undoes the listener only when LoadScene set it up. The engine is torn down last, after the
  // table has let go of its objects.
  if (scenesFollowed_) LuauProtection::ResetOnReload();
  ClearObjects();
  ApiObjects::Reset();
  EngineTest::TearDown();
}

void PropertyScriptTest::Expect(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const std::string out = Eval(c.expr, c.context);
    // A success must match whole, so "true 9" does not pass for "true 99". A failure need only
    // begin with the expected text, since rfind from position 0 tests just the start.
    if (std::string_view(c.expected).starts_with("true"))
      EXPECT_EQ(out, c.expected) << c.expr;
    else
      EXPECT_EQ(out.rfind(c.expected, 0), 0u) << c.expr << "\n" << out;
  }
}

std::string PropertyScriptTest::Run(const std::string& body, core::LuauContext context) {
  host().prints.clear();
  const std::string source =
      "local g, g2, s = Counter:Fixture('gadget'), Counter:Fixture('gadget2'), Counter:Fixture('special')\n"
      "local d, u, c = Counter:Fixture('dict'), Counter:Fixture('udict'), Counter.new(1)\n" +
      body + "\n";
  host().Run(source, context);
  std::string out;
  // Cuts each print after its first colon and keeps later ones. Without a colon, npos + 1 wraps to
  // 0 and the whole text stays.
  for (const std::string& p : host().prints) out += p.substr(p.find(':') + 1) + "\n";
  for (char& ch : out)
    if (ch == '\t') ch = ' ';
  // A script that printed nothing gives an empty string, on which pop_back would be undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace corvend::bridge::proptest
