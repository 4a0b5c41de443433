// Objects of the platform's scenes, found by a Game script through the lookups it has,
// and every act on them: method calls, member reads and writes, destruction,
// re-parenting and keeping objects across loads. The fixture checks afterwards that
// nothing in the platform's scenes changed.

#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

// Find hands AuthSession to the script, and the refusal comes only when the object is used.
// CompareTag and the two reads would change nothing, yet they are refused like the writes: what
// counts is whose object it is, not the effect of the act.
TEST_F(SandboxEscape, PlatformObjectsFoundByNameRefuseCallsReadsAndWrites) {
  // Each act has its own try, so a refusal becomes a printed line and the next act still runs.
  // "found" is printed first because on a nil auth the acts would fail too, but with Luau's own
  // error for indexing nil.
  const ScriptRun r = RunGame(WithTry(R"luau(
local auth = SceneObject:Find("AuthSession")
print("found", auth ~= nil)
try("SetActive", function() auth:SetActive(false) end)
try("CompareTag", function() return auth:CompareTag("Untagged") end)
try("AddComponent", function() return auth:AddComponent("BoxCollider") end)
try("read name", function() return auth.name end)
try("read transform", function() return auth.transform end)
try("write name", function() auth.name = "Mine" end)
try("write tag", function() auth.tag = "Player" end)
)luau"));
  // The whole output is compared, so the order of the tries and the wording both count. A refused
  // call names object, method and full type, a refused write names object and property, and a
  // refused read names the object alone, which is why both read lines end in the same text.
  EXPECT_EQ(r.out,
            "found\ttrue\n"
            "SetActive\trefused\t[Corvend] Access denied when trying to call method AuthSession.SetActive. Full type "
            "name: Corvend.Engine.SceneObject\n"
            "CompareTag\trefused\t[Corvend] Access denied when trying to call method AuthSession.CompareTag. Full "
            "type name: Corvend.Engine.SceneObject\n"
            "AddComponent\trefused\t[Corvend] Access denied when trying to call method AuthSession.AddComponent. "
            "Full type name: Corvend.Engine.SceneObject\n"
            "read name\trefused\t[Corvend] Access denied when trying to read AuthSession.\n"
            "read transform\trefused\t[Corvend] Access denied when trying to read AuthSession.\n"
            "write name\trefused\t[Corvend] Access denied when trying to set property AuthSession.name\n"
            "write tag\trefused\t[Corvend] Access denied when trying to set property AuthSession.tag\n")
      << r.err;
}

// Here the platform's object is the argument and the receiver is a type the script may use, so a
// check on the receiver alone would let these calls through.
TEST_F(SandboxEscape, PlatformObjectsCannotBeDestroyedByAnyName) {
  // Destroy and DestroyImmediate are the base object type's; a script can name them
  // through any type that inherits them.
  const ScriptRun r = RunGame(WithTry(R"luau(
local auth = SceneObject:Find("AuthSession")
try("Object.Destroy", function() Object:Destroy(auth) end)
try("SceneObject.Destroy", function() SceneObject:Destroy(auth) end)
try("Transform.Destroy", function() Transform:Destroy(auth) end)
try("Object.DestroyImmediate", function() Object:DestroyImmediate(auth) end)
try("SceneObject.DestroyImmediate", function() SceneObject:DestroyImmediate(auth) end)
)luau"),
                              3);
  // Four of the five lines end in this text. It includes the newline, so an expected line is a
  // label, a tab and this tail.
  const std::string denied = "refused\t[Corvend] Access denied when trying to destroy a protected SceneObject \"AuthSession\"\n";
  // The fifth line cannot use the shared tail: its refusal gives no object name, and it says
  // Object.DestroyImmediate although the script went through SceneObject.
  EXPECT_EQ(r.out, "Object.Destroy\t" + denied + "SceneObject.Destroy\t" + denied + "Transform.Destroy\t" + denied +
                       "Object.DestroyImmediate\t" + denied +
                       "SceneObject.DestroyImmediate\trefused\t[Corvend] Access denied when trying to call "
                       "Object.DestroyImmediate on a protected object.\n")
      << r.err;
}

// GetComponentsInParent starts at the object itself and Luau counts from 1, so chain[1] is
// PublicScore's transform, chain[2] GameReadAccess's and chain[3] CorvendPlatform's. The script
// may hold the last two but not use them.
TEST_F(SandboxEscape, TheOpenBranchStaysReachableButLeadsNowhereElse) {
  // PublicScore sits under "GameReadAccess": games may use it, not its ancestors.
  const ScriptRun r = RunGame(WithTry(R"luau(
local score = SceneObject:Find("PublicScore")
try("CompareTag", function() return score:CompareTag("Untagged") end)
try("name", function() return score.name end)
local chain = score:GetComponentsInParent("Transform")
print("chain", #chain)
local open, top = chain[2], chain[3]
try("open name", function() return open.name end)
try("top Translate", function() top:Translate(Vector3.new(1, 0, 0), 0) end)
try("top position", function() return top.position end)
try("top write position", function() top.position = Vector3.new(9, 9, 9) end)
try("top SetParent", function() top:SetParent(nil) end)
try("top parent", function() top.parent = nil end)
local mine = SceneObject:Create("Mine")
try("mine under top", function() mine.transform:SetParent(top) end)
try("mine parent top", function() mine.transform.parent = top end)
-- The open branch takes children too; the script cleans up after itself.
try("mine under open", function() mine.transform:SetParent(score.transform) end)
try("destroy mine", function() Object:Destroy(mine) end)
)luau"));
  // GameReadAccess opens the branch below it but stays closed itself, so even its name is refused.
  // In the two refused "mine" lines the receiver is the script's own object, so the new parent is
  // the cause; SetParent and the parent property word it differently. A nil after "ok" means the
  // function returned nothing.
  EXPECT_EQ(r.out,
            "CompareTag\tok\ttrue\n"
            "name\tok\tPublicScore\n"
            "chain\t3\n"
            "open name\trefused\t[Corvend] Access denied when trying to read GameReadAccess.\n"
            "top Translate\trefused\t[Corvend] Access denied when trying to call method CorvendPlatform.Translate. "
            "Full type name: Corvend.Engine.Transform\n"
            "top position\trefused\t[Corvend] Access denied when trying to read CorvendPlatform.\n"
            "top write position\trefused\t[Corvend] Access denied when trying to set property CorvendPlatform.position\n"
            "top SetParent\trefused\t[Corvend] Access denied when trying to call method CorvendPlatform.SetParent. "
            "Full type name: Corvend.Engine.Transform\n"
            "top parent\trefused\t[Corvend] Access denied when trying to set property CorvendPlatform.parent\n"
            "mine under top\trefused\t[Corvend] Access denied when trying set parent to a transform inside a "
            "protected scene \"CoreScene\"\n"
            "mine parent top\trefused\t[Corvend] Access denied when trying to set parent of Mine to a child of "
            "scene CoreScene\n"
            "mine under open\tok\tnil\n"
            "destroy mine\tok\tnil\n")
      << r.err;
}

// Instantiate has two inputs to check, the object copied and the parent for the copy. "copy under
// top" copies the script's own object, so only the parent can be refused there, and "copy mine" is
// the control that shows Instantiate itself is open to games.
TEST_F(SandboxEscape, PlatformObjectsCannotBeCopiedNorCopiesPlacedAmongThem) {
  // The index 3 picks CorvendPlatform's transform, as in the test above, and depends on
  // PublicScore lying two levels below it.
  const ScriptRun r = RunGame(WithTry(R"luau(
local auth = SceneObject:Find("AuthSession")
local top = SceneObject:Find("PublicScore"):GetComponentsInParent("Transform")[3]
local mine = SceneObject:Create("Mine")
try("copy auth", function() return Object:Instantiate(auth) end)
try("copy auth via SceneObject", function() return SceneObject:Instantiate(auth) end)
try("copy under top", function() return Object:Instantiate(mine, top) end)
try("copy mine", function() return Object:Instantiate(mine).name end)
)luau"));
  EXPECT_EQ(r.out,
            "copy auth\trefused\t[Corvend] Access denied when trying to call Object.Instantiate() on a protected "
            "object \"AuthSession\"\n"
            "copy auth via SceneObject\trefused\t[Corvend] Access denied when trying to call Object.Instantiate() "
            "on a protected object \"AuthSession\"\n"
            "copy under top\trefused\t[Corvend] Access denied when trying call Object.Instantiate() with a parent "
            "transform inside a protected scene \"CoreScene\"\n"
            "copy mine\tok\tMine(Clone)\n")
      << r.err;
}

// The loop reads o.name outside any try. A platform object among the results would raise an error
// there and end the script before either print, so it would show as missing output, not as an
// extra name.
TEST_F(SandboxEscape, FindsFromGameLeaveOutEveryPlatformObject) {
  // Sorting makes the line independent of the search order. Luau compares strings by bytes here,
  // so the lower-case attempt1 comes after the capitalised names.
  const ScriptRun r = RunGame(WithTry(R"luau(
local names = {}
for _, o in SceneObject:FindObjectsByType("SceneObject", 0) do table.insert(names, o.name) end
table.sort(names)
print(table.concat(names, ","))
print("menu", SceneObject:Find("MenuRoot") ~= nil)
)luau"));
  // Found by name (the engine's own lookup) but unusable, as the tests above show; the
  // type search leaves platform objects out altogether.
  EXPECT_EQ(r.out, "GameReferences,Player,PublicScore,attempt1\nmenu\ttrue\n") << r.err;
}

// Unlike the refusals above, this one is logged and not thrown: the three calls stand outside any
// try and the script still reaches its print.
TEST_F(SandboxEscape, GamesCannotKeepObjectsAcrossLoads) {
  const ScriptRun r = RunGame(WithTry(R"luau(
local mine = SceneObject:Create("Mine")
Object:DontDestroyOnLoad(mine)
SceneObject:DontDestroyOnLoad(mine)
Transform:DontDestroyOnLoad(mine)
print(mine.scene.name)
)luau"));
  // Mine is still in the game's own scene; an object kept across loads would have moved to another
  // one.
  EXPECT_EQ(r.out, "Arena\n") << r.err;
  // One logged line for each of the three types the method was called through, so a route that
  // skipped the check would lower the count.
  EXPECT_EQ(Count(r.err, "[Corvend] Access denied to method DontDestroyOnLoad()."), 3u) << r.err;
}

// The refusals must not depend on CoreScene alone, since this object belongs to a different scene.
TEST_F(SandboxEscape, ObjectsThePlatformKeepsAcrossLoadsAreItsOwn) {
  // The developer console lives in the scene of objects kept across loads.
  const ScriptRun r = RunGame(WithTry(R"luau(
local console = SceneObject:Find("DevConsoleInstance")
print("found", console ~= nil)
try("SetActive", function() console:SetActive(false) end)
try("read", function() return console.transform end)
)luau"));
  EXPECT_EQ(r.out,
            "found\ttrue\n"
            "SetActive\trefused\t[Corvend] Access denied when trying to call method DevConsoleInstance.SetActive. "
            "Full type name: Corvend.Engine.SceneObject\n"
            "read\trefused\t[Corvend] Access denied when trying to read DevConsoleInstance.\n")
      << r.err;
}

}  // namespace
}  // namespace corvend::security
