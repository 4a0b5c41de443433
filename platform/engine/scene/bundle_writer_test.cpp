/*
 * Packs small folders written to a temporary directory and checks the bundle that comes out. The
 * first test goes the whole way, from files through PackDirectory and WriteMemory into
 * BundleArchive, and compares names, types and contents. The second feeds in faulty folders and
 * looks for the expected fragment in the error message. Both rely on the fixture for an empty
 * folder.
 */
#include "platform/engine/scene/bundle_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/engine/scene/bundle_archive.h"

namespace corvend::engine {
namespace {

namespace fs = std::filesystem;

class PackDirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep apart tests that run at the same time. A leftover
        // folder from an earlier run with the same name is removed first.
        dir_ = fs::path(testing::TempDir()) / ("pack_" + std::to_string(::getpid()) + "_" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string& relative, const std::string& text) {
        // Creates missing parent folders, since opening an output stream does not.
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative, std::ios::binary) << text;
    }
    fs::path dir_;
};

// The inputs cover each source of a type: an exact path and a wildcard in the side file, the type
// key inside an asset file, the callback and the built-in table. The two entries beginning with a
// dot must leave no trace.
TEST_F(PackDirectoryTest, StoresLowerCasedPathsWithTypesFromSideFileExtensionsAndContent) {
    Write("bundle.json", R"({"name": "shared/resources", "dependencies": ["core"],
                            "types": {"Data/Special.bin": "NetworkTemplateCollection", "*.cfg": "TextAsset"}})");
    Write("GameConfig.asset", R"({"$type": "GameConfig", "gameId": "g1"})");
    Write("Scenes/Main.scene", R"({"objects": []})");
    Write("UI/Button.prefab", "{}");
    // The upper-case extension checks that both the stored path and the type lookup fold case.
    Write("UI/Logo.PNG", "png");
    Write("Data/Special.bin", "x");
    Write("Data/a.cfg", "y");
    Write("Data/notes.weird", "z");
    Write(".hidden/skip.txt", "no");
    Write("Data/.DS_Store", "no");

    PackOptions options;
    options.typeForExtension = [](std::string_view ext) { return ext == ".weird" ? "WeirdAsset" : ""; };
    const BundleWriter writer = PackDirectory(dir_, options);
    auto archive = BundleArchive::OpenMemory(writer.WriteMemory());
    const BundleManifest& m = archive->Manifest();
    EXPECT_EQ(m.name, "shared/resources");
    EXPECT_EQ(m.dependencies, std::vector<std::string>{"core"});
    std::vector<std::pair<std::string, std::string>> assets;
    for (const BundleAssetEntry& a : m.assets) assets.emplace_back(a.path, a.type);
    // Listed in asset path order, not in the order written above, because PackDirectory sorts. The
    // scene is absent here and checked separately.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"assets/data/a.cfg", "TextAsset"},
        {"assets/data/notes.weird", "WeirdAsset"},
        {"assets/data/special.bin", "NetworkTemplateCollection"},
        {"assets/gameconfig.asset", "GameConfig"},
        {"assets/ui/button.prefab", "SceneObject"},
        {"assets/ui/logo.png", "Texture2D"},
    };
    EXPECT_EQ(assets, expected);
    EXPECT_EQ(m.scenes, std::vector<std::string>{"assets/scenes/main.scene"});
    EXPECT_EQ(archive->ReadText("assets/ui/logo.png"), "png");
    EXPECT_EQ(archive->FindEntry("assets/bundle.json"), nullptr) << "the side file is not packed";
}

TEST_F(PackDirectoryTest, ErrorsNameTheFileAtFault) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::string error;
    };
    // The first case needs a file system that keeps "A.txt" and "a.txt" apart. The second is valid
    // JSON of the wrong kind, the third is broken JSON.
    const Case cases[] = {
        {{{"A.txt", "1"}, {"a.txt", "2"}}, "both become 'assets/a.txt'"},
        {{{"x.asset", "[1]"}}, "'x.asset' is not a JSON object with a \"$type\""},
        {{{"bundle.json", "{"}}, "bundle.json' is not a JSON object"},
        {{{"bundle.json", R"({"types": {"*.txt": 3}})"}, {"a.txt", ""}}, "the type of 'a.txt' is not a string"},
    };
    for (const Case& c : cases) {
        // Removes the files of the previous case, which would otherwise be packed along with this
        // one.
        fs::remove_all(dir_);
        for (const auto& [name, text] : c.files) Write(name, text);
        try {
            PackDirectory(dir_);
            ADD_FAILURE() << "no error, expected " << c.error;
        } catch (const BundleError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(PackDirectory(dir_ / "missing"), BundleError);
}

}  // namespace
}  // namespace corvend::engine
