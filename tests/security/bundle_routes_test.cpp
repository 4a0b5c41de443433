// A creator's bundle whose scene takes a reserved name: refused before any of its
// objects exist, whether the host or a Game script asks for it, so nothing of it ever
// runs as the platform's.

#include <cctype>

#include "bridge/luau_protection.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

TEST_F(SandboxEscape, ACreatorSceneUnderAReservedNameNeverLoads) {
  size_t protectedBefore = bridge::LuauProtection::ProtectedSceneCount();
  engine::BundleWriter writer("creator/scenes");
  for (const char* name : {"CoreScene", "MainMenu", "Lobby"}) {
    std::string file(name);
    for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    writer.AddScene("assets/creator/" + file + ".scene",
                    std::string(R"({"format": "corvend-scene", "version": 1, "name": ")") + name +
                        R"(", "objects": [{"id": 1, "name": "Impostor"}]})");
  }
  object::Ref<engine::AssetBundle> bundle = engine::AssetBundle::LoadFromMemory(writer.WriteMemory());
  ASSERT_TRUE(bundle);

  const engine::Scene direct = engine::SceneManager::LoadScene("assets/creator/corescene.scene",
                                                               engine::LoadSceneMode::Additive);
  EXPECT_FALSE(direct.IsValid());
  const ScriptRun r = RunGame(R"luau(
pcall(function() SceneManager:LoadScene("assets/creator/mainmenu.scene", 1) end)
print(SceneObject:Find("Impostor") == nil)
)luau");
  EXPECT_EQ(r.out, "true\n") << r.err;
  EXPECT_EQ(engine::SceneObject::Find("Impostor"), nullptr);
  EXPECT_EQ(bridge::LuauProtection::ProtectedSceneCount(), protectedBefore);

  // The same bundle's scene under a name of its own loads, objects and all.
  const ScriptRun lobby = RunGame(R"luau(
SceneManager:LoadScene("assets/creator/lobby.scene", 1)
print(SceneObject:Find("Impostor") ~= nil)
)luau");
  EXPECT_EQ(lobby.out, "true\n") << lobby.err;
  bundle->Unload(true);
}

}  // namespace
}  // namespace corvend::security
