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
