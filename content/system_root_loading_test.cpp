// The package loader over real cache folders: bundle files written with the bundle writer,
// code archives with minizip, scripts compiled by the real plugin, frames driven by a
// manual clock while the engine loads bundles on its workers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "content/code_archive.h"
#include "content/netfw_template_registry.h"
#include "content/system_root.h"
#include "content/testing/zip_writer.h"
#include "core/luau_plugin.h"
#include "core/run_core.h"
#include "core/testing/log_capture.h"
#include "core/thread_data_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/transport.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Runs whole package loads in a temporary data folder and checks the tables they leave and the
// lines they log. The fixture gives each test its own folder, log capture and SystemRoot. A test
// writes cache files with the Write helpers, then calls Load, which starts the routine and steps
// frames through RunUntil until the result is finished. The order of unloading, compiling and
// loading is visible only in the log, so tests compare line positions from LineIndex and clear the
// captured lines before a second load.
class PackageLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder unique, so test processes running side by
    // side do not share files. Anything left there under the same name is removed first.
    dir_ = fs::temp_directory_path() /
           ("corvend-load-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
    engine::Engine::Initialize();
    engine::Application::SetPersistentDataPath(dir_.string());
    engine::Application::SetStreamingAssetsPath((dir_ / "StreamingAssets").string());
    log_ = std::make_shared<core::testing::LogCapture>();
    // Installed before the SystemRoot is fetched, so the lines it logs from then on are captured.
    engine::Debug::logger().SetLogHandler(log_);
    root_ = SystemRoot::Instance();
    ASSERT_NE(root_, nullptr);
  }
  // Takes down in reverse: bundles are unloaded while the engine still runs, and the folder they
  // were read from is deleted last.
  void TearDown() override {
    engine::Debug::logger().SetLogHandler(nullptr);
    engine::AssetBundle::UnloadAllAssetBundles(true);
    engine::Engine::Shutdown();
    fs::remove_all(dir_);
  }

  static void WriteZip(const fs::path& path, const Entries& entries) {
    fs::create_directories(path.parent_path());
    // A fatal assertion returns only from this helper. The test itself goes on, with the failure
    // recorded.
    ASSERT_TRUE(content::testing::WriteZip(path, entries)) << path;
  }
  static void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // loader opens it. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
  }
  // A cached bundle with its success marker; the bundle's name is unique per file.
  static void WriteBundle(const CorvendPackage& package, const std::string& file, const std::string& asset) {
    // The loader asks for the local platform's path, so these files are found only when the tests
    // run on Linux.
    const fs::path path = package.GetBundleFilePath(CorvendPlatform::Linux, file);
    fs::create_directories(path.parent_path());
    engine::BundleWriter writer(package.id + "/" + file);
    writer.AddAsset(asset, "TextAsset", std::string_view("x"));
    writer.WriteFile(path);
    // An empty marker is enough, because the loader only asks whether it exists.
    WriteText(CorvendPackage::GetSuccessMarkerPath(path), "");
  }
  static void WriteCode(const CorvendPackage& package, const Entries& entries) {
    WriteZip(package.GetCodeArchivePath(), entries);
    WriteText(package.GetCodeMarkerPath(), "success");
  }

  // Runs frames (workers load meanwhile) until `done`, for at most 20 s.
  static void RunUntil(const std::function<bool()>& done) {
    engine::ManualClock clock;
    // The limit is real time, not the manual clock's: workers read files at their own pace,
    // however many frames have been stepped. The short sleep in the loop gives them time to do so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      clock.StepFrame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The condition is evaluated once more here, so it must not have side effects.
    ASSERT_TRUE(done()) << "timed out";
  }
  // Waits for finished rather than succeeded, so a failed load returns too and the test can look
  // at its error. Bundles are switched on for every load made through it.
  std::shared_ptr<PackageLoadResult> Load(std::vector<CorvendPackage> packages, bool compile = false,
                                          bool forceUnloadAll = false) {
    auto result = std::make_shared<PackageLoadResult>();
    root_->StartRoutine(root_->LoadPackages(std::move(packages), true, forceUnloadAll, compile, nullptr, result));
    RunUntil([&] { return result->finished; });
    return result;
  }
  // Gives the first matching line, or SIZE_MAX when there is none. An absent line therefore fails
  // a check that it comes before another.
  size_t LineIndex(std::string_view part) const {
    for (size_t i = 0; i < log_->lines.size(); ++i)
      if (log_->lines[i].text.find(part) != std::string::npos) return i;
    return SIZE_MAX;
  }
  // 0 means not loaded. It cannot be mistaken for an id the loader gave, since those start at 1.
  uint16_t IdOf(const std::string& key) const {
    const LoadedAssetBundle* loaded = root_->loadedAssetBundles.Find(key);
    return loaded ? loaded->netCollectionId : 0;
  }

  fs::path dir_;
  SystemRoot* root_ = nullptr;
  std::shared_ptr<core::testing::LogCapture> log_;
  // After the id come the asset version and then the code version, so game_ has assets 3 and code
  // 1. The capitals in "@Lib/P1" matter: table keys keep them, while the unload message prints the
  // id in lower case.
  const CorvendPackage p1_{"@Lib/P1", "2", "1", "1", CorvendPackageType::Package};
  const CorvendPackage game_{"G", "3", "1", "1", CorvendPackageType::Game};
};

