/*
 * Tests the server's start-up in one process, with no game client and no orchestrator. The first
 * two tests need no network: one merges and filters a package list, the other copies the
 * ServerContext template. The fixture behind the rest runs local content, deployment and proxy
 * servers, takes out the bootstrap's start hook and hands the bootstrap an allocation directly.
 * Each of its tests then steps frames until a counter, a log line or a flag shows how far the load
 * has come. Process-wide settings changed in SetUp are put back in TearDown, so the order of calls
 * there matters.
 */
#include "content/startup/server_startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "content/server_context.h"
#include "content/web_request_proxy_helper.h"
#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/network_manager.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "standins/standins.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;

TEST(ServerPackageList, TheAllocationsEntriesWinTheGameComesLastAndTheShippedMaterialsStayOut) {
  StartupConfig config;
  config.GameBundleId = "g1";
  config.GameAssetVersion = "5";
  config.GameCodeVersion = "6";
  config.GamePublishVersion = "7";
  // The allocation names the core package in another case and with version 3, while the file says
  // version 1. One entry must remain, with the allocation's spelling and version.
  CorvendPackageDocument required;
  required.id = "@vorn/CORE";
  required.assetVersion = "3";
  required.defaultPackage = true;
  config.packages.push_back(required);
  GameConfigDto fromFile;
  CorvendPackageDocument core, extra, latest, materials;
  core.id = "@Vorn/Core";
  core.assetVersion = "1";
  extra.id = "@a/extra";
  extra.game = true;  // only the game itself is one
  latest.id = "@a/latest";
  latest.forceLatestVersion = true;
  materials.id = "@Vorn/CoreMaterials";
  fromFile.packages = {core, extra, latest, materials};

  // Only three of the file's four entries are appended, since the core package is already listed.
  // The order becomes core 0, extra 1, latest 2, materials 3 and the game 4, which is why the
  // lookup index below is 2.
  const std::vector<std::size_t> lookups = ServerStartup::CompletePackageList(config, fromFile);
  ASSERT_EQ(config.packages.size(), 5u);
  EXPECT_EQ(config.packages[0].id, "@vorn/CORE");
  EXPECT_EQ(config.packages[0].assetVersion, "3");
  EXPECT_EQ(config.packages[1].id, "@a/extra");
  EXPECT_FALSE(config.packages[1].game);
  EXPECT_EQ(lookups, std::vector<std::size_t>{2});
  EXPECT_EQ(config.packages[4].id, "g1");
  EXPECT_TRUE(config.packages[4].game);
  EXPECT_EQ(config.packages[4].codeVersion, "6");
  const std::vector<CorvendPackage> load = ServerStartup::PackagesToLoad(config);
  ASSERT_EQ(load.size(), 4u);  // not the core materials
  EXPECT_EQ(load.back().packageType, CorvendPackageType::Game);
  EXPECT_EQ(load[0].packageType, CorvendPackageType::Package);
}

// Clients spawn the server's ServerContext from the same template: a copy must carry it.
class ServerContextTemplate : public engine::testing::EngineTest {};

// Both component types must survive the copy. The log is checked too, because a component that
// cannot be copied is reported there.
TEST_F(ServerContextTemplate, ACopyOfTheTemplateCarriesTheServerContext) {
  netfw::RegisterNetfwTypes();
  RegisterServerStartup();
  engine::SceneObject* copy = engine::Instantiate(ServerStartup::RegisterServerContextTemplate());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetComponent<netfw::NetworkIdentity>(), nullptr);
  EXPECT_NE(copy->GetComponent<ServerContext>(), nullptr);
  EXPECT_FALSE(Logged(engine::LogType::Error, "cannot be copied"));
}

