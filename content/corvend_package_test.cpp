// The package model: remote paths, cache paths, markers, older versions, the id and
// version checks, and the deployment-service records.

#include "content/corvend_package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/run_core.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/resources.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder that stands in for the persistent data directory, so expected
// cache paths can be written relative to `root`. The tests create and scan real folders there.
class PackageModel : public engine::testing::EngineTest {
 protected:
  // Removing before creating clears what a crashed run with the same process id may have left. The
  // invalid-id test depends on this, because it ends its loop by checking that `root` is still
  // empty.
  void SetUp() override {
    EngineTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's folder.
    // Tests inside one process share the name, so they rely on the removal in SetUp and TearDown.
    root = fs::temp_directory_path() / ("corvend-pkg-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    engine::Application::SetPersistentDataPath(root.string());
  }
  // The process role is global, and one test switches it to DedicatedServer. Restoring Client here
  // rather than in that test also covers an early return from a failed ASSERT.
  void TearDown() override {
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    fs::remove_all(root);
    EngineTest::TearDown();
  }
  // Keeps the order of the list, so comparing the result with `==` checks the order of the files
  // as well as their names.
  static std::vector<std::string> Names(const std::vector<RemoteBundleFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.fileName());
    return out;
  }
  fs::path root;
};

// Uses a different number for each version (asset 12, code 40, publish 7), so a path built from
// the wrong one shows up at once. The 7 appears in none of the expected paths.
TEST_F(PackageModel, RemoteFilesAndCachePaths) {
  const CorvendPackage core("@Vorn/Core", "12", "40", "7", CorvendPackageType::Package);
  const std::vector<RemoteBundleFile> client = core.GetPublicRemoteBundleFiles("B", CorvendPlatform::Android);
  // An ASSERT, because the next lines index `client[1]`, which must exist.
  ASSERT_EQ(Names(client), (std::vector<std::string>{"shared/resources", "shared/scenes"}));
  // The URL lowers the id to "@vorn/core" but leaves the platform name and file name in their own
  // case. BundleId still returns the id as it was given.
  EXPECT_EQ(client[1].Url(), "B/package/@vorn/core/assets/12/Android/shared/scenes");
  EXPECT_EQ(client[1].BundleId(), "@Vorn/Core");
  EXPECT_EQ(client[1].BundleVersion(), "12");
  // Code is addressed by the code version, 40, and has no platform segment, unlike the asset URLs.
  EXPECT_EQ(core.GetCodeArchiveUrl("B"), "B/package/@vorn/core/code/40/code.zip");

  // The slash in the id becomes a directory level and the asset version is joined to the last
  // part: "@Vorn/Core" at 12 gives "@Vorn" / "Core_v12". Case is kept here, unlike in the URL.
  const fs::path folder = root / "Packages" / "@Vorn" / "Core_v12";
  EXPECT_EQ(core.GetPersistentDataDirectory(), folder);
  const fs::path bundle = core.GetBundleFilePath(CorvendPlatform::Android, "shared/resources");
  EXPECT_EQ(bundle, folder / "Android" / "shared" / "resources");
  // The marker sits beside its bundle, with the suffix added to the whole file name.
  EXPECT_EQ(CorvendPackage::GetSuccessMarkerPath(bundle).string(),
            (folder / "Android" / "shared" / "resources_downloadSuccess.txt").string());
  EXPECT_EQ(core.GetCodeArchivePath(), folder / "code.zip");
  // The archive name "code.zip" holds no version. The marker's name is what tells which code
  // version the folder has.
  EXPECT_EQ(core.GetCodeMarkerPath(), folder / "code_version_40.txt");

  // Linux fetches the Windows files and caches them under Linux.
  const auto linux = core.GetPublicRemoteBundleFiles("B", CorvendPlatform::Linux);
  EXPECT_EQ(linux[0].Url(), "B/package/@vorn/core/assets/12/Windows/shared/resources");
  EXPECT_EQ(core.GetPersistentDataDirectory(CorvendPlatform::Linux), folder / "Linux");

  // A game server also fetches a library's "server/resources", never a game's.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  // `core` was built before the role changed and still gives the longer list, so the role is read
  // at the time of the call, not in the constructor.
  EXPECT_EQ(Names(core.GetPublicRemoteBundleFiles("B", CorvendPlatform::Android)),
            (std::vector<std::string>{"shared/resources", "shared/scenes", "server/resources"}));
  const CorvendPackage game("g1", "3", "5", "1", CorvendPackageType::Game);
  const auto gameFiles = game.GetPublicRemoteBundleFiles("B", CorvendPlatform::Windows);
  EXPECT_EQ(Names(gameFiles), (std::vector<std::string>{"shared/resources", "shared/scenes"}));
  EXPECT_EQ(gameFiles[0].Url(), "B/game/g1/assets/3/Windows/shared/resources");
  EXPECT_EQ(game.GetPersistentDataDirectory(CorvendPlatform::Linux), root / "Games" / "g1_v3" / "Linux");
  EXPECT_EQ(game.GetGameConfigUrl("B"), "B/game/g1/code/5/gameConfig.json");

  // The whole name has to match, with digits alone between prefix and extension. The rejected
  // names have no digits, a letter among the digits, no prefix, and a trailing character.
  EXPECT_TRUE(CorvendPackage::IsCodeMarkerName("code_version_40.txt"));
  for (const char* name : {"code_version_.txt", "code_version_4a.txt", "code.zip", "code_version_40.txt~"})
    EXPECT_FALSE(CorvendPackage::IsCodeMarkerName(name)) << name;
}