TEST_F(PackageLoadTest, CollectionIdsRunOverTheThreeBundleSlotsAndLibrariesLoadFirst) {
  for (const CorvendPackage* p : {&p1_, &game_}) {
    // Each package gets its own asset folder, so no two bundles hold the same asset path.
    const std::string folder = p == &p1_ ? "assets/p1/" : "assets/g/";
    WriteBundle(*p, "shared/resources", folder + "a.txt");
    WriteBundle(*p, "shared/scenes", folder + "b.txt");
    WriteBundle(*p, "server/resources", folder + "c.txt");  // a client never loads it
  }
  const auto result = Load({game_, p1_});  // the game first in the list, still loaded last
  EXPECT_TRUE(result->succeeded);
  EXPECT_FALSE(root_->loadInProgress);
  // Two packages with two shared bundles each make four entries. The server bundles are on disk
  // but are not among them.
  EXPECT_EQ(root_->loadedAssetBundles.size(), 4u);
  // n = 2: resources 1..2 in list order, server slots 3..4 skipped, scenes 5..6.
  EXPECT_EQ(IdOf("G_shared/resources"), 1);
  EXPECT_EQ(IdOf("@Lib/P1_shared/resources"), 2);
  EXPECT_EQ(IdOf("G_shared/scenes"), 5);
  EXPECT_EQ(IdOf("@Lib/P1_shared/scenes"), 6);
  EXPECT_EQ(root_->loadedAssetBundles.Find("G_server/resources"), nullptr);
  // List 0 (the library) loads before "Loading game...", list 1 after it.
  const size_t game = LineIndex("Loading game...");
  EXPECT_LT(LineIndex("Loaded AssetBundle @Lib/P1/shared/resources"), game);
  EXPECT_LT(LineIndex("Loaded AssetBundle @Lib/P1/shared/scenes"), game);
  EXPECT_GT(LineIndex("Loaded AssetBundle G/shared/resources"), game);
  EXPECT_GT(LineIndex("Loaded AssetBundle G/shared/scenes"), game);
  EXPECT_NE(LineIndex("  0. G (Assets v3) (Code v1)"), SIZE_MAX);
  EXPECT_NE(LineIndex("[Corvend]: Finished loading asset bundles in "), SIZE_MAX);

  // The same list again: nothing unloads or loads again.
  engine::AssetBundle* before = root_->loadedAssetBundles.Find("G_shared/resources")->assetBundle.get();
  // Without clearing, the searches below would find the lines of the first load.
  log_->lines.clear();
  EXPECT_TRUE(Load({game_, p1_})->succeeded);
  EXPECT_EQ(LineIndex("Unloading bundle"), SIZE_MAX);
  EXPECT_EQ(LineIndex("Loaded AssetBundle"), SIZE_MAX);
  // The same pointer shows that the bundle object itself was kept, not unloaded and loaded again
  // under the same key.
  EXPECT_EQ(root_->loadedAssetBundles.Find("G_shared/resources")->assetBundle.get(), before);

  // The library dropped: its bundles unload, with its scripts.
  log_->lines.clear();
  EXPECT_TRUE(Load({game_})->succeeded);
  EXPECT_NE(LineIndex("[SystemRoot]: Unloading bundle @lib/p1/shared/resources"), SIZE_MAX);
  // The library is not in the new list at all, so its scripts are not kept.
  EXPECT_EQ(LineIndex("Keeping code.zip"), SIZE_MAX);
  EXPECT_EQ(root_->loadedAssetBundles.size(), 2u);
  EXPECT_EQ(root_->loadedAssetBundles.Find("@Lib/P1_shared/resources"), nullptr);
}

