/*
 * Compiles a small folder of scripts through the Luau plugin and checks which table keys come out,
 * then checks the key functions on their own. The first test needs its order: the library path is
 * set before the engine starts, and the SystemRoot is asked for only after that. The second test
 * calls static functions and needs no such setup.
 */
#include "content/system_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/luau_plugin.h"
#include "platform/engine/engine.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;

TEST(SystemRootTest, CompilesALocalFolderUnderTheLookupKeys) {
  core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
  engine::Engine::Initialize();
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("corvend-local-" + std::to_string(::getpid()));
  fs::create_directories(dir / "Lib");
  // The temporary stream closes at the end of the statement, so each file is fully written before
  // the compile reads it.
  const auto write = [&](const fs::path& p, const char* text) { std::ofstream(dir / p) << text; };
  write("Main.luau", "return 1");
  write("Lib/Util.lua", "return 2");
  // Invalid on purpose: one script has to fail while the others compile.
  write("Lib/Broken.luau", "local = ");
  write("notes.txt", "not a script");

  SystemRoot* root = SystemRoot::Instance();
  ASSERT_NE(root, nullptr);
  const auto failed = root->CompileLocalPackage("local", dir.string());
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]->m_path, "assets/lib/broken.lua");
  const ScriptTable* table = root->luauFiles.Find("local");
  ASSERT_NE(table, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, script] : *table) keys.push_back(key);
  // The broken script keeps its entry, notes.txt gets none, and both ".luau" and ".lua" end as
  // ".lua". The comparison depends on order.
  EXPECT_EQ(keys, (std::vector<std::string>{"assets/lib/broken.lua", "assets/lib/util.lua", "assets/main.lua"}));
  EXPECT_TRUE(table->Find("assets/main.lua")->get()->m_compiled);

  // A missing folder throws; it is not treated as an empty package.
  EXPECT_THROW(root->CompileLocalPackage("local", (dir / "missing").string()), std::runtime_error);
  fs::remove_all(dir);
  engine::Engine::Shutdown();
}

TEST(SystemRootTest, LuauFileKeys) {
  EXPECT_EQ(SystemRoot::LuauFileKey("Sub/Mod.luau"), "assets/sub/mod.lua");
  EXPECT_EQ(SystemRoot::LuauFileKey("a\\B.lua"), "assets/a/b.lua");
  // Unlike file keys, the bundle key keeps its case; the two parts are joined with "_".
  EXPECT_EQ(SystemRoot::GetLoadedAssetBundleKey("@Vorn/Core", "shared/resources"), "@Vorn/Core_shared/resources");
}

}  // namespace
}  // namespace corvend::content
