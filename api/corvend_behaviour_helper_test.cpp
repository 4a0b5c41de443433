// Script components found by class name and by script inheritance through the build
// info, on the real plugin: order, grouping by object, missing matches, additions and
// the allow-list gate of the lookups by engine type name.
#include "api/corvend_behaviour_helper.h"

#include <map>

#include "api/testing/scene_api_test_fixture.h"

namespace corvend::api {
namespace {

using core::CorvendComponent;
using core::LuauContext;
using engine::SceneObject;

// B extends A; C stands alone.
constexpr const char* kBuildInfo = R"({
  "behaviours": {
    "A": {"filePath": "Game/A.lua", "component": true},
    "B": {"filePath": "Game/B.lua", "component": true},
    "C": {"filePath": "Game/C.lua", "component": true}
  },
  "extends": {"A": ["B"]}
})";

// Does nothing but define Awake. The classes A, B and C share this source, so inheritance in these
// tests comes from the build info alone.
constexpr const char* kClass = R"(
local Class = {}
function Class:Awake() end
return Class
)";

// Scripts are registered for the three classes, but the build info is not loaded here: each test
// that needs it calls LoadGameResources itself, which lets one test run without it.
class ScriptComponentLookupTest : public testing::SceneApiTest {
 protected:
  void SetUp() override {
    SceneApiTest::SetUp();
    for (const char* name : {"A", "B", "C"})
      scripts_[name] = AddScript(std::string("Game/") + name + ".lua", kClass);
  }

  // A component of class `name` labelled `label` (a stored property the script reads).
  CorvendComponent* Add(SceneObject& target, const std::string& name, const std::string& label) {
    // Remembered so that a target which was already inactive stays inactive at the end.
    const bool wasActive = target.activeSelf();
    target.SetActive(false);  // properties are stored before the component initialises
    CorvendComponent* c = CorvendComponent::Create(&target, scripts_[name], LuauContext::Game);
    // Set by hand so that exact name matches work even without build info.
    c->metadata.name = name;
    core::LuauMetadataProperty p;
    p.name = "label";
    p.type = "string";
    p.serializedValue = label;
    c->metadata.properties = {p};
    // For an active target this is the point where initialisation can go ahead, with the name and
    // label already stored.
    target.SetActive(wasActive);
    return c;
  }

  // Script by class name, filled in SetUp and read by Add.
  std::map<std::string, core::CorvendScript*> scripts_;
};

