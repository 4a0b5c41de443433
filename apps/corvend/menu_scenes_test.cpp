// The main menu against the back-end stand-ins and the demo's minimal core, on the real
// plugin: the version check, the app-update gate, retries, the watchdog and the pages.
#include "apps/corvend/menu_scenes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "api/testing/script_host_registration.h"
#include "bridge/luau_helper.h"
#include "content/content_registration.h"
#include "content/startup/loading_screens.h"
#include "content/startup/main_menu_scene_manager.h"
#include "content/testing/zip_writer.h"
#include "content/system_root.h"
#include "core/cross_scene_state.h"
#include "core/corvend_script.h"
#include "core/luau_compiler.h"
#include "core/luau_core.h"
#include "core/luau_script.h"
#include "core/run_core.h"
#include "core/testing/log_capture.h"
#include "net/network_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "services/platform_settings.h"
#include "standins/standins.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;
using content::MainMenuSceneManager;
using engine::SceneManager;

// The demo core's main menu logs this line when it runs. The silent core does not print it, so its
// count tells whether and how often the real menu started.
constexpr const char* kStarted = "[core] main menu started";
constexpr double kFrame = 1.0 / 60;

// Every test gets fresh servers, settings, engine and script core. Engine time moves only through
// RunUntil, while the servers answer in real time on their own threads, so tests wait for a
// condition instead of a fixed number of frames wherever a reply is involved.
class MenuScenesTest : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture, so a second time in the same process for
  // UnknownMinimumTest.
  static void SetUpTestSuite() {
    api::testing::RegisterScriptHost(CORVEND_TEST_PLUGIN_PATH, [] {
      api::testing::RegisterSubsystems();
      RegisterMenuScenes();
    });
  }

  void SetUp() override {
    data_ = fs::temp_directory_path() / ("corvend-menu-" + std::to_string(::getpid()));
    // The folder name holds only the process id, so all tests of a process share it. Clearing it
    // first keeps a cached core from an earlier test from hiding a download.
    fs::remove_all(data_);
    fs::create_directories(data_);
    engine::Application::SetPersistentDataPath((data_ / "player").string());
    content_ = std::make_unique<standins::ContentServer>(CORVEND_DEMO_DIR);
    ASSERT_TRUE(content_->Start());
    ASSERT_TRUE(deployment_.Start());
    ASSERT_TRUE(coordinator_.Start());
    // The defaults let the menu through: the core's latest versions are all 1, and the minimum of
    // 16 is not above this build. Tests that need another answer change it before they open the
    // menu.
    deployment_.SetLatest(MainMenuSceneManager::kCorePackageId, {1, 1, 1});
    coordinator_.SetPlatformVersion(3, "0.16.0", 16);
    // Comes after the servers have started, since it copies their addresses into the settings.
    Settings(content_->url());
    // Without this the menu goes to sign-in before it asks for any version.
    MainMenuSceneManager::hasSavedAccount = [] { return true; };
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    // The handler holds this fixture's address in a static, so TearDown has to clear it before the
    // fixture goes away.
    content::LoadingScreenEcho::echo = [this](const std::string& text, bool) { echoed_.push_back(text); };

    engine::Engine::Initialize();
    log_ = std::make_shared<core::testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    // From here on the engine's time advances only by the steps given to StepFrame, which makes
    // frame counts in the tests equal fixed spans of engine time.
    clock_ = std::make_unique<engine::ManualClock>();
    // The entry scene's host, kept across the pages.
    object::Ref<engine::SceneObject> helper = engine::SceneObject::Create("LuauHelper");
    helper->AddComponent<bridge::LuauHelper>();
    engine::EngineObject::DontDestroyOnLoad(helper.get());
    engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
    ASSERT_TRUE(core::LuauCore::IsReady());
  }

  // Takes the engine down while the servers still exist, then resets the static hooks and
  // settings, which would otherwise carry over into the next test.
  void TearDown() override {
    clock_.reset();
    engine::Engine::Shutdown();
    engine::AssetBundle::UnloadAllAssetBundles(true);
    engine::Debug::logger().SetLogHandler(nullptr);
    MainMenuSceneManager::hasSavedAccount = nullptr;
    content::LoadingScreenEcho::echo = nullptr;
    services::SetSettingsForTesting(services::PlatformSettings());
    // The server goes before the folder, because after ServeSilentCore it serves files from inside
    // data_.
    content_.reset();
    fs::remove_all(data_);
  }

  // Only the content address is a parameter, because the content server is the one a test may
  // replace. The settings are built anew, so a change made to them earlier is lost.
  void Settings(const std::string& cdn) {
    services::PlatformSettings s;
    s.deploymentService = deployment_.url();
    s.gameCoordinator = coordinator_.url();
    s.gameCdn = cdn;
    services::SetSettingsForTesting(s);
  }

  // Frames of 1/60 s (real time moving with them) until `done`, at most `frames`;
  // whether it came. The back ends answer on their own threads, so each frame waits a
  // little for them.
  bool RunUntil(const std::function<bool()>& done, int frames = 1000000) {
    // A limit in real time as well: with the default of a million frames, this is what ends a wait
    // for something that does not come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; i < frames && std::chrono::steady_clock::now() < deadline; ++i) {
      if (done()) return true;
      clock_->StepFrame(kFrame);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more check, as the last frame may have brought the result after the check at the top of
    // the loop.
    return done();
  }
  void RunFrames(int frames) {
    // The condition stays false, so all frames run unless the real-time limit comes first.
    // RunFrames(180) is 180/60 = 3 s of engine time.
    RunUntil([] { return false; }, frames);
  }

  // Looked up afresh on each call, so comparing its result with an earlier pointer shows whether
  // the scene was reloaded. It is null while no manager exists.
  static MainMenuSceneManager* Manager() {
    return engine::EngineObject::FindFirstObjectByType<MainMenuSceneManager>();
  }
  static content::MainMenuLoadingScreen* Screen() {
    return engine::EngineObject::FindFirstObjectByType<content::MainMenuLoadingScreen>();
  }
  static engine::Button* ButtonNamed(const std::string& name) {
    engine::SceneObject* o = engine::SceneObject::Find(name);
    return o ? o->GetComponent<engine::Button>() : nullptr;
  }
  // Compares whole texts, unlike Count, which finds a part of a line.
  size_t Echoed(const std::string& text) const { return static_cast<size_t>(std::count(echoed_.begin(), echoed_.end(), text)); }
  static std::string ActiveScene() { return SceneManager::GetActiveScene().name(); }
  // Each line ends with a newline, so a search can include the end of a line: "Version Number:
  // 1\n" does not match version 10.
  std::string Logged() const {
    std::string all;
    for (const core::testing::LogLine& line : log_->lines) all += line.text + "\n";
    return all;
  }
  // Counts lines, so a line that contains the text twice adds one.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const core::testing::LogLine& line : log_->lines)
      if (line.text.find(text) != std::string::npos) ++n;
    return n;
  }
  // The loading screen's error view with this text.
  static bool ScreenShowsError(const std::string& text) {
    // The wrapper has to be visible too, because the text alone could be left over from an error
    // that is no longer shown.
    content::MainMenuLoadingScreen* screen = Screen();
    return screen && screen->errorWrapper && screen->errorWrapper->activeInHierarchy() &&
           screen->errorText->text == text;
  }
  // Requests for the core's code archive seen by the current content server. A rise means that the
  // code was fetched again and not taken from the cache.
  size_t CodeDownloads() const { return content_->RequestsTo("/package/@vorn/core/code/").size(); }
  // Where the player stores the downloaded core, under the data path set in SetUp. The tests use
  // its existence to see whether the cache was wiped.
  fs::path CoreCache() const { return data_ / "player" / "Packages" / "@Vorn" / "Core_v1"; }

  // The demo's content with a core whose main menu never reports its start.
  void ServeSilentCore() {
  // The served copy lies in the test's own folder, so the demo content that the other tests read
  // stays untouched.
  const fs::path served = data_ / "cdn";
  fs::copy(CORVEND_DEMO_DIR, served, fs::copy_options::recursive);
  const fs::path archive = served / "package" / "@vorn" / "core" / "code" / "1" / "code.zip";
  fs::remove(archive);
  // Only the code archive is replaced, by one that holds a single script. The menu script still
  // loads and prints, so the missing start report is the one thing that differs. A failed
  // assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(content::testing::WriteZip(
      archive, {{"assets/corvendpackages/@vorn/core/shared/mainmenu.lua", "print('[core] silent menu')\n"}}));
  content_ = std::make_unique<standins::ContentServer>(served);
  ASSERT_TRUE(content_->Start());
  // The settings still hold the first server's address and have to be pointed at the new one.
  Settings(content_->url());
  }

  void OpenMainMenu() {
    // The scene is in place when this returns, so tests can take Manager() right afterwards,
    // before any frame has run.
    ASSERT_TRUE(SceneManager::LoadScene(kMainMenuScene).IsValid());
  }

  fs::path data_;
  std::unique_ptr<standins::ContentServer> content_;
  standins::DeploymentService deployment_;
  standins::GameCoordinator coordinator_;
  std::shared_ptr<core::testing::LogCapture> log_;
  std::unique_ptr<engine::ManualClock> clock_;
  // Collects the texts of all scenes of one test in order, so pages opened later add to what
  // earlier ones passed on.
  std::vector<std::string> echoed_;
};

