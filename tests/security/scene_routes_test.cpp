// The scene manager from a Game script: the platform's scenes cannot be loaded, unloaded,
// activated, created under their names or moved into.

#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, SceneManagerRefusesEveryRouteIntoThePlatformsScenes) {
  const ScriptRun r = RunGame(R"luau(
local mine = SceneObject:Create("Mine")
local core = SceneManager:GetSceneByName("CoreScene")
pcall(function() SceneManager:LoadScene("MainMenu", 1) end)
pcall(function() SceneManager:LoadScene("Arena", 0) end)
pcall(function() SceneManager:UnloadSceneAsync("CoreScene") end)
pcall(function() SceneManager:UnloadSceneAsync(core) end)
pcall(function() SceneManager:SetActiveScene(core) end)
pcall(function() SceneManager:MoveSceneObjectToScene(mine, core) end)
pcall(function() SceneManager:CreateScene("CoreScene") end)
print(SceneManager:GetActiveScene().name, mine.scene.name)
)luau",
                              4);
  EXPECT_EQ(r.out, "Arena\tArena\n") << r.err;
  size_t refusals = 0;
  for (size_t at = r.err.find("[Corvend] Access denied"); at != std::string::npos;
       at = r.err.find("[Corvend] Access denied", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 7u) << r.err;
}

}  // namespace
}  // namespace corvend::security

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, BridgeSceneQueriesNeverHandOutThePlatformsScenes) {
  const ScriptRun r = RunGame(R"luau(
local names = {}
for _, s in Bridge:GetScenes() do table.insert(names, s.name) end
table.sort(names)
print(table.concat(names, ","))
print(Bridge:GetScene("CoreScene"):IsValid(), Bridge:GetScene("MainMenu"):IsValid(), Bridge:GetScene("Arena"):IsValid())
print(Bridge:GetActiveScene().name)
print(pcall(function() Bridge:LoadScene("MainMenu", false, 1) end))
print(pcall(function() Bridge:UnloadScene("CoreScene") end))
)luau");
  const std::string out = r.out;
  const std::string queries = "Arena\nfalse\tfalse\ttrue\nArena\n";
  EXPECT_EQ(out.substr(0, queries.size()), queries) << out << r.err;
  // The scene loading utilities are the platform's own.
  EXPECT_NE(out.find("false\tError: Method LoadScene on Bridge is not allowed in this context (Game)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("false\tError: Method UnloadScene on Bridge is not allowed in this context (Game)"), std::string::npos)
      << out;
}

}  // namespace
}  // namespace corvend::security