TEST_F(PackageLoadTest, ANewCodeVersionReloadsKeepingNoDroppedScript) {
  WriteBundle(game_, "shared/resources", "assets/g.txt");
  // Two plain scripts and one with the server suffix: the suffix sends the third to the server
  // table, and the compile count covers all three.
  WriteCode(game_, {{"assets/x.lua", "return 1"}, {"assets/y.lua", "return 2"}, {"assets/s.lua.server~", "return 3"}});
  ASSERT_TRUE(Load({game_}, /*compile=*/true)->succeeded);
  ASSERT_NE(root_->luauFiles.Find("G"), nullptr);
  EXPECT_NE(root_->luauFiles.Find("G")->Find("assets/y.lua"), nullptr);
  EXPECT_NE(root_->serverLuauFiles.Find("G"), nullptr);
  EXPECT_TRUE(log_->Has("Compiled 3 Luau scripts in "));

  CorvendPackage next = game_;
  // Only the code version changes. The bundle must still be reloaded, because a difference in
  // either version makes it stale.
  next.codeVersion = "2";
  WriteCode(next, {{"assets/x.lua", "return 10"}});
  log_->lines.clear();
  ASSERT_TRUE(Load({next}, true)->succeeded);
  // The package is still in the list, so the unload keeps its scripts; the compile step that
  // follows then replaces them.
  EXPECT_TRUE(log_->Has("[SystemRoot]: Unloading bundle g/shared/resources. Keeping code.zip"));
  EXPECT_TRUE(log_->Has("Loaded AssetBundle G/shared/resources"));
  const ScriptTable* shared = root_->luauFiles.Find("G");
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared->Find("assets/x.lua"), nullptr);
  EXPECT_EQ(shared->Find("assets/y.lua"), nullptr);  // dropped by the new archive
  // The first archive's only server script is not in the new one, so the package has no entry left
  // in that table.
  EXPECT_EQ(root_->serverLuauFiles.Find("G"), nullptr);

  // Unloaded without keepCodeZip: gone from every table.
  root_->AddClientLuauFile("G", object::MakeRef<core::CorvendScript>());
  log_->lines.clear();
  // With an empty list no loaded bundle is wanted, which is the case where the scripts go too.
  ASSERT_TRUE(Load({}, false)->succeeded);
  EXPECT_TRUE(log_->Has("Unloaded 1 script files."));
  EXPECT_EQ(root_->luauFiles.Find("G"), nullptr);
  EXPECT_EQ(root_->clientLuauFiles.Find("G"), nullptr);
}

TEST_F(PackageLoadTest, ACorruptArchiveFailsTheLoadAndDropsItsMarkers) {
  WriteBundle(game_, "shared/resources", "assets/g.txt");
  // Begins like a zip file but has no directory of entries, so it exists yet cannot be opened.
  WriteText(game_.GetCodeArchivePath(), "PK\x03\x04 and then nothing");
  WriteText(game_.GetCodeMarkerPath(), "success");
  // A marker for code version 0, while the package is at 1: the failure has to remove the markers
  // of other versions as well.
  WriteText(game_.GetPersistentDataDirectory() / "code_version_0.txt", "success");
  const auto result = Load({game_}, true);
  EXPECT_FALSE(result->succeeded);
  EXPECT_NE(result->error.find("did not open"), std::string::npos);
  EXPECT_FALSE(root_->loadInProgress);
  EXPECT_TRUE(log_->Has("Failed to open code.zip file: "));
  EXPECT_TRUE(log_->Has("Zip was null. This is bad."));
  EXPECT_FALSE(fs::exists(game_.GetCodeMarkerPath()));
  EXPECT_FALSE(fs::exists(game_.GetPersistentDataDirectory() / "code_version_0.txt"));
  // The bundle on disk is fine. It is missing from the table because the load ends at the compile
  // step, before any bundle is requested.
  EXPECT_EQ(root_->loadedAssetBundles.size(), 0u);  // no bundle is loaded
  EXPECT_FALSE(log_->Has("Finished loading asset bundles"));
}

