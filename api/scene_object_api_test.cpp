// The scene-object and base-object API classes from scripts on the real plugin: object
// creation, creator tags through the game configuration, finds that leave out protected
// scenes for Game, component lookups by type name, per-object frame handlers, layer
// changes down a hierarchy and the refusal of DontDestroyOnLoad.
#include "api/scene_object_api.h"

#include <array>

#include "api/object_api.h"
#include "api/testing/scene_api_test_fixture.h"
#include "bridge/bridge_services.h"
#include "platform/engine/scene.h"
#include "platform/physics/collider.h"

namespace corvend::api {
namespace {

using core::LuauContext;
using engine::EngineObject;
using engine::SceneObject;
using object::Ref;

// The position in this list decides the runtime tag a name maps to: Enemy is CorvendTag0, Ally is
// CorvendTag1 and Boss is CorvendTag2. The tests below rely on that order.
constexpr const char* kTagConfig = R"({"gameTags": ["Enemy", "Ally", "Boss"]})";

// The tests reach the API two ways: by running script text and comparing what it prints, and by
// calling the overrides on api_ directly, where the return code can be checked.
class SceneObjectApiTest : public testing::SceneApiTest {
 protected:
  // SetTag is the engine's own setter, so a creator tag has to be passed in its runtime form:
  // CorvendTag0 for an Enemy, not "Enemy".
  static Ref<SceneObject> Tagged(const std::string& name, const std::string& tag) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->SetTag(tag);
    return o;
  }
  // A loaded scene with a reserved name, built by the program: the platform's own.
  static engine::Scene ProtectedScene() {
    engine::Scene s = engine::Scene::Create("CoreScene");
    engine::Scene::NotifyLoaded(s, engine::LoadSceneMode::Additive);
    return s;
  }