// With version 12 as the current one, just 9 and 11 qualify. Left out are 12 itself, the newer 13,
// the unnumbered "beta", "MyCore_v5" whose name merely ends alike, a plain file and a symbolic
// link.
TEST_F(PackageModel, OlderVersionsAreThisPackagesNumberedFoldersOnly) {
  const fs::path scope = root / "Packages" / "@Vorn";
  for (const char* name : {"Core_v9", "Core_v11", "Core_v12", "Core_v13", "Core_vbeta", "MyCore_v5"})
    fs::create_directories(scope / name);
  std::ofstream(scope / "Core_v2");  // a file, not a folder
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "keep");
  // The link has the name of an older version but leads out of the scope folder. Leaving it out
  // means no returned path reaches into `outside`.
  fs::create_directory_symlink(outside, scope / "Core_v1");

  const CorvendPackage core("@Vorn/Core", "12", "40", "", CorvendPackageType::Package);
  std::vector<fs::path> older = core.GetOlderDataDirectories(CorvendPlatform::Linux);
  // Directory iteration has no fixed order, so the result is sorted before comparing. The order is
  // by text, which puts "Core_v11" before "Core_v9".
  std::sort(older.begin(), older.end());
  EXPECT_EQ(older, (std::vector<fs::path>{scope / "Core_v11", scope / "Core_v9"}));
  // A folder with this package's name but no number is logged as an error and skipped. It does not
  // end the scan, as the two valid folders are still returned.
  EXPECT_TRUE(Logged(engine::LogType::Error, "Core_vbeta"));

  fs::create_directories(root / "Games" / "g1_v1");
  fs::create_directories(root / "Games" / "g1x_v1");
  const CorvendPackage game("g1", "3", "1", "", CorvendPackageType::Game);
  EXPECT_EQ(game.GetOlderDataDirectories(CorvendPlatform::Linux), (std::vector<fs::path>{root / "Games" / "g1_v1"}));
  // "g1x_v1" is another game's folder.
  EXPECT_TRUE(fs::exists(root / "Games" / "g1x_v1"));

  // Nothing listed at all: no folder yet.
  const CorvendPackage fresh("@New/Thing", "2", "1", "", CorvendPackageType::Package);
  // A missing scope folder counts as having no older versions; it is not an error.
  EXPECT_TRUE(fresh.GetOlderDataDirectories(CorvendPlatform::Linux).empty());
}

