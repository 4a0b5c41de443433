// The platform's objects handed to the script API's own components by a Game script:
// pools, UI event registration and named references refuse them.

#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(SandboxEscape, PoolsAndUIEventsRefusePlatformObjects) {
  const ScriptRun r = RunGame(R"luau(
local pm = SceneObject:Create("Pools"):AddComponent("PoolManager")
local events = SceneObject:Create("Events"):AddComponent("CanvasUIEvents")
local auth = SceneObject:Find("AuthSession")
print("spawn", pcall(function() return pm:SpawnObject(auth) end))
pcall(function() pm:PreLoadPool(auth, 3) end)
pcall(function() pm:ReleaseObject(auth) end)
pcall(function() events:RegisterEvents(auth) end)
)luau",
                              6);
  EXPECT_EQ(r.out.rfind("spawn\t", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("AuthSession"), std::string::npos) << "a copy was handed out: " << r.out;
  EXPECT_GE(Count(r.err, "[Corvend] Access denied"), 4u) << r.err;
  // No copy of the platform's object appeared anywhere.
  for (int i = 0; i < engine::SceneManager::sceneCount(); ++i)
    for (engine::SceneObject* o : engine::SceneManager::GetSceneAt(i).GetRootSceneObjects())
      EXPECT_EQ(o->name().find("AuthSession"), std::string::npos) << o->name();
}

}  // namespace
}  // namespace corvend::security