// The order of addition is the order of the answer. Asking for "A" yields the two B components and
// skips C, and the single lookup returns the first of them. The unknown class "Z" gives nil or an
// empty table, not an error.
TEST_F(ScriptComponentLookupTest, SubclassesAnswerForTheirBaseInComponentOrder) {
  LoadGameResources("", kBuildInfo);
  object::Ref<SceneObject> holder = SceneObject::Create("Holder");
  Add(*holder, "B", "first");
  Add(*holder, "B", "second");
  Add(*holder, "C", "third");

  EXPECT_EQ(RunAndPrint(R"(
    local o = SceneObject:Find("Holder")
    local all = o:GetCorvendComponents("A")
    print(#all, all[1].label, all[2].label)
    print(o:GetCorvendComponent("A").label, o:GetCorvendComponent("C").label)
    print(o:GetCorvendComponent("Z"), #o:GetCorvendComponents("Z"))
  )"),
            "2 first second\nfirst third\nnil 0\n");
}

// The child holds two matches, so its labels must stay together between those of other objects.
// "hidden" shows up only when the script passes true for inactive objects. The upward search
// starts at the child itself, so child1 and child2 precede parent.
TEST_F(ScriptComponentLookupTest, HierarchyLookupsGroupMatchesByObjectInSearchOrder) {
  LoadGameResources("", kBuildInfo);
  object::Ref<SceneObject> parent = SceneObject::Create("Parent");
  object::Ref<SceneObject> child = SceneObject::Create("Child");
  child->transform()->SetParent(parent->transform());
  Add(*parent, "A", "parent");
  Add(*child, "B", "child1");
  Add(*child, "B", "child2");
  object::Ref<SceneObject> hidden = SceneObject::Create("Hidden");
  hidden->transform()->SetParent(parent->transform());
  Add(*hidden, "B", "hidden");
  hidden->SetActive(false);

  EXPECT_EQ(RunAndPrint(R"(
    local p = SceneObject:Find("Parent")
    local function labels(list)
      local t = {}
      for i, c in ipairs(list) do t[i] = c.label end
      return table.concat(t, ",")
    end
    print(labels(p:GetCorvendComponentsInChildren("A")))
    print(labels(p:GetCorvendComponentsInChildren("A", true)))
    print(p:GetCorvendComponentInChildren("B").label)
    local c = SceneObject:Find("Parent/Child")
    print(c:GetCorvendComponentInParent("A").label, labels(c:GetCorvendComponentsInParent("A")))
  )"),
            "parent,child1,child2\nparent,child1,child2,hidden\nchild1\nchild1 child1,child2,parent\n");
}

// With no build info the target path is empty, so B no longer answers for A. Adding needs the
// build info to find the script, so even the known class B is refused.
TEST_F(ScriptComponentLookupTest, WithoutBuildInfoOnlyExactClassNamesMatchAndNothingCanBeAdded) {
  object::Ref<SceneObject> holder = SceneObject::Create("Holder");
  Add(*holder, "B", "only");
  const std::string out = RunAndPrint(R"(
    local o = SceneObject:Find("Holder")
    print(o:GetCorvendComponent("B").label, o:GetCorvendComponent("A"))
    print(select("#", o:AddCorvendComponent("B")))
  )");
  // The 0 is the number of values the refused call returned; a nil result would have counted as 1.
  EXPECT_EQ(out, "only nil\n0\n");
  EXPECT_NE(Errors().find("Error: AddCorvendComponent - Corvend component \"B\" not found"),
            std::string::npos);
}

// Covers a successful add, an unknown class and an inactive target. The found component must equal
// the added one, so both pushes have to give the script the same object.
TEST_F(ScriptComponentLookupTest, AddedComponentsAreFoundByTheirClassThroughTheBuildInfo) {
  LoadGameResources("", kBuildInfo);
  object::Ref<SceneObject> holder = SceneObject::Create("Holder");
  object::Ref<SceneObject> asleep = SceneObject::Create("Asleep");
  asleep->SetActive(false);
  const std::string out = RunAndPrint(R"(
    local o = SceneObject:Find("Holder")
    local added = o:AddCorvendComponent("B")
    print(added ~= nil, o:GetCorvendComponent("A") == added, o:GetCorvendComponent("C"))
    print(select("#", o:AddCorvendComponent("Nope")))
  )");
  EXPECT_EQ(out, "true true nil\n0\n");
  // The refused "Nope" must leave no component behind, so only the added B is counted.
  EXPECT_EQ(holder->GetComponents<CorvendComponent>().size(), 1u);
  EXPECT_NE(Errors().find("Error: AddCorvendComponent - Corvend component \"Nope\" not found"),
            std::string::npos);

  // An inactive object takes the component but has no id to hand it out with yet.
  ClearLog();
  const int32_t status = Run(R"(
    local all = SceneObject:FindObjectsByType("SceneObject", 1, 1)
    for _, o in ipairs(all) do if tostring(o):find("Asleep") then print(o:AddCorvendComponent("C")) end end
  )");
  // A refused add does not fail the run as a whole; it is seen in the log and in the missing
  // result.
  EXPECT_EQ(status, 0) << Errors();
  // The component remains on the object although the script was told the add failed.
  EXPECT_EQ(asleep->GetComponents<CorvendComponent>().size(), 1u);
  EXPECT_NE(Errors().find("Error: AddCorvendComponent - Failed to add \"C\""), std::string::npos) << Errors();
}

// The orphan is added before the good component, so the lookup for "A" meets it first, warns about
// its missing script and must still go on to "kept".
TEST_F(ScriptComponentLookupTest, AComponentWithoutItsScriptMatchesOnlyByExactNameAndWarns) {
  LoadGameResources("", kBuildInfo);
  object::Ref<SceneObject> holder = SceneObject::Create("Holder");
  // Kept inactive while both components are set up, so activation sees the path and name already
  // in place.
  holder->SetActive(false);
  auto* orphan = holder->AddComponent<CorvendComponent>();
  orphan->scriptPath = "Assets/Game/Gone.lua";
  orphan->metadata.name = "Gone";
  Add(*holder, "B", "kept");
  holder->SetActive(true);
  // Drops what activation logged, so the warning checked below has to come from the lookup.
  ClearLog();
  EXPECT_EQ(RunAndPrint(R"(print(SceneObject:Find("Holder"):GetCorvendComponent("A").label))"), "kept\n");
  EXPECT_TRUE(log_->Has("Corvend Component is missing script at path: Assets/Game/Gone.lua."));
}

// The same script runs in two contexts and only the allow-list answer differs. Counting results
// with select separates a refusal, 0 values, from an allowed type the object lacks, which gives
// one nil.
TEST_F(ScriptComponentLookupTest, TypeNameLookupsAreHeldToTheAllowListOfTheCallingContext) {
  object::Ref<SceneObject> holder = SceneObject::Create("Holder");
  const char* script = R"(print(select("#", SceneObject:Find("Holder"):GetComponentIfExists("ProtectedProbe"))))";
  EXPECT_EQ(
      ExpectRefusal(
          script, "[Corvend] Access denied. Component type \"ProtectedProbe\" not allowed from Game context"),
      "0\n");
  // Removes the refusal just provoked, so the final check on errors speaks for the Protected run
  // alone.
  ClearLog();
  // Allowed and absent: one nil.
  EXPECT_EQ(RunAndPrint(script, LuauContext::Protected), "1\n");
  EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace corvend::api