// Puts each bad id or version through three methods that build paths or URLs, and expects
// std::invalid_argument from all three.
TEST_F(PackageModel, InvalidIdsAndVersionsFailBeforeAnyPathIsBuilt) {
  struct Case {
    std::string id;
    CorvendPackageType type;
    std::string version;
    // A piece of the message to look for, not the full text.
    const char* error;
  };
  // The limits are tested one step outside: 129 bytes against a maximum of 128, and 2147483648
  // against the largest 32-bit integer, 2147483647. The newline case expects the control character
  // to be escaped as \x0a in the message.
  const Case cases[] = {
      {"@a/../b", CorvendPackageType::Package, "1", "Invalid package id \"@a/../b\""},
      {"..", CorvendPackageType::Game, "1", "Invalid package id \"..\""},
      {"a\\b", CorvendPackageType::Game, "1", "backslash"},
      {"", CorvendPackageType::Game, "1", "Invalid package id \"\": it is empty"},
      {std::string(129, 'g'), CorvendPackageType::Game, "1", "longer than 128 bytes"},
      {"g\n1", CorvendPackageType::Game, "1", "Invalid package id \"g\\x0a1\""},
      {"a/b", CorvendPackageType::Game, "1", "a game id has no \"/\""},
      {"Vorn/Core", CorvendPackageType::Package, "1", "\"@scope/name\""},
      {"@Vorn/Core/x", CorvendPackageType::Package, "1", "\"@scope/name\""},
      {"@Vorn/", CorvendPackageType::Package, "1", "empty part"},
      {"g1", CorvendPackageType::Game, "12a", "Invalid asset version of g1 \"12a\""},
      {"g1", CorvendPackageType::Game, "2147483648", "Invalid asset version of g1 \"2147483648\""},
      {"g1", CorvendPackageType::Game, "-1", "Invalid asset version"},
      {"g1", CorvendPackageType::Game, "", "Invalid asset version of g1 \"\": it is empty"},
  };
  for (const Case& c : cases) {
    // Built outside the `try`, so the constructor has to accept bad values. The checks belong to
    // the methods that use them.
    const CorvendPackage p(c.id, c.version, "1", "", c.type);
    try {
      (void)p.GetOlderDataDirectories(CorvendPlatform::Linux);
      ADD_FAILURE() << "accepted " << c.id << " v" << c.version;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)p.GetPersistentDataDirectory(), std::invalid_argument) << c.id;
    EXPECT_THROW((void)p.GetPublicRemoteBundleFiles("B", CorvendPlatform::Linux), std::invalid_argument) << c.id;
  }
  EXPECT_TRUE(fs::is_empty(root));  // nothing was made on disk

  // The largest 32-bit value is still accepted, and an underscore in the id does not disturb the
  // "_v" suffix.
  const CorvendPackage largest("g_1", "2147483647", "0", "", CorvendPackageType::Game);
  EXPECT_EQ(largest.GetPersistentDataDirectory(), root / "Games" / "g_1_v2147483647");
  // The asset version is valid here, so the throw comes from the code version "1.5", which must be
  // a whole number.
  const CorvendPackage badCode("g1", "1", "1.5", "", CorvendPackageType::Game);
  EXPECT_THROW((void)badCode.GetCodeMarkerPath(), std::invalid_argument);
  const CorvendPackage core("@Vorn/Core", "1", "1", "", CorvendPackageType::Package);
  // File names are checked too. An absolute name matters because joining it with std::filesystem's
  // `/` would discard the package folder and leave "/etc/passwd" alone.
  for (const char* name : {"../x", "/etc/passwd", "shared//x", "a\\b", ""})
    EXPECT_THROW((void)core.GetBundleFilePath(CorvendPlatform::Linux, name), std::invalid_argument) << name;
}

TEST_F(PackageModel, PlatformsVersionHashAndReadToEnd) {
  EXPECT_EQ(CorvendPlatformUtil::GetStringName(static_cast<CorvendPlatform>(7)), "Windows");
  EXPECT_EQ(CorvendPlatformUtil::GetStringName(CorvendPlatform::iOS), "iOS");
  for (const auto p : {engine::RuntimePlatform::LinuxPlayer, engine::RuntimePlatform::LinuxServer})
    EXPECT_EQ(CorvendPlatformUtil::FromRuntimePlatform(p), CorvendPlatform::Linux);

  // Resetting before and after keeps the result independent of other tests. With a bundle path
  // that does not exist, the hash is "unknown" and nothing is thrown.
  CorvendVersion::Reset();
  engine::Resources::SetBundlePath((root / "none.bundle").string());
  EXPECT_EQ(CorvendVersion::GetVersionHash(), "unknown");
  engine::Resources::Reset();
  CorvendVersion::Reset();

  // The first and last bytes differ from the filling, so losing either end is noticed.
  std::string text(10000, 'x');
  text[0] = 'a';
  text[9999] = 'z';
  std::istringstream in(text);
  // Starting at 500 shows that ReadToEnd goes back to the beginning; reading from the current
  // position would give 9500 bytes.
  in.seekg(500);
  const std::vector<uint8_t> bytes = StreamHelper::ReadToEnd(in);
  ASSERT_EQ(bytes.size(), 10000u);
  EXPECT_EQ(bytes.front(), 'a');
  EXPECT_EQ(bytes.back(), 'z');
  EXPECT_EQ(in.tellg(), 500);  // left where it was
}