TEST_F(MenuScenesTest, TheCoreLoadsAndItsMainMenuKeepsTheSceneWhenTheMinimumIsThisBuild) {
  OpenMainMenu();
  ASSERT_TRUE(RunUntil([&] { return Count(kStarted) > 0; })) << Logged();
  MainMenuSceneManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->successfulTSLoad);
  EXPECT_EQ(manager->cachedCoreAssetVersion, "1");
  EXPECT_EQ(manager->cachedCoreCodeVersion, "1");
  // Past the watchdog: nothing is wiped or reloaded.
  RunFrames(180);
  // The same pointer after 3 s of engine time means that the scene was not reloaded.
  EXPECT_EQ(Manager(), manager);
  EXPECT_EQ(ActiveScene(), kMainMenuScene);
  EXPECT_EQ(Count(kStarted), 1u);
  EXPECT_TRUE(fs::exists(CoreCache())) << Logged();
  EXPECT_EQ(coordinator_.RequestsTo("/versions/platform").size(), 1u);
  const auto versions = deployment_.RequestsTo("/package-versions/packageSlug/");
  // One request for versions, one to the coordinator and one for the code: the good case needs no
  // retry, and the menu identifies itself with no authorization header.
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].path, "/package-versions/packageSlug/@Vorn/Core");
  EXPECT_EQ(versions[0].Header("authorization"), "");
  EXPECT_EQ(CodeDownloads(), 1u);
  EXPECT_NE(Logged().find("Asset Version Number: 1\n"), std::string::npos);
  EXPECT_NE(Logged().find("Finished loading main menu packages in "), std::string::npos);

  // Out of focus the menu idles at 10 frames a second.
  engine::Application::SetFocus(false);
  // The limit follows the focus at once, without a frame in between, and goes back to the screen's
  // refresh rate afterwards.
  EXPECT_EQ(engine::Application::targetFrameRate(), MainMenuSceneManager::kUnfocusedFrameRate);
  engine::Application::SetFocus(true);
  EXPECT_EQ(engine::Application::targetFrameRate(), engine::Screen::refreshRate());
}