// Both loads are started with no frame in between. The first sets loadInProgress before it first
// suspends, so the second has logged its warning by the time StartRoutine returns.
TEST_F(PackageLoadTest, ASecondLoadWaitsForTheRunningOne) {
  WriteBundle(game_, "shared/resources", "assets/g.txt");
  auto first = std::make_shared<PackageLoadResult>();
  auto second = std::make_shared<PackageLoadResult>();
  root_->StartRoutine(root_->LoadPackages({game_}, true, false, false, nullptr, first));
  // The second load forces an unload. Without that it would find the bundle already loaded, and
  // its own pass would leave no second load line to count.
  root_->StartRoutine(root_->LoadPackages({game_}, true, true, false, nullptr, second));
  EXPECT_TRUE(log_->Has("Tried to load packages when load was already in progress. Waiting..."));
  RunUntil([&] { return first->finished && second->finished; });
  EXPECT_TRUE(first->succeeded && second->succeeded);
  // The second (forceUnloadAll) ran its own full pass after the first.
  EXPECT_EQ(log_->Count("Packages to load:"), 2u);
  // The first search finds the end of the first load and the second the unload of the forced one,
  // so this order shows that the two did not overlap.
  EXPECT_LT(LineIndex("Finished loading asset bundles"), LineIndex("Unloading bundle g/shared/resources"));
  EXPECT_EQ(log_->Count("Loaded AssetBundle G/shared/resources"), 2u);
}

TEST_F(PackageLoadTest, ExtraBundlesAndTheShippedCoreMaterialsLoadAtStart) {
  {
    engine::BundleWriter extra("extra");
    extra.AddAsset("assets/extra.txt", "TextAsset", std::string_view("e"));
    fs::create_directories(dir_ / "ExtraBundles");
    extra.WriteFile(dir_ / "ExtraBundles" / "extra1");
    // Not a loadable bundle, but the loader skips it by its leading dot and does not open it.
    WriteText(dir_ / "ExtraBundles" / ".hidden", "not a bundle");
  }
  {
    engine::BundleWriter materials("corematerials");
    materials.AddAsset("assets/mat.txt", "TextAsset", std::string_view("m"));
    // The Windows folder on a Linux host: the loader swaps the platform name before it builds this
    // path.
    const fs::path path = dir_ / "StreamingAssets/ShippedBundles/CoreMaterials_Windows/@vorn/corematerials_shared/resources";
    fs::create_directories(path.parent_path());
    materials.WriteFile(path);
  }
  // The flag is static and may still be set from earlier in the process, in which case
  // LoadExtraBundle would do nothing.
  SystemRoot::OnReload();
  root_->LoadExtraBundle();
  root_->LoadExtraBundle();  // once per process
  // The core materials come last in the routine, so once they are set the extra bundles are done
  // as well.
  RunUntil([&] { return root_->coreMaterialsAssetBundle != nullptr; });
  EXPECT_TRUE(log_->Has("Loading extra asset bundle: extra1"));
  EXPECT_FALSE(log_->Has(".hidden"));
  EXPECT_TRUE(log_->Has("Loaded extra asset bundle extra1 in "));
  // One request shows both that the second call started nothing and that the hidden file was not
  // requested.
  ASSERT_EQ(root_->extraBundleLoadRequests.size(), 1u);
  EXPECT_TRUE(root_->extraBundleLoadRequests[0]->assetBundle());
  EXPECT_TRUE(root_->coreMaterialsAssetBundle->Contains("assets/mat.txt"));
  EXPECT_TRUE(log_->Has("Loaded CoreMaterials bundle in "));

  // Missing: an error names the path.
  engine::AssetBundle::UnloadAllAssetBundles(true);
  // Cleared so that the last check proves the failed load left it unset, rather than finding the
  // bundle of the first half.
  root_->coreMaterialsAssetBundle = nullptr;
  engine::Application::SetStreamingAssetsPath((dir_ / "nowhere").string());
  // Resets the flag again; without this the second LoadExtraBundle would return at once and the
  // wait below would time out.
  SystemRoot::OnReload();
  root_->LoadExtraBundle();
  RunUntil([&] { return log_->Has("Failed to load core materials bundle: "); });
  EXPECT_TRUE(log_->Has("nowhere/ShippedBundles/CoreMaterials_Windows/@vorn/corematerials_shared/resources"));
  EXPECT_EQ(root_->coreMaterialsAssetBundle, nullptr);
}

