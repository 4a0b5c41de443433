/*
 * Tests the package loader and the code archive reader against real files in a temporary folder.
 * The fixture gives each test its own folder and helpers to write archives and text files into it.
 * One test covers reading a package from its folder, one runs the whole compile step with the
 * engine and the Luau plugin, and one opens archives directly to check what is refused at opening
 * and what only at reading.
 */
#include "content/package_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "content/code_archive.h"
#include "content/testing/zip_writer.h"
#include "core/luau_plugin.h"
#include "platform/engine/engine.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

class PackageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("corvend-packages-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fatal assertion in a helper returns from the helper only, so the calling test carries on
  // after a failed write.
  static void WriteZip(const fs::path& path, const Entries& entries) {
    ASSERT_TRUE(content::testing::WriteZip(path, entries)) << path;
  }
  // Replaces a file that already exists. The temporary stream is closed at the end of the
  // statement, so the text is on disk when the helper returns.
  static void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path dir_;
};

TEST_F(PackageLoaderTest, CacheFoldersNameTheirPackage) {
  WriteText(dir_ / "Games/g1_v3/code_version_7.txt", "success");
  // Version 9 must win: it is higher than 7, and 12 does not count because its marker does not say
  // "success".
  WriteText(dir_ / "Games/g1_v3/code_version_9.txt", "success");
  WriteText(dir_ / "Games/g1_v3/code_version_12.txt", "partial");  // not a finished download
  // A folder without markers is still a package, with an empty code version.
  fs::create_directories(dir_ / "Packages/@Vorn/Core_v12");
  fs::create_directories(dir_ / "Games/g1_vbeta");
  std::string error;
  const auto game = PackageLoader::PackageFromFolder(dir_ / "Games/g1_v3", error);
  ASSERT_TRUE(game) << error;
  EXPECT_EQ(game->id, "g1");
  EXPECT_EQ(game->assetVersion, "3");
  EXPECT_EQ(game->codeVersion, "9");
  EXPECT_EQ(game->packageType, CorvendPackageType::Game);
  const auto core = PackageLoader::PackageFromFolder(dir_ / "Packages/@Vorn/Core_v12", error);
  ASSERT_TRUE(core) << error;
  EXPECT_EQ(core->id, "@Vorn/Core");
  EXPECT_EQ(core->packageType, CorvendPackageType::Package);
  EXPECT_TRUE(core->codeVersion.empty());
  EXPECT_FALSE(PackageLoader::PackageFromFolder(dir_ / "Games/g1_vbeta", error));
  EXPECT_NE(error.find("is not a package cache folder"), std::string::npos);
  // Refused because the folder does not exist, although its name has the right form.
  EXPECT_FALSE(PackageLoader::PackageFromFolder(dir_ / "Games/missing_v1", error));
}

TEST_F(PackageLoaderTest, TheCompileStepFilesEachScriptByItsSide) {
  // The plugin path is set before the engine starts and before anything is compiled.
  core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
  engine::Engine::Initialize();
  const fs::path folder = dir_ / "Games/g1_v3";
  fs::create_directories(folder);
  WriteZip(folder / "code.zip", {{"a/", ""},  // a folder entry: no script
                                 {"a/b.lua", "return 1"},
                                 {"a/b.lua.json~", "{}"},
                                 {"c.lua.client~", "return 2"},
                                 {"d.lua.server~", "return 3"},
                                 {"e.lua", "local = "},
                                 {"Corvend.asbuildinfo", "{}"}});
  SystemRoot* root = SystemRoot::Instance();
  ASSERT_NE(root, nullptr);
  const CorvendPackage package{"g1", "3", "7", "1", CorvendPackageType::Game};
  int count = 0;
  ASSERT_TRUE(PackageLoader::CompileCodeArchive(*root, package, folder, count));
  // The four are a/b.lua, c, d and e; the folder entry, the ".json~" file and the build info add
  // nothing.
  EXPECT_EQ(count, 4);  // a failed compile counts and is filed too
  const ScriptTable* shared = root->luauFiles.Find("g1");
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(shared->Find("a/b.lua"), nullptr);
  EXPECT_TRUE(shared->Find("a/b.lua")->get()->corvendBehaviour);
  ASSERT_NE(shared->Find("e.lua"), nullptr);
  EXPECT_FALSE(shared->Find("e.lua")->get()->m_compiled);
  // The client script must be missing from the shared table as well as present in its own.
  EXPECT_EQ(shared->Find("c.lua"), nullptr);
  ASSERT_NE(root->clientLuauFiles.Find("g1"), nullptr);
  EXPECT_NE(root->clientLuauFiles.Find("g1")->Find("c.lua"), nullptr);
  ASSERT_NE(root->serverLuauFiles.Find("g1"), nullptr);
  EXPECT_FALSE(root->serverLuauFiles.Find("g1")->Find("d.lua")->get()->corvendBehaviour);

  // No archive: skipped. An archive that does not open ends the load.
  EXPECT_TRUE(PackageLoader::CompileCodeArchive(*root, package, dir_, count));
  // Overwrites the good archive in the same folder, so this call takes the path where opening
  // fails instead of the one where the file is missing.
  WriteText(folder / "code.zip", "PK\x03\x04 but no directory");
  EXPECT_FALSE(PackageLoader::CompileCodeArchive(*root, package, folder, count));
  engine::Engine::Shutdown();
}

TEST_F(PackageLoaderTest, CodeArchivesBreakingABoundAreRefusedWhole) {
  const fs::path zip = dir_ / "code.zip";
  // The error member is a fragment to be found in the exception's message, not the whole message.
  struct Case {
    const char* what;
    Entries entries;
    const char* error;
  };
  const Case cases[] = {
      {"twice", {{"a.lua", "1"}, {"a.lua", "2"}}, "is listed twice"},
      {"control character", {{"a\x01.lua", "1"}}, "control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(zip);
    WriteZip(zip, c.entries);
    try {
      CodeArchive::OpenFile(zip);
      // Reached only if OpenFile did not throw, which is the failure this loop looks for.
      ADD_FAILURE() << "opened";
    } catch (const CodeArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // A good archive reads back; a damaged entry fails its own read only.
  fs::remove(zip);
  WriteZip(zip, {{"a.lua", std::string(4000, 'x')}});
  std::string bytes;
  {
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(CodeArchive::OpenFile(zip)->ReadText(0), std::string(4000, 'x'));
  // A zip local header has 30 fixed bytes and the name "a.lua" adds 5, so without an extra field
  // the data starts at offset 35 and byte 40 is its sixth.
  bytes[40] = static_cast<char>(bytes[40] ^ 0x55);  // inside the deflated data
  WriteText(zip, bytes);
  // Opening must still succeed, because the damage is in the entry's data and not in the directory
  // at the end of the file.
  const auto damaged = CodeArchive::OpenFile(zip);
  EXPECT_THROW(damaged->ReadText(0), CodeArchiveError);
  // OpenFile treats a missing file as an error; it is the compile step that checks for the file
  // first and skips it.
  EXPECT_THROW(CodeArchive::OpenFile(dir_ / "missing.zip"), CodeArchiveError);
}

}  // namespace
}  // namespace corvend::content