TEST_F(MenuScenesTest, AFailingCoreBundleShowsTheDownloadErrorAndRetryFetchesIt) {
  const std::string bundle = "/package/@vorn/core/assets/1/Windows/shared/resources";
  // Only this bundle fails. The version requests still succeed, so the error shown has to be the
  // download one and not the connection one.
  content_->FailPath(bundle, 500);
  OpenMainMenu();
  ASSERT_TRUE(RunUntil([&] { return ScreenShowsError(MainMenuSceneManager::kDownloadContentError); })) << Logged();
  // A few more frames show that the menu does not start behind the error view.
  RunFrames(5);
  EXPECT_EQ(Count(kStarted), 0u);
  EXPECT_FALSE(Screen()->progressText->sceneObject()->activeInHierarchy());
  EXPECT_EQ(Screen()->shownError(), MainMenuSceneManager::kDownloadContentError);

  content_->ClearFailures();
  // Pressed only after the failure is lifted, so the same request can now succeed. The click goes
  // through the screen to the scene manager's retry.
  ButtonNamed("RetryButton")->onClick->Invoke();
  ASSERT_TRUE(RunUntil([&] { return Count(kStarted) > 0; })) << Logged();
  EXPECT_FALSE(ScreenShowsError(MainMenuSceneManager::kDownloadContentError));
  // The versions have not changed: the same scene does not ask the coordinator again.
  EXPECT_EQ(coordinator_.RequestsTo("/versions/platform").size(), 1u);
}