// The allocated game's configuration fetched from a content server through the egress
// proxy, and the latest version of a package from the deployment service, in this process.
class ServerStartupConfig : public engine::testing::EngineTest {
 protected:
  // The path is made of the GameId g1 and the GameCodeVersion 6 that Allocate() announces. A
  // change to either has to be made here and in the folder SetUp creates as well.
  static constexpr const char* kConfigPath = "/game/g1/code/6/gameConfig.json";
  void SetUp() override {
    EngineTest::SetUp();
    core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("corvend-server-startup-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cdn/game/g1/code/6");
    std::ofstream(dir_ / ("cdn" + std::string(kConfigPath))) << R"({"gameId":"g1","packages":[
        {"id":"@Vorn/Core","assetVersion":"1","codeVersion":"1"},
        {"id":"@a/latest","assetVersion":"1","codeVersion":"1","forceLatestVersion":true},
        {"id":"@a/unknown","assetVersion":"2","codeVersion":"2","forceLatestVersion":true}]})";
    engine::Application::SetPersistentDataPath((dir_ / "data").string());
    content_ = std::make_unique<standins::ContentServer>(dir_ / "cdn");
    ASSERT_TRUE(content_->Start());
    ASSERT_TRUE(deployment_.Start());
    ASSERT_TRUE(proxy_.Start());
    deployment_.SetToken("tok");
    // Three different numbers, so that a mix-up of asset, code and publish version would show in
    // the test. The id differs in case from the file's "@a/latest" and must still match.
    deployment_.SetLatest("@A/Latest", {7, 8, 9});
    WebRequestProxyHelper::SetProxyAddress("127.0.0.1", proxy_.port());
    services::PlatformSettings s;
    s.gameCdn = content_->url();
    s.deploymentService = deployment_.url();
    services::SetSettingsForTesting(s);
    ServerStartup::Install();
    // The load alone: the listener and the orchestrator are the program's tests'.
    start_ = std::exchange(ServerBootstrap::hooks.start, nullptr);
    // Created after the start hook is taken out, so the bootstrap cannot begin the full procedure
    // and open a listener.
    object_ = engine::SceneObject::Create("ServerBootstrap");
    bootstrap_ = object_->AddComponent<ServerBootstrap>();
    startup_ = object_->AddComponent<ServerStartup>();
    bootstrap_->startupConfig.CdnUrl = content_->url();
  }
  void TearDown() override {
    // The bootstrap is released before the hooks, settings and proxy address it works with are
    // reset. The raw pointers bootstrap_ and startup_ must not be used after this.
    object_.reset();
    ServerBootstrap::hooks.start = start_;
    services::InternalHttpManager::ResetForTesting();
    ServerStartup::Install();  // the token hook again (the reset cleared it)
    WebRequestProxyHelper::Reset();
    services::ReloadSettings();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
    fs::remove_all(dir_);
  }
  // Steps frames until `done` holds and returns its last answer. Simulated time runs ahead of real
  // time: 20000 steps of 1/60 s are about 333 s for the engine, while the 1 ms sleeps give the
  // local servers at least 20 s of real time to answer. `done` is called repeatedly, so it must
  // bear that.
  bool Frames(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      clock.StepFrame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void Allocate() {
    agones::GameServer gs;
    gs.objectMeta.annotations = {{"GameId", "g1"},
                                 {"JWT", "tok"},
                                 {"RequiredPackages", "[]"},
                                 {"ServerId", "s1"},
                                 {"GameAssetVersion", "5"},
                                 {"GameCodeVersion", "6"},
                                 {"GamePublishVersion", "7"},
                                 {"GameSceneId", "Arena"},
                                 {"OrganizationId", "o1"},
                                 {"g1_code", content_->url() + "/private/code.zip"},
                                 {"g1_resources", content_->url() + "/private/resources"},
                                 {"g1_scenes", content_->url() + "/private/scenes"}};
    bootstrap_->OnGameServerChange(&gs);
  }

  fs::path dir_;
  // The hook is a process-wide setting, so its old value is kept here for TearDown to restore.
  std::function<void(ServerBootstrap&)> start_;
  std::unique_ptr<standins::ContentServer> content_;
  standins::DeploymentService deployment_;
  standins::EgressProxy proxy_{"tok"};
  object::Ref<engine::SceneObject> object_;
  ServerBootstrap* bootstrap_ = nullptr;
  ServerStartup* startup_ = nullptr;
};

// The failure is set before the allocation, so the first fetch already meets it. Three events
// therefore mean at least two retries.
TEST_F(ServerStartupConfig, EachFetchOfTheConfigurationRaisesTheEventAndTheLatestVersionsAreTaken) {
  int loadingEvents = 0;
  bootstrap_->OnStartLoadingGame.Add([&] { ++loadingEvents; });
  content_->FailPath(kConfigPath, 503);
  Allocate();
  ASSERT_TRUE(Frames([&] { return loadingEvents >= 3; })) << loadingEvents << [&] {
    std::string all;
    for (const auto& l : logged) all += l.second + "\n";
    return all;
  }();
  EXPECT_TRUE(Logged(engine::LogType::Log, "Retrying in 1s..."));
  content_->ClearFailures();
  ASSERT_TRUE(Frames([&] { return Logged(engine::LogType::Log, "Startup packages:"); })) << [&] {
    std::string all;
    for (const auto& l : logged) all += l.second + "\n";
    return all;
  }();
  EXPECT_GE(proxy_.RequestsTo(std::string("/proxy") + kConfigPath).size(), 3u);  // each fetch through the proxy
  const std::vector<CorvendPackageDocument>& p = bootstrap_->startupConfig.packages;
  // The allocation requires no packages, so the list is the file's three entries in their order,
  // then the game.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[1].id, "@a/latest");
  EXPECT_EQ(p[1].assetVersion, "7");
  EXPECT_EQ(p[1].codeVersion, "8");
  EXPECT_EQ(p[1].publishVersionNumber, "9");
  EXPECT_EQ(p[2].assetVersion, "2");  // the service does not know it: the file's versions stay
  EXPECT_TRUE(p[3].game);
  EXPECT_TRUE(Logged(engine::LogType::Log, "\t - id=@a/latest, version=7, code-version=8, publish=9, game=False,"));
}

// The document is valid JSON whose "packages" is an object instead of a list. Fetching it again
// would give the same content, so one loading event is expected, then the failure path.
TEST_F(ServerStartupConfig, AConfigurationThatIsNotAPackageListFailsTheStartInsteadOfRetrying) {
  std::ofstream(dir_ / ("cdn" + std::string(kConfigPath))) << R"({"gameId":"g1","packages":{"not":"a list"}})";
  int loadingEvents = 0;
  bootstrap_->OnStartLoadingGame.Add([&] { ++loadingEvents; });
  Allocate();
  ASSERT_TRUE(Frames([&] { return startup_->failing(); }));
  EXPECT_EQ(loadingEvents, 1);
  EXPECT_TRUE(Logged(engine::LogType::Error, "gameConfig.json from "));
  EXPECT_TRUE(Logged(engine::LogType::Error, "cannot be read"));
  // failing() turns true before the process is asked to quit, so the exit needs a wait of its own.
  ASSERT_TRUE(Frames([&] { return engine::Application::isQuitRequested(); }));
  EXPECT_EQ(engine::Application::exitCode(), 1);
}

}  // namespace
}  // namespace corvend::content