// Works on JSON text alone, so it needs neither the fixture nor a folder.
TEST(PackageRecords, DefaultsTypesAndRoundTrips) {
  const PackageLatestVersionResponse latest = PackageRecords::ParsePackageLatestVersionResponse(
      R"({"version":{"package":{"assetVersionNumber":12,"codeVersionNumber":40,"extra":true}}})");
  EXPECT_EQ(latest.version.package.assetVersionNumber, 12);
  EXPECT_EQ(latest.version.package.codeVersionNumber, 40);
  EXPECT_EQ(latest.version.package.publishNumber, 0);  // missing: default
  // An empty object is valid input: the nested records are still there, with their default values.
  EXPECT_EQ(PackageRecords::ParsePackageLatestVersionResponse("{}").version.package.assetVersionNumber, 0);

  // The two entries have different keys, and neither is dropped for lacking the other's.
  const RequiredPackagesDto required = PackageRecords::ParseRequiredPackages(
      R"({"packages":[{"packageSlug":"@Vorn/Core","assetVersionNumber":3},{"packetVersionId":"p"}]})");
  ASSERT_EQ(required.packages.size(), 2u);
  EXPECT_EQ(required.packages[0].packageSlug, "@Vorn/Core");
  EXPECT_EQ(required.packages[0].assetVersionNumber, 3);
  EXPECT_EQ(required.packages[1].packetVersionId, "p");

  struct Bad {
    const char* json;
    const char* error;
  };
  // Types are not converted: the string "12" and the number 1.5 are both refused as integers.
  // Messages name the record and field, so a bad reply can be traced to its key.
  const Bad bad[] = {
      {R"({"version":{"package":{"assetVersionNumber":"12"}}})", "Package.assetVersionNumber: expected an integer, got string"},
      {R"({"version":{"package":{"assetVersionNumber":2147483648}}})", "does not fit a 32-bit integer"},
      {R"({"version":{"package":{"assetVersionNumber":1.5}}})", "expected an integer, got number"},
      {R"({"version":[]})", "PackageLatestVersionResponse.version: expected an object, got array"},
      {R"([1])", "expected an object, got array"},
      {R"({"packages":{}})", "RequiredPackagesDto.packages: expected an array, got object"},
      {"{", "not valid JSON"},
  };
  for (const Bad& b : bad) {
    try {
      // The text picks the parser: a row containing "packages" goes to ParseRequiredPackages and
      // the rest to the latest-version parser. A new row has to fit this split.
      if (std::string_view(b.json).find("packages") != std::string_view::npos)
        (void)PackageRecords::ParseRequiredPackages(b.json);
      else
        (void)PackageRecords::ParsePackageLatestVersionResponse(b.json);
      ADD_FAILURE() << "accepted " << b.json;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.error), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(PackageRecords::ParsePackageDocument(R"({"game":"yes"})"), std::invalid_argument);

  // Writes a config to JSON and reads it back, including a nested document, so writer and reader
  // must agree on the key names.
  StartupConfig config;
  config.GameBundleId = "g1";
  config.GameAssetVersion = "3";
  config.CdnUrl = "https://cdn";
  CorvendPackageDocument doc;
  doc.id = "g1";
  doc.game = true;
  doc.forceLatestVersion = true;
  config.packages = {doc};
  const StartupConfig back = PackageRecords::ParseStartupConfig(PackageRecords::ToJson(config));
  EXPECT_EQ(back.GameBundleId, "g1");
  EXPECT_EQ(back.CdnUrl, "https://cdn");
  ASSERT_EQ(back.packages.size(), 1u);
  EXPECT_TRUE(back.packages[0].game);
  EXPECT_TRUE(back.packages[0].forceLatestVersion);
  // The `game` flag decides the package type when the document is turned into a package.
  EXPECT_EQ(back.packages[0].ToPackage().packageType, CorvendPackageType::Game);

  // Different numbers in each field would reveal two being swapped on the way through JSON.
  PublishPackageResponse publish{"id", 4, 5, 6};
  const PublishPackageResponse p = PackageRecords::ParsePublishPackageResponse(PackageRecords::ToJson(publish));
  EXPECT_EQ(p.packageVersionId, 4);
  EXPECT_EQ(p.codeVersionNumber, 6);
  PackageSlugResponse slug;
  slug.pkg.slugProperCase = "@Vorn/Core";
  EXPECT_EQ(PackageRecords::ParsePackageSlugResponse(PackageRecords::ToJson(slug)).pkg.slugProperCase, "@Vorn/Core");
}

}  // namespace
}  // namespace corvend::content