TEST_F(MenuScenesTest, AMinimumAboveThisBuildAsksForAnUpdateAndDownloadsNothing) {
  // One above this build is the smallest minimum that must close the gate.
  coordinator_.SetPlatformVersion(3, "0.17.0", MainMenuSceneManager::kPlayerVersion + 1);
  OpenMainMenu();
  ASSERT_TRUE(RunUntil([] { return ActiveScene() == kUpdateAppScene; })) << Logged();
  // Gives the new page time to fill in its labels and the echo a LateUpdate to pass them on.
  RunFrames(5);
  const PageTextEcho* page = engine::EngineObject::FindFirstObjectByType<PageTextEcho>();
  ASSERT_NE(page, nullptr);
  const std::vector<std::string> shown{"An update is required.", content::UpdateAppPage::kDesktopSubtitle};
  EXPECT_EQ(page->Visible(), shown);
  ASSERT_GE(echoed_.size(), 2u);
  // The loading screen may have passed texts of its own earlier, so only the last two are
  // compared.
  EXPECT_EQ(std::vector<std::string>(echoed_.end() - 2, echoed_.end()), shown);
  const content::UpdateAppPage* update = engine::EngineObject::FindFirstObjectByType<content::UpdateAppPage>();
  ASSERT_NE(update, nullptr);
  // The button is hidden here, which is why its caption is missing from the visible texts above.
  EXPECT_FALSE(update->linkButton->sceneObject()->activeSelf());
  // The gate comes before the download: not a single content request was made.
  EXPECT_TRUE(content_->requests().empty());
  EXPECT_EQ(Count(kStarted), 0u);
}

// A coordinator that cannot say lets the player through.
class UnknownMinimumTest : public MenuScenesTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnknownMinimumTest, LetsThePlayerThrough) {
  switch (GetParam()) {
    case 0: coordinator_.ClearPlatformVersion(); break;  // a reply without platformVersion
    case 1: coordinator_.SetVersionsStatus(503); break;
    default: {
      // Starts from a copy of the current settings so that the other two servers stay reachable
      // and only the coordinator fails.
      services::PlatformSettings s = *services::CurrentSettings();
      s.gameCoordinator = "http://127.0.0.1:1";  // nothing listens there
      services::SetSettingsForTesting(s);
    }
  }
  OpenMainMenu();
  ASSERT_TRUE(RunUntil([&] { return Count(kStarted) > 0; })) << Logged();
  // 150 frames are 2.5 s of engine time, in which a late answer could still have moved the player
  // to another page.
  RunFrames(150);
  EXPECT_EQ(ActiveScene(), kMainMenuScene);
  EXPECT_TRUE(Manager()->successfulTSLoad);
  // A reply that lacks the version and a request that fails are logged differently, so case 0 has
  // its own text while cases 1 and 2 share one.
  const char* expected = GetParam() == 0 ? "No platform version found. Something went wrong. Allowing through..."
                                         : "Failed to load platform version. Allowing through...";
  EXPECT_EQ(Count(expected), 1u) << Logged();
}

INSTANTIATE_TEST_SUITE_P(Replies, UnknownMinimumTest, ::testing::Values(0, 1, 2));

TEST_F(MenuScenesTest, ThreeFailedVersionRequestsShowTheInternetErrorAndRetryStartsOver) {
  deployment_.SetToken("needs-a-token");  // the menu sends none, so every request is refused
  OpenMainMenu();
  ASSERT_TRUE(RunUntil([&] { return ScreenShowsError(MainMenuSceneManager::kConnectError); })) << Logged();
  // The first request and two automatic retries make three.
  EXPECT_EQ(deployment_.requests().size(), 3u);
  // Attempts are logged from zero, so the expected numbers are 0, 1 and 2, each on one line.
  for (int attempt = 0; attempt < 3; ++attempt)
    EXPECT_EQ(Count("Failed to load core packages (" + std::to_string(attempt) + "): "), 1u) << Logged();
  // Two retries took place, but the text was passed on once.
  EXPECT_EQ(Echoed(MainMenuSceneManager::kRetryingText), 1u) << Logged();
  // No further automatic attempt.
  RunFrames(180);
  EXPECT_EQ(deployment_.requests().size(), 3u);
  EXPECT_TRUE(content_->requests().empty());

  deployment_.SetToken("");
  ButtonNamed("RetryButton")->onClick->Invoke();
  ASSERT_TRUE(RunUntil([&] { return Count(kStarted) > 0; })) << Logged();
  EXPECT_FALSE(ScreenShowsError(MainMenuSceneManager::kConnectError));
  // Three refused requests and one after the click. Retry begins a new round, which succeeds at
  // its first attempt.
  EXPECT_EQ(deployment_.requests().size(), 4u);
}