TEST_F(PackageLoadTest, CoreVersionsAreRememberedAndMissingFilesAreSkippedQuietly) {
  // The capitals in both ids check that the loader recognises the core packages whatever their
  // case.
  const CorvendPackage core{"@Vorn/Core", "1", "17", "1", CorvendPackageType::Package};
  const CorvendPackage materials{"@vorn/CoreMaterials", "1", "4", "1", CorvendPackageType::Package};
  WriteBundle(core, "shared/resources", "assets/c.txt");
  // A bundle without its marker, and a corrupt one of the resources slot.
  const fs::path unmarked = materials.GetBundleFilePath(CorvendPlatform::Linux, "shared/resources");
  // The text is no bundle, so if the loader tried to open it despite the missing marker, an error
  // would be logged. The check for the absent CoreMaterials line relies on this.
  WriteText(unmarked, "no marker beside it");
  const fs::path corrupt = game_.GetBundleFilePath(CorvendPlatform::Linux, "shared/resources");
  WriteText(corrupt, "not a bundle");
  // The marker makes the loader try this file, so its failure is reported instead of the file
  // being skipped.
  WriteText(CorvendPackage::GetSuccessMarkerPath(corrupt), "");
  // Succeeds although one bundle is corrupt: a bundle that does not load is logged and does not
  // fail the load.
  ASSERT_TRUE(Load({core, materials, game_})->succeeded);
  EXPECT_EQ(root_->currentCoreVersion, "17");
  EXPECT_EQ(root_->currentCoreMaterialsVersion, "4");
  // Only the core package's bundle counts: one of the others has no marker and the other is
  // corrupt.
  EXPECT_EQ(root_->loadedAssetBundles.size(), 1u);
  EXPECT_TRUE(log_->Has("AssetBundle failed to load. name: G/shared/resources, bundleFilePath: "));
  EXPECT_FALSE(log_->Has("CoreMaterials/shared/resources,"));
  EXPECT_TRUE(log_->Has("code.zip") == false);  // not compiling: no archive is looked for
}


