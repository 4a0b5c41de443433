/*
 * Drives the bundle command through the program's Run entry point and checks exit codes, printed
 * text and the archive that results. RunBundle puts "bundle" before the arguments and captures
 * both output streams for one call. One test packs a small folder and lists the result, another
 * walks a table of failing command lines. Where CORVEND_EXE is defined, two more open bundles that
 * the build is expected to supply and check their contents.
 */
#include "apps/corvend/bundle_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "apps/corvend/commands.h"
#include "platform/engine/engine.h"
#include "platform/engine/media/material.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_archive.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

struct Output {
    int code;
    std::string out, err;
};

// The views point into args, which this function owns by value, so the strings outlive the call to
// Run. Braced initialisers are evaluated in order: stdout is collected before stderr.
Output RunBundle(std::vector<std::string> args) {
    std::vector<std::string_view> views{"bundle"};
    for (const std::string& a : args) views.push_back(a);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = Run(views);
    return {code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

TEST(BundleCommand, PacksAFolderAndListsTheBundle) {
    const fs::path dir = fs::path(testing::TempDir()) / "bundle_command_src";
    const fs::path file = fs::path(testing::TempDir()) / "bundle_command.bundle";
    fs::remove_all(dir);
    fs::create_directories(dir / "Scenes");
    // Upper-case letters in the names on disk show that the stored paths are lower-cased:
    // ReadMe.TXT has to come back as assets/readme.txt.
    std::ofstream(dir / "ReadMe.TXT") << "hi";
    std::ofstream(dir / "Scenes" / "Main.scene") << R"({"format": "corvend-scene", "version": 1})";

    const Output pack = RunBundle({"pack", dir.string(), "-o", file.string(), "--name", "shared/resources"});
    ASSERT_EQ(pack.code, 0) << pack.err;
    auto archive = engine::BundleArchive::OpenFile(file);
    EXPECT_EQ(archive->Manifest().name, "shared/resources");
    // One asset, though two files were packed: the scene file is kept in the manifest's scene
    // list.
    ASSERT_EQ(archive->Manifest().assets.size(), 1u);
    EXPECT_EQ(archive->Manifest().assets[0].path, "assets/readme.txt");
    EXPECT_EQ(archive->Manifest().assets[0].type, "TextAsset");

    const Output list = RunBundle({"list", file.string()});
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("bundle: shared/resources"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("assets/readme.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("assets/scenes/main.scene"), std::string::npos) << list.out;
    fs::remove_all(dir);
}

TEST(BundleCommand, ErrorsAndUsage) {
    const fs::path junk = fs::path(testing::TempDir()) / "bundle_command_junk.bundle";
    // The file must exist and hold something other than a ZIP, so that listing it gets past
    // opening and fails on the format.
    std::ofstream(junk) << "not a zip";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{}, kExitUsage, "missing sub-command"},
        {{"frobnicate"}, kExitUsage, "unknown sub-command"},
        {{"pack", "somewhere"}, kExitUsage, "needs -o FILE"},
        {{"list"}, kExitUsage, "exactly one FILE"},
        {{"list", junk.string()}, 1, "is not a ZIP archive"},
        {{"pack", "/nonexistent/dir", "-o", junk.string()}, 1, "is not a folder"},
    };
    for (const Case& c : cases) {
        const Output o = RunBundle(c.args);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

#ifdef CORVEND_EXE
TEST(BundleCommand, TheExecutableShipsItsResourcesBundle) {
    const fs::path bundle = fs::path(CORVEND_EXE).parent_path() / "resources.bundle";
    auto archive = engine::BundleArchive::OpenFile(bundle);
    EXPECT_EQ(archive->Manifest().name, "resources");
    const std::string hash = archive->ReadText("assets/githash.txt");
    // Either the literal unknown or a full Git hash of 40 lower-case hexadecimal digits.
    EXPECT_TRUE(hash == "unknown" || (hash.size() == 40 && hash.find_first_not_of("0123456789abcdef") == std::string::npos))
        << hash;
}

TEST(BundleCommand, TheExecutableShipsTheCoreMaterials) {
    engine::Engine::Initialize();
    object::Ref<engine::AssetBundle> bundle = engine::AssetBundle::LoadFromFile(CORVEND_CORE_MATERIALS);
    ASSERT_TRUE(bundle);
    const std::vector<std::string> names = bundle->GetAllAssetNames();
    // Comparing whole vectors checks the order of the names as well as the set.
    EXPECT_EQ(names, (std::vector<std::string>{"assets/character.mat", "assets/default.mat", "assets/water.mat"}));
    object::Ref<engine::Material> water = bundle->LoadAsset<engine::Material>("assets/water.mat");
    ASSERT_TRUE(water);
    EXPECT_EQ(water->renderQueue(), 3000);
    EXPECT_FLOAT_EQ(water->color().a, 0.6f);
    EXPECT_EQ(water->shader()->name(), engine::Shader::kStandardLit);
    bundle->Unload(true);
    engine::Engine::Shutdown();
}
#endif

}  // namespace
}  // namespace corvend::cli