TEST_F(MenuScenesTest, TwoFailuresAreRetriedAndTheThirdAttemptGoesThrough) {
  deployment_.SetToken("needs-a-token");
  OpenMainMenu();
  // Waits until the server has seen two requests and then drops the token, so the third and last
  // automatic attempt is the one that is accepted.
  ASSERT_TRUE(RunUntil([&] { return deployment_.requests().size() >= 2; })) << Logged();
  deployment_.SetToken("");
  ASSERT_TRUE(RunUntil([&] { return Count(kStarted) > 0; })) << Logged();
  EXPECT_EQ(deployment_.requests().size(), 3u);
  EXPECT_FALSE(ScreenShowsError(MainMenuSceneManager::kConnectError));
}

// Follows the silent menu through three runs: the first ends in a wipe and a reload, the second in
// the error, and the third, started by Retry, in the error again.
TEST_F(MenuScenesTest, ASilentMainMenuIsWipedAndReloadedOnceThenShownAsAnError) {
  ASSERT_NO_FATAL_FAILURE(ServeSilentCore());

  OpenMainMenu();
  MainMenuSceneManager* first = Manager();
  // A different manager that is not null means that the reload is complete; a moment with no
  // manager at all does not count.
  ASSERT_TRUE(RunUntil([&] { return Manager() != first && Manager() != nullptr; })) << Logged();
  EXPECT_GE(Count("[core] silent menu"), 1u);
  EXPECT_EQ(Count("wiping the core's cache"), 1u) << Logged();
  EXPECT_EQ(ActiveScene(), kMainMenuScene);
  // The reloaded scene checks the versions afresh and downloads the wiped core again.
  ASSERT_TRUE(RunUntil([&] { return ScreenShowsError(MainMenuSceneManager::kMainMenuDidNotStartError); })) << Logged();
  EXPECT_EQ(Count("[core] silent menu"), 2u);
  EXPECT_EQ(CodeDownloads(), 2u);
  // Each of the two scenes asked the coordinator once, in contrast to a Retry within one scene,
  // which does not ask again.
  EXPECT_EQ(coordinator_.RequestsTo("/versions/platform").size(), 2u);
  EXPECT_EQ(Echoed(MainMenuSceneManager::kMainMenuDidNotStartError), 1u);
  // It stays at the error: no third wipe or reload.
  MainMenuSceneManager* second = Manager();
  // 240 frames are 4 s of engine time, longer than the 3 s that other tests use to get past the
  // watchdog.
  RunFrames(240);
  EXPECT_EQ(Manager(), second);
  EXPECT_EQ(Count("wiping the core's cache"), 1u);
  EXPECT_EQ(CodeDownloads(), 2u);
  EXPECT_TRUE(fs::exists(CoreCache()));

  // Retry starts over in this scene: wiped, fetched and run again, and shown as the error
  // again rather than reloaded.
  ButtonNamed("RetryButton")->onClick->Invoke();
  // Checked before any frame runs, so the wipe has to happen within the click itself.
  EXPECT_FALSE(fs::exists(CoreCache()));
  // The third run is awaited before the error, so that the error seen next belongs to this run and
  // not to the one before.
  ASSERT_TRUE(RunUntil([&] { return Count("[core] silent menu") == 3; })) << Logged();
  ASSERT_TRUE(RunUntil([&] { return ScreenShowsError(MainMenuSceneManager::kMainMenuDidNotStartError); }))
      << Logged();
  EXPECT_EQ(Manager(), second);
  EXPECT_EQ(CodeDownloads(), 3u);
  // Still one, although Retry also removed the folder: this line is logged for the automatic wipe
  // only.
  EXPECT_EQ(Count("wiping the core's cache"), 1u);
}