// A connected client (netfw's in-memory transport) registers a bundle's templates with the
// framework, so the server's spawns of them arrive; loading the same list again loads and
// unloads nothing and registers the templates again under the new ids.
TEST_F(PackageLoadTest, AConnectedClientRegistersSpawnableTemplatesAndReRegistersThem) {
  // The role decides whether the loader looks at the connection at all: without the client role it
  // would register templates even while not connected.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  netfw::RegisterNetfwTypes();
  NetworkTemplateCollection::Register();
  NetfwTemplateRegistry registry;
  INetworkTemplateRegistry::current = &registry;
  // Declared after the registry, so it is destroyed before it and the static pointer does not
  // outlive the object. It also runs when an ASSERT leaves the test early.
  struct Restore {
    ~Restore() {
      INetworkTemplateRegistry::current = nullptr;
      core::ThreadDataManager::OnStartup();
      netfw::NetworkTemplates::Clear();
      netfw::ResetMemoryTransports();
    }
  } restore;

  const fs::path path = game_.GetBundleFilePath(CorvendPlatform::Linux, "shared/resources");
  fs::create_directories(path.parent_path());
  // Written by hand instead of through WriteBundle, because the bundle needs two assets: the
  // template and the collection that names it.
  engine::BundleWriter writer(game_.id + "/shared/resources");
  writer.AddAsset("assets/net/crate.prefab", "SceneObject",
                  std::string_view(R"({"format": "corvend-template", "version": 1, "objects": [
                    {"id": 1, "name": "Crate", "components": [{"id": 2, "type": "Corvend.Netfw.NetworkIdentity"}]}]})"));
  writer.AddAsset("assets/net/g.networktemplatecollection.asset", NetworkTemplateCollection::kAssetTypeName,
                  std::string_view(R"({"networkTemplates": ["assets/net/crate.prefab"]})"));
  writer.WriteFile(path);
  WriteText(CorvendPackage::GetSuccessMarkerPath(path), "");

  // Not connected: a client registers nothing.
  ASSERT_TRUE(Load({game_})->succeeded);
  EXPECT_FALSE(log_->Has("Registering template: Crate"));
  EXPECT_TRUE(registry.RegisteredTemplates().empty());

  netfw::NetworkManager server;
  // Port 0 leaves the choice to the transport; the client reads the actual number back from the
  // server below.
  server.port = 0;
  server.makeServerTransport = &netfw::MakeMemoryServerTransport;
  ASSERT_TRUE(server.StartServer());
  netfw::NetworkManager client;
  client.makeClientTransport = [](const netfw::TransportSettings& s) { return netfw::MakeMemoryClientTransport(s); };
  client.StartClient("kcp://127.0.0.1:" + std::to_string(server.server()->port()));
  // Waits for both ends. The client being connected is not enough, since the server must also have
  // marked the connection ready before it spawns.
  RunUntil([&] {
    return registry.IsClientConnected() && !server.server()->connections().empty() &&
           server.server()->connections().begin()->second->isReady();
  });

  // The id is derived from the package id, the bundle file and the asset path joined together, the
  // same name under which the loader registers the template.
  const uint32_t assetId = netfw::AssetIdOf("G/shared/resources/assets/net/crate.prefab");
  auto spawnOne = [&] {
    engine::SceneObject* tmpl = netfw::NetworkTemplates::Find(assetId);
    ASSERT_NE(tmpl, nullptr);
    // The count taken before the spawn lets the helper run again in later rounds: it waits for
    // exactly one object more than there was.
    const size_t before = client.clientObjects()->spawned().size();
    ASSERT_TRUE(server.serverObjects()->Spawn(engine::Instantiate(tmpl)));
    RunUntil([&] { return client.clientObjects()->spawned().size() == before + 1; });
    EXPECT_EQ(client.clientObjects()->spawned().rbegin()->second->assetId(), assetId);
  };

  // The bundle was loaded before the client connected, so round 0 registers its template for the
  // first time. Round 1 repeats the load and must leave one registration, not two.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    log_->lines.clear();
    ASSERT_TRUE(Load({game_})->succeeded);
    EXPECT_EQ(LineIndex("Loaded AssetBundle"), SIZE_MAX);  // found loaded, registered again
    EXPECT_EQ(LineIndex("Unloading bundle"), SIZE_MAX);
    EXPECT_TRUE(log_->Has("[NetworkTemplateLoader]: Registering template: Crate"));
    EXPECT_TRUE(log_->Has("Finished registering 1 network template for \"G/shared/resources\""));
    // The templates are stored under the bundle's current collection id, which is 1 here because
    // the list holds a single package.
    EXPECT_EQ(root_->networkTemplateLoader.packageNetworkTemplates.at(IdOf("G_shared/resources")).size(), 1u);
    EXPECT_EQ(registry.RegisteredTemplates(), (std::vector<std::pair<std::string, uint32_t>>{{"Crate", assetId}}));
    spawnOne();
  }
  EXPECT_TRUE(log_->Has("  1. Crate (" + std::to_string(assetId) + ")"));  // listed before the second load

  // "trackedidentities": the identities the script host's object table holds.
  EXPECT_EQ(registry.CountTrackedIdentities(), 0u);
  // The two rounds spawned one object each, so two identities enter the object table.
  for (const auto& [netId, identity] : client.clientObjects()->spawned())
    core::ThreadDataManager::GetOrCreateObjectId(object::Value(identity));
  // A scene object also gets an id but is not an identity, so the count must stay at 2.
  core::ThreadDataManager::GetOrCreateObjectId(object::Value(client.clientObjects()->spawned().begin()->second->sceneObject()));
  EXPECT_EQ(registry.CountTrackedIdentities(), 2u);

  // Unloading the bundle unregisters: no longer spawnable.
  Load({}, false, true);
  // The forced load of an empty list withdrew the template along with its bundle, so the id no
  // longer finds anything.
  EXPECT_EQ(netfw::NetworkTemplates::Find(assetId), nullptr);
  EXPECT_TRUE(registry.RegisteredTemplates().empty());
  client.StopClient();
  server.StopServer();
}

}  // namespace
}  // namespace corvend::content
