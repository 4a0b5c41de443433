// The scene manager from a Game script: the platform's scenes cannot be loaded, unloaded,
// activated, created under their names or moved into, and a scene the platform makes
// under a reserved name is as shut as one it loads.

#include <utility>

#include "platform/engine/scene/scene_manager.h"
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
print(pcall(function() Bridge:LoadSceneForConnection(nil, "Arena", true) end))
print(pcall(function() Bridge:UnloadSceneForConnection(nil, "CoreScene") end))
)luau");
  const std::string out = r.out;
  const std::string queries = "Arena\nfalse\tfalse\ttrue\nArena\n";
  EXPECT_EQ(out.substr(0, queries.size()), queries) << out << r.err;
  // The scene loading utilities are the platform's own.
  EXPECT_NE(out.find("false\tError: Method LoadScene on Bridge is not allowed in this context (Game)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("false\tError: Method UnloadScene on Bridge is not allowed in this context (Game)"), std::string::npos)
      << out;
  // So are the scene messages a server sends one connection.
  for (const char* method : {"LoadSceneForConnection", "UnloadSceneForConnection"})
    EXPECT_NE(out.find(std::string("false\tError: Method ") + method +
                       " on Bridge is not allowed in this context (Game)"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace corvend::security

namespace corvend::security {
namespace {

// Scenes the platform makes at run time: one by the host, one by a platform script. Those
// under a reserved name are shut to Game scripts from the moment they exist (no load
// event comes for a made scene); one under a game's name stays open, the control.
TEST_F(SandboxEscape, ScenesThePlatformMakesUnderReservedNamesAreShut) {
  using engine::SceneObject;
  const engine::Scene arena = engine::SceneManager::GetActiveScene();
  auto makeWithObject = [&](const std::string& scene, const std::string& object) {
    engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene(scene));
    SceneObject::Create(object);
    engine::SceneManager::SetActiveScene(arena);
  };
  makeWithObject("Login", "LoginForm");
  makeWithObject("Lobby", "LobbyBoard");
  const ScriptRun made = Run(R"luau(
local scene = SceneManager:CreateScene("Disconnected")
SceneManager:MoveSceneObjectToScene(SceneObject:Create("Notice"), scene)
)luau",
                             core::LuauContext::Protected);
  ASSERT_FALSE(made.failed) << made.err;

  const ScriptRun r = RunGame(WithTry(R"luau(
local names = {}
for _, s in Bridge:GetScenes() do table.insert(names, s.name) end
table.sort(names)
print(table.concat(names, ","))
for _, name in {"LoginForm", "Notice", "LobbyBoard"} do
  local o = SceneObject:Find(name)
  try(name .. " rename", function() o.name = "Taken" return o.name end)
  try(name .. " hide", function() o:SetActive(false) return o.activeSelf end)
  try(name .. " destroy", function() SceneObject:Destroy(o) return true end)
end
)luau"),
                              3);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Arena,Lobby") << r.out;
  for (const char* name : {"LoginForm", "Notice"})
    for (const char* route : {" rename\trefused", " hide\trefused", " destroy\trefused"})
      EXPECT_NE(r.out.find(std::string(name) + route), std::string::npos) << name << route << "\n" << r.out;
  for (const char* route : {"LobbyBoard rename\tok\tTaken", "LobbyBoard hide\tok\tfalse", "LobbyBoard destroy\tok"})
    EXPECT_NE(r.out.find(route), std::string::npos) << route << "\n" << r.out;

  for (const auto& [scene, object] : {std::pair{"Login", "LoginForm"}, std::pair{"Disconnected", "Notice"}}) {
    const std::vector<SceneObject*> roots = engine::SceneManager::GetSceneByName(scene).GetRootSceneObjects();
    ASSERT_EQ(roots.size(), 1u) << scene;
    EXPECT_EQ(roots[0]->name(), object);
    EXPECT_TRUE(roots[0]->activeSelf()) << object;
  }
}

}  // namespace
}  // namespace corvend::security