TEST_F(MenuScenesTest, AGameScriptCannotReachTheMenuOrSilenceItsWatchdog) {
  ASSERT_NO_FATAL_FAILURE(ServeSilentCore());
  OpenMainMenu();
  MainMenuSceneManager* first = Manager();
  // The menu has now run without reporting its start, so the manager exists and its watchdog is
  // still waiting when the script makes its attempts.
  ASSERT_TRUE(RunUntil([&] { return Count("[core] silent menu") == 1; })) << Logged();

  // A creator's script, in a game scene beside the menu, tries every way to the manager.
  auto script = object::MakeRef<core::CorvendScript>();
  const std::string key = "assets/hostile.lua";
  // pcall turns a failed attempt into a printed false, so the first failure does not stop the
  // second attempt, and each leaves a log line that can be counted.
  core::LuauCompiler::RuntimeCompile(key, R"(
    print("by type", pcall(function() return SceneObject:FindObjectsByType("MainMenuSceneManager", 0)[1]:CompletedTSLoad() end))
    print("by name", pcall(function()
      return SceneObject:Find("MainMenuSceneManager"):GetComponent("MainMenuSceneManager"):CompletedTSLoad()
    end))
  )", *script, false);
  // Without this check, a script that did not compile would make no attempt at all and the reason
  // would be hard to see.
  ASSERT_TRUE(script->m_compiled) << script->m_compilationError;
  content::SystemRoot::Instance()->AddLuauFile("hostile", script);
  engine::Scene game = SceneManager::CreateScene("HostileGame");
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Hostile");
  SceneManager::MoveSceneObjectToScene(holder.get(), game);
  // Runs with the Game context, the one given to a creator's script. Its output is checked right
  // after this call, with no frame in between.
  core::LuauScript::Create(holder.get(), key, core::LuauContext::Game, true);
  EXPECT_EQ(Count("by type\tfalse"), 1u) << Logged();
  EXPECT_EQ(Count("by name\tfalse"), 1u) << Logged();
  EXPECT_FALSE(first->successfulTSLoad);
  // The watchdog still wipes and reloads, which shows that neither attempt had an effect.
  ASSERT_TRUE(RunUntil([&] { return Manager() != first && Manager() != nullptr; })) << Logged();
  EXPECT_EQ(Count("wiping the core's cache"), 1u);
}

TEST_F(MenuScenesTest, WithoutASavedAccountTheMenuHandsOverToSignIn) {
  // An unset function counts as no saved account, so this needs no function that returns false.
  MainMenuSceneManager::hasSavedAccount = nullptr;
  OpenMainMenu();
  RunFrames(30);
  // Half a second of engine time passes without a version request: the handover comes before any
  // contact with the deployment service.
  EXPECT_TRUE(deployment_.requests().empty());
  EXPECT_EQ(Count("No saved account: loading \"Login\""), 1u) << Logged();
}

TEST_F(MenuScenesTest, TheDisconnectedPageShowsWhyAndOffersLogoutOnlyAfterAForcedOne) {
  core::CrossSceneState::kickMessage = "You were kicked.";
  net::CorvendNetworkManager::lastClientError = "Connection lost";
  // Makes the page offer Logout in place of Continue.
  core::CrossSceneState::kickForceLogout = true;
  const std::string reason = "You were kicked.\nConnection lost";
  ASSERT_TRUE(SceneManager::LoadScene(kDisconnectedScene).IsValid());
  RunFrames(2);
  const PageTextEcho* page = engine::EngineObject::FindFirstObjectByType<PageTextEcho>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Visible(), (std::vector<std::string>{reason, "Logout", "Quit"}));
  // Two frames have run and the texts did not change, so each was passed on in the first one only,
  // in the order in which they are watched.
  EXPECT_EQ(echoed_, (std::vector<std::string>{reason, "Logout", "Quit"}));  // once each

  // The flag is not set again here. Continue replacing Logout shows that the first page used it
  // up, while the two messages are still there.
  ASSERT_TRUE(SceneManager::LoadScene(kDisconnectedScene).IsValid());
  RunFrames(2);
  page = engine::EngineObject::FindFirstObjectByType<PageTextEcho>();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Visible(), (std::vector<std::string>{reason, "Continue"}));
  ButtonNamed("ContinueButton")->onClick->Invoke();
  RunFrames(1);
  EXPECT_EQ(ActiveScene(), kMainMenuScene);
  // These are statics that outlive the test, so the messages are removed by hand. The flag needs
  // no reset, as the first page cleared it.
  core::CrossSceneState::kickMessage.clear();
  net::CorvendNetworkManager::lastClientError.reset();
}

}  // namespace
}  // namespace corvend::cli