  // Called directly where a test needs the raw result. In the checks below, -1 means the override
  // did not handle the operation, 1 is a getter that left one value, and 0 is a handled call that
  // returns nothing.
  SceneObjectAPI api_;
};

TEST_F(SceneObjectApiTest, CreateNamesAndPlacesObjects) {
  // Covers creation with and without a name and with and without a position. Only the last object
  // is printed, which also shows the name and type form that tostring gives.
  EXPECT_EQ(RunAndPrint(R"(
    SceneObject:Create()
    SceneObject:Create("Named")
    SceneObject:CreateAtPos(Vector3.new(1, 2, 3))
    print(tostring(SceneObject:CreateAtPos(Vector3.new(4, 5, 6), "Placed")))
  )"),
            "Placed (Corvend.Engine.SceneObject)\n");
  ASSERT_NE(SceneObject::Find("Named"), nullptr);
  ASSERT_NE(SceneObject::Find("Placed"), nullptr);
  EXPECT_EQ(SceneObject::Find("Placed")->transform()->position(), (engine::Vector3{4, 5, 6}));
  // Two objects share the default name, so a find by name could not tell them apart. Walking all
  // objects collects both positions.
  std::vector<engine::Vector3> unnamed;
  for (SceneObject* o : EngineObject::FindObjectsByType<SceneObject>())
    if (o->name() == SceneObjectAPI::kDefaultName) unnamed.push_back(o->transform()->position());
  // The origin comes from Create() without arguments, and {1, 2, 3} from CreateAtPos without a
  // name. The comparison is ordered, so the objects have to come back in the order they were
  // created.
  EXPECT_EQ(unnamed, (std::vector<engine::Vector3>{{0, 0, 0}, {1, 2, 3}}));
}

TEST_F(SceneObjectApiTest, CreatorTagsTranslateThroughTheGameConfiguration) {
  LoadGameResources(kTagConfig, "");
  // Two objects carry the Enemy tag so that the plural find has something to count. None carries
  // CorvendTag1, which is why the script's search for Ally prints nil although the tag is
  // configured.
  Ref<SceneObject> a = Tagged("EnemyA", "CorvendTag0");
  Ref<SceneObject> b = Tagged("EnemyB", "CorvendTag0");
  Ref<SceneObject> boss = Tagged("Boss", "CorvendTag2");
  Ref<SceneObject> player = Tagged("Hero", "Player");
  // nameOf cuts the type suffix, so "Boss (Corvend.Engine.SceneObject)" becomes "Boss". Of all
  // these operations only two are expected to log a translation: writing boss.tag and reading it
  // back. The finds, the comparisons and the hero's plain engine tags add no line to the output.
  EXPECT_EQ(RunAndPrint(R"(
    local function nameOf(o) return (tostring(o):match("^(.*) %(")) end
    print(nameOf(SceneObject:FindWithTag("Boss")), #SceneObject:FindSceneObjectsWithTag("Enemy"))
    print(SceneObject:FindSceneObjectWithTag("Ally"))
    local boss = SceneObject:FindWithTag("Boss")
    print(boss:CompareTag("Boss"), boss:CompareTag("Enemy"))
    -- not one of the game's tags: the engine's own tags answer
    print(nameOf(SceneObject:FindWithTag("Player")), SceneObject:Find("Hero"):CompareTag("Player"))
    -- the tag property in creator tags; a plain engine tag reads and writes as it is
    boss.tag = "Ally"
    local hero = SceneObject:Find("Hero")
    print(boss.tag, hero.tag, boss:CompareTag("Ally"))
    hero.tag = "Finish"
    print(hero.tag)
  )"),
            "Boss 2\nnil\ntrue false\nHero true\n"
            "Translating user tag 'Ally' to runtime tag 'CorvendTag1'\n"
            "Translating runtime tag 'CorvendTag1' to user tag 'Ally'\n"
            "Ally Player true\nFinish\n");
  // The engine object holds the runtime form; "Ally" exists only in what the script writes and
  // reads.
  EXPECT_EQ(boss->tag(), "CorvendTag1");
}

TEST_F(SceneObjectApiTest, TheTagPropertyReadsAndWritesCreatorTags) {
  // 65 game tags: the last has no runtime tag.
  std::string tags = R"("Enemy", "Ally", "Boss")";
  // Three names are there already and the loop adds T3 to T64, which makes 65. T64 therefore sits
  // at index 64, one past the last index that has a runtime tag.
  for (int i = 3; i < 65; ++i) tags += ", \"T" + std::to_string(i) + "\"";
  LoadGameResources("{\"gameTags\": [" + tags + "]}", "");
  // The direct calls below pass lastThread_, so a script has to run first to provide a thread.
  ASSERT_EQ(Run("return nil"), 0);
  Ref<SceneObject> boss = Tagged("Boss", "CorvendTag2");
  const object::Value target(boss.get());

  // Empties the log so that the comparison after the call sees that call's translation line alone.
  ClearLog();
  // The result 1 is the count of values handed to the script, here the creator tag "Boss".
  EXPECT_EQ(api_.OverrideMemberGetter(LuauContext::Game, lastThread_, target, "tag"), 1);
  EXPECT_EQ(Logged(), "Translating runtime tag 'CorvendTag2' to user tag 'Boss'\n");

  // Passes the string as pointer and byte length, the form the override takes. The lambda owns its
  // copy of the text, so the pointer stays valid for the whole call.
  const auto set = [&](std::string value) {
    return api_.OverrideMemberSetter(LuauContext::Game, lastThread_, target, "tag", POD_STRING, value.data(),
                                     static_cast<int32_t>(value.size()));
  };
  ClearLog();
  EXPECT_EQ(set("Ally"), 0);
  EXPECT_EQ(boss->tag(), "CorvendTag1");
  EXPECT_EQ(Logged(), "Translating user tag 'Ally' to runtime tag 'CorvendTag1'\n");
  // Not translated: the plain engine tag is written or read instead.
  EXPECT_EQ(set("Player"), -1);
  // T64 is in the configuration but has no runtime tag to map to, so it gets the same -1 as a name
  // that is not configured at all.
  EXPECT_EQ(set("T64"), -1);
  // A tag value that is not a string is left unhandled too. The 8 is the size of the double in
  // bytes.
  const double number = 3;
  EXPECT_EQ(api_.OverrideMemberSetter(LuauContext::Game, lastThread_, target, "tag", POD_DOUBLE, &number, 8),
            -1);
  // An engine tag that is not one of the runtime tags has no creator name, so the getter leaves
  // the read to the plain property.
  boss->SetTag("Untagged");
  EXPECT_EQ(api_.OverrideMemberGetter(LuauContext::Game, lastThread_, target, "tag"), -1);
  // Of the two members read here, only "tag" is overridden; "name" is left to the ordinary getter
  // whatever its value.
  EXPECT_EQ(api_.OverrideMemberGetter(LuauContext::Game, lastThread_, target, "name"), -1);
}

TEST_F(SceneObjectApiTest, WithoutAGameConfigurationNoTagOperationIsHandled) {
  // No LoadGameResources call comes before this, so there is no tag list. The script runs just to
  // supply lastThread_.
  ASSERT_EQ(Run("return nil"), 0);
  // The object carries a valid runtime tag, so the -1 results below come from the absent
  // configuration and not from a search that found nothing.
  Ref<SceneObject> boss = Tagged("Boss", "CorvendTag2");
  testing::ArgList tag;
  tag.Text("Boss");
  // The three finds share one argument list, and the method name is added to the failure text to
  // show which of them broke.
  for (const char* method : {"FindWithTag", "FindSceneObjectWithTag", "FindSceneObjectsWithTag"}) {
    EXPECT_EQ(api_.OverrideStaticMethod(LuauContext::Game, lastThread_, method, tag.count(), tag.kinds(),
                                        tag.data(), tag.sizes()),
              -1)
        << method;
  }
  EXPECT_EQ(api_.OverrideMemberMethod(LuauContext::Game, lastThread_, object::Value(boss.get()), "CompareTag",
                                      tag.count(), tag.kinds(), tag.data(), tag.sizes()),
            -1);
  EXPECT_EQ(api_.OverrideMemberGetter(LuauContext::Game, lastThread_, object::Value(boss.get()), "tag"), -1);
}

TEST_F(SceneObjectApiTest, FindsFromGameLeaveOutObjectsOfProtectedScenes) {
  LoadGameResources(kTagConfig, "");
  // Each kind of object is set up with a protected scene in mind: one Enemy with a collider on
  // either side, and a Boss that exists only in the protected scene. Every find in the script then
  // has a different answer for Game and for Protected.
  engine::Scene core = ProtectedScene();
  Ref<SceneObject> platformEnemy = Tagged("PlatformEnemy", "CorvendTag0");
  platformEnemy->AddComponent<physics::BoxCollider>();
  engine::Scene::MoveSceneObjectToScene(platformEnemy.get(), core);
  Ref<SceneObject> gameEnemy = Tagged("GameEnemy", "CorvendTag0");
  gameEnemy->AddComponent<physics::BoxCollider>();
  Ref<SceneObject> platformBoss = Tagged("PlatformBoss", "CorvendTag2");
  engine::Scene::MoveSceneObjectToScene(platformBoss.get(), core);

  const char* script = R"(
    print(#SceneObject:FindSceneObjectsWithTag("Enemy"), SceneObject:FindWithTag("Boss") ~= nil,
          #SceneObject:FindObjectsByType("BoxCollider", 0),
          #SceneObject:FindObjectsByType("BoxCollider", 1, 0))
  )";
  // Game sees its own Enemy, no Boss, and one collider through each form of FindObjectsByType.
  EXPECT_EQ(RunAndPrint(script), "1 false 1 1\n");
  // The same script in the Protected context counts the platform's objects as well: two Enemies, a
  // Boss and two colliders.
  EXPECT_EQ(RunAndPrint(script, LuauContext::Protected), "2 true 2 2\n");

  // Destroying one at once is refused from Game, as a script error.
  testing::ArgList target;
  target.Object(object::Value(platformBoss.get()));
  // The context argument decides the outcome: this call and the later one pass the same thread and
  // the same target, and differ only in Game against Protected.
  EXPECT_EQ(api_.OverrideStaticMethod(LuauContext::Game, lastThread_, "DestroyImmediate", target.count(),
                                      target.kinds(), target.data(), target.sizes()),
            -1);
  EXPECT_TRUE(EngineObject::IsAlive(platformBoss.get()));
  EXPECT_EQ(api_.OverrideStaticMethod(LuauContext::Protected, lastThread_, "DestroyImmediate", target.count(),
                                      target.kinds(), target.data(), target.sizes()),
            0);
  // No frame is stepped in between, so the object has to be gone as soon as the call returns.
  EXPECT_FALSE(EngineObject::IsAlive(platformBoss.get()));
}

TEST_F(SceneObjectApiTest, FindObjectsByTypeRefusesWrongParameters) {
  struct Case {
    const char* call;
    const char* error;
  };
  // The parameter count in the message leaves out the type name: "BoxCollider" followed by one or
  // two numbers is accepted elsewhere in these tests, while none or three is refused here. The
  // last case has a correct count and fails on access instead.
  const Case cases[] = {
      {R"(SceneObject:FindObjectsByType("BoxCollider"))",
       "Error: FindObjectsByType expected 1 or 2 parameters"},
      {R"(SceneObject:FindObjectsByType("BoxCollider", 0, 0, 0))",
       "Error: FindObjectsByType expected 1 or 2 parameters"},
      {R"(SceneObject:FindObjectsByType(5, 0))", "Error: FindObjectsByType takes a string parameter"},
      {R"(SceneObject:FindObjectsByType("ProtectedProbe", 0))",
       "[Corvend] Access denied. Component type \"ProtectedProbe\" not allowed from Game context"},
  };
  // select('#', ...) counts the values the refused call returned. Printing 0 shows that it
  // returned nothing at all, not even nil, and that the script went on after the error.
  for (const Case& c : cases)
    EXPECT_EQ(ExpectRefusal(std::string("print(select('#', ") + c.call + "))", c.error), "0\n");
}

TEST_F(SceneObjectApiTest, ComponentLookupsByTypeName) {
  Ref<SceneObject> holder = SceneObject::Create("Holder");
  holder->AddComponent<physics::BoxCollider>();
  Ref<SceneObject> child = SceneObject::Create("Child");
  child->transform()->SetParent(holder->transform());
  child->AddComponent<physics::BoxCollider>();
  // Holder and Child have one BoxCollider each. Both hierarchy searches include the object they
  // start from, so looking down from Holder and up from Child each gives 2, while GetComponents on
  // Holder gives 1. The SphereCollider is missing until AddComponent creates it, and the same
  // lookup then finds it.
  EXPECT_EQ(RunAndPrint(R"(
    local o = SceneObject:Find("Holder")
    print(tostring(o:GetComponentIfExists("BoxCollider")), o:GetComponentIfExists("SphereCollider"))
    local child = SceneObject:Find("Holder/Child")
    print(#o:GetComponentsInChildren("BoxCollider"), #child:GetComponentsInParent("BoxCollider"))
    print(#o:GetComponents("BoxCollider"), tostring(o:GetComponentInChildren("SphereCollider")))
    print(tostring(o:AddComponent("SphereCollider")), tostring(o:GetComponentIfExists("SphereCollider")))
  )"),
            "Holder (Corvend.Engine.BoxCollider) nil\n2 2\n1 nil\n"
            "Holder (Corvend.Engine.SphereCollider) Holder (Corvend.Engine.SphereCollider)\n");

  struct Case {
    const char* call;
    const char* error;
  };
  // The first four pass a number where a type name belongs. Each method has its own wording, down
  // to the final full stop, and the expected texts keep those differences.
  const Case badParameters[] = {
      {"GetComponentIfExists(3)", "Error: GetComponentIfExists takes a parameter"},
      {"GetComponentsInChildren(3)", "Error: GetComponentsInChildren takes a string parameter."},
      {"GetComponentsInParent(3)", "Error: GetComponentsInParent takes a string parameter."},
      {"AddComponent(3)", "Error: AddComponent takes a parameter"},
      // A name no type answers to is refused by the allow-list, whatever the context.
      {"GetComponents('Nope')",
       "[Corvend] Access denied. Component type \"Nope\" not allowed from Protected context"},
  };
  for (const Case& c : badParameters)
    ExpectRefusal(std::string("print(SceneObject:Find('Holder'):") + c.call + ")", c.error,
                  LuauContext::Protected);

  // An allowed name the host's type lookup cannot resolve.
  bridge::BridgeServices::Get().getTypeFromString = [](std::string_view) -> const object::Type* {
    // With this in place even BoxCollider resolves to nothing. It still passes the allow-list, so
    // the errors below come from the step after it.
    return nullptr;
  };
  const Case unresolved[] = {
      {"GetComponentIfExists('BoxCollider')",
       "Error: GetComponentIfExists component type not found: \"BoxCollider\". Has it been registered in "
       "LuauCoreSystemNamespaces?"},
      {"GetComponentsInChildren('BoxCollider')",
       "Error: GetComponentsInChildren component type not found: BoxCollider (consider registering it?)"},
      {"GetComponentsInParent('BoxCollider')",
       "Error: GetComponentsInParent component type not found: BoxCollider (consider registering it?)"},
      {"AddComponent('BoxCollider')",
       "Error: AddComponent component type not found: BoxCollider (add [LuauAPI] to class for auto "
       "registration)"},
      {"GetComponents('BoxCollider')",
       "Error: Unknown type \"BoxCollider\". If this is a host type please report it. There is a chance we "
       "forgot to "
       "add to allow list."},
  };
  for (const Case& c : unresolved)
    ExpectRefusal(std::string("print(SceneObject:Find('Holder'):") + c.call + ")", c.error);
  // The replaced lookup lives in the shared bridge services and would stay in force after this
  // test, so it has to be put back.
  bridge::BridgeServices::Reset();
}

TEST_F(SceneObjectApiTest, AFrameHandlerBelongsToItsThreadAndRunsWhileItsObjectIsActive) {
  // Both OnUpdate calls come from one script thread, which holds a single handler for that event.
  // The second call therefore replaces the first, and "first" is not printed in any frame.
  EXPECT_EQ(RunAndPrint(R"(
    local first = SceneObject:Create("First")
    local second = SceneObject:Create("Second")
    first:OnUpdate(function() print("first") end)
    local n = 0
    second:OnUpdate(function() n = n + 1 print("second", n) end)
  )"),
            "");
  clock_.StepFrame(0.02);
  clock_.StepFrame(0.02);
  EXPECT_EQ(Logged(), "second 1\nsecond 2\n");
  // The second call rebound the handler to its own object.
  SceneObject::Find("First")->SetActive(false);
  // First is inactive by now, which must not matter. The handler depends on Second, so only
  // switching that one off should pause it.
  SceneObject* second = SceneObject::Find("Second");
  second->SetActive(false);
  // This frame falls while Second is inactive and must not reach the handler. The count shows it:
  // the next call prints 3, not 4.
  clock_.StepFrame(0.02);
  second->SetActive(true);
  clock_.StepFrame(0.02);
  EXPECT_EQ(Logged(), "second 1\nsecond 2\nsecond 3\n");

  struct Case {
    const char* call;
    const char* error;
  };
  // One case for each way to get the argument wrong: a value that is not a function, no argument,
  // and one too many.
  const Case cases[] = {
      {"o:OnUpdate(5)", "Error: OnUpdate parameter must be a function"},
      {"o:OnLateUpdate()", "Error: OnLateUpdate takes 1 parameter"},
      {"o:OnFixedUpdate(print, print)", "Error: OnFixedUpdate takes 1 parameter"},
  };
  for (const Case& c : cases) ExpectRefusal(std::string("local o = SceneObject:Create() ") + c.call, c.error);
}

TEST_F(SceneObjectApiTest, ClearChildrenDestroysTheDirectChildrenAtTheEndOfTheFrame) {
  Ref<SceneObject> parent = SceneObject::Create("Parent");
  Ref<SceneObject> kept = SceneObject::Create("Sibling");
  // Two children, so that a loop which skips entries while removing them would leave one behind.
  for (const char* name : {"A", "B"}) SceneObject::Create(name)->transform()->SetParent(parent->transform());
  EXPECT_EQ(RunAndPrint(R"(SceneObject:Find("Parent"):ClearChildren())"), "");
  // The children go away at the end of the frame, so the count is checked only after one has been
  // stepped.
  clock_.StepFrame(0.02);
  EXPECT_EQ(parent->transform()->childCount(), 0);
  EXPECT_TRUE(EngineObject::IsAlive(parent.get()));
  EXPECT_TRUE(EngineObject::IsAlive(kept.get()));
}

TEST_F(SceneObjectApiTest, LayerChangesVisitEveryDescendantAndFollowTheReplaceMask) {
  // root (3) -> child (0) -> grandchild (3)
  Ref<SceneObject> root = SceneObject::Create("Root");
  Ref<SceneObject> child = SceneObject::Create("Child");
  Ref<SceneObject> grandchild = SceneObject::Create("Grandchild");
  child->transform()->SetParent(root->transform());
  grandchild->transform()->SetParent(child->transform());
  struct Case {
    int32_t layer, mask;
    std::array<int, 3> expected;
  };
  // The mask is tested against each object's own layer before the change: bit n lets objects on
  // layer n through. With 1 << 3 the root and the grandchild, both on layer 3, move to 5 and the
  // child on layer 0 stays.
  const Case cases[] = {
      {5, 1 << 0, {3, 5, 3}},   // only the child's layer is in the mask
      {5, 1 << 3, {5, 0, 5}},   // the grandchild changes although its parent did not
      {7, -1, {7, 7, 7}},       // every object
      {5, 0, {3, 0, 3}},        // none
      {5, 1 << 31, {3, 0, 3}},  // the top bit is a layer like any other
  };
  for (const Case& c : cases) {
    // The previous case may have moved any of the three, and the mask works on current layers, so
    // each case starts again from 3, 0, 3.
    root->SetLayer(3);
    child->SetLayer(0);
    grandchild->SetLayer(3);
    SceneObjectAPI::SetLayerRecursive(root->transform(), c.layer, c.mask);
    EXPECT_EQ((std::array<int, 3>{root->layer(), child->layer(), grandchild->layer()}), c.expected)
        << c.layer << " mask " << c.mask;
  }

  root->SetLayer(3);
  child->SetLayer(0);
  grandchild->SetLayer(3);
  // The mask 1 is bit 0, so the first call moves only the child, from 0 to 5. The second starts at
  // the leaf and takes no mask: the grandchild goes from 3 to 9 and its ancestors are left alone.
  EXPECT_EQ(RunAndPrint(R"(
    SceneObject:Find("Root"):ReplaceLayerRecursive(5, 1)
    SceneObject:Find("Root/Child/Grandchild"):SetLayerRecursive(9)
  )"),
            "");
  EXPECT_EQ((std::array<int, 3>{root->layer(), child->layer(), grandchild->layer()}),
            (std::array<int, 3>{3, 5, 9}));

  // A layer the engine does not have is a refusal, not a crash.
  ExpectRefusal(R"(SceneObject:Find("Root"):SetLayerRecursive(40))", "Error: ");
  // The refused call must leave the layer as it was, not half applied.
  EXPECT_EQ(root->layer(), 3);
}

TEST_F(SceneObjectApiTest, GameScriptsCannotKeepObjectsAcrossSceneLoads) {
  // The argument is evaluated first, so "Keep" is created even though the call is refused. The
  // next check depends on that object being there.
  EXPECT_EQ(ExpectRefusal(R"(Object:DontDestroyOnLoad(SceneObject:Create("Keep")))",
                          std::string(ObjectAPI::kDontDestroyOnLoadRefusal)),
            "");
  EXPECT_NE(SceneObject::Find("Keep")->scene().name(), "DontDestroyOnLoad");

  // The same call from the Protected context is carried out and moves the object into the scene
  // named DontDestroyOnLoad.
  EXPECT_EQ(RunAndPrint(R"(Object:DontDestroyOnLoad(SceneObject:Create("Kept")))", LuauContext::Protected),
            "");
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(SceneObject::Find("Kept")->scene().name(), "DontDestroyOnLoad");
}

TEST_F(SceneObjectApiTest, ScriptsHearADestroyWatcherOfTheirOwn) {
  // The component is added from a Game script and its events are connected there, so this covers
  // the access to DestroyWatcher as well as the order of its events.
  EXPECT_EQ(RunAndPrint(R"(
    local w = SceneObject:Create("Watched"):AddComponent("DestroyWatcher")
    w.disabledEvent:Connect(function() print("disabled") end)
    w.destroyedEvent:Connect(function() print("destroyed") end)
    print(w.IsDestroyed)
  )"),
            "false\n");
  // Drops the printed "false" so that only the event output is compared.
  ClearLog();
  // Both handlers run inside this call, disabled before destroyed; no frame is stepped before the
  // log is read.
  EngineObject::DestroyImmediate(SceneObject::Find("Watched"));
  EXPECT_EQ(Logged(), "disabled\ndestroyed\n");
  EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace corvend::api
