/*
 * Drives the client's start-up pieces end to end: the log filter, the connection retry loop, the
 * loading screens and the page shown after a lost connection. A shared fixture registers the
 * types, puts process-wide state back to a known start and advances a frame clock by hand, so
 * waits and fades are counted in frames. Derived fixtures add a loopback ENet server, a loopback
 * HTTP server or the built-in scenes whose load callbacks create the components under test.
 * Results are read from captured log lines, from the text handed to the echo hook and from
 * counters bumped by those servers and scene callbacks. Because much of this state is static,
 * hooks that capture locals or fixtures have to be cleared before their targets go away.
 */
#include "content/startup/client_startup.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "content/bundle_downloader.h"
#include "content/startup/loading_screens.h"
#include "core/cross_scene_state.h"
#include "devconsole/analytics_recorder.h"
#include "core/run_core.h"
#include "net/network_manager.h"
#include "net/transfer_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/image_codec.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/web/web_request.h"
#include "platform/netfw/network.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using engine::LogType;
using engine::SceneManager;

// Length of one simulated frame in seconds. Frame counts in the tests convert through it: 60
// frames are one second, 70 are about 1.17 seconds.
constexpr double kFrame = 1.0 / 60.0;

// Common ground for the tests here. It works on static state in several modules, so SetUp and
// TearDown both reset it: the first against whatever ran before, the second so that nothing leaks
// into the next test.
class StartupTest : public engine::testing::EngineTest {
 protected:
  // The engine base comes up first because the registrations build on it. The role is set to
  // Client explicitly, since a loading screen closes itself on a process with another role, and
  // OnReload empties the image cache left by an earlier screen.
  void SetUp() override {
    EngineTest::SetUp();
    RegisterClientStartup();
    RegisterLoadingScreens();
    net::RegisterNetTypes();
    BundleDownloader::Register();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    core::CrossSceneState::Reset();
    net::CorvendNetworkManager::lastClientError.reset();
    CoreLoadingScreen::OnReload();
  }
  void TearDown() override {
    // The echo hook usually holds a lambda that captures a test's local vector by reference. That
    // vector is already gone here, so the hook is cleared before the scenes and their screens are
    // torn down.
    LoadingScreenEcho::echo = nullptr;
    SceneManager::Reset();
    core::CrossSceneState::Reset();
    CoreLoadingScreen::OnReload();
    EngineTest::TearDown();
  }
  // Counts the captured lines of one log type that contain the given text. The match is a
  // substring, so prefixes and formatted details around it do not matter.
  int Count(LogType type, const std::string& part) const {
    int n = 0;
    // The comparison and the search form one bool, which adds 0 or 1 to the count for each line.
    for (const auto& [t, line] : logged) n += t == type && line.find(part) != std::string::npos;
    return n;
  }
  // Frames of 1/60 s (real time moves with them) until `done`, a little real time each
  // for the sockets; false when `realSeconds` pass first.
  bool RunUntil(const std::function<bool()>& done, double realSeconds = 90) {
    // The limit is wall-clock time, separate from the simulated clock, so a condition that never
    // comes true ends in a false result and not in a hang. The condition is tested before the
    // limit, so one that already holds returns true without stepping a frame.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      clock.StepFrame(kFrame);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Steps simulated time only, with no real sleep. That is enough for fades and component
  // start-up, but code waiting on sockets needs RunUntil, which gives the other threads real time
  // to answer.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) clock.StepFrame(kFrame);
  }
};

// --- log filter ---

TEST_F(StartupTest, TheLogFilterDropsOnlyFormattedLinesWithTheEscapedBell) {
  CorvendEntryPoint::InstallLogFilter();
  CorvendEntryPoint::InstallLogFilter();  // a second entry scene keeps one filter
  struct Case {
    std::string format;
    std::vector<std::string> args;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"plain line", {}, true},
      {"Unicode value \\u0007 in font", {}, false},
      {"glyph {0} missing", {"Unicode value \\u0007"}, false},  // the formatted text counts
      {"Unicode value \\u0008", {}, true},
      {"Unicode value \a", {}, true},  // the bell itself is not the escaped form
      {"Unicode value {0}", {"\\u0007 x"}, false},
  };
  for (const Case& c : cases) {
    // Each row starts with an empty capture, so the size afterwards is exactly the outcome of this
    // one call: 1 when the line is kept, 0 when the filter drops it.
    logged.clear();
    engine::Debug::logger().Log(LogType::Warning, nullptr, c.format, c.args);
    EXPECT_EQ(logged.size(), c.kept ? 1u : 0u) << c.format;
  }
  logged.clear();
  // Exceptions take another route than formatted lines: the same text that is dropped as a warning
  // above has to come through here.
  engine::Debug::LogException(std::runtime_error("Unicode value \\u0007 thrown"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].second.find("Unicode value \\u0007 thrown"), std::string::npos);
}

TEST_F(StartupTest, ClientBootstrapTakesTheDisplayRateAndFeedsErrorsToAnalytics) {
  // Starts from -1 so that the 60 checked below can only have been set by the component's
  // start-up, which runs in the first frame.
  engine::Application::SetTargetFrameRate(-1);
  SceneManager::SetActiveScene(SceneManager::CreateScene("Entry"));
  engine::SceneObject::Create("ClientBootstrap")->AddComponent<ClientBootstrap>();
  Frames(1);
  EXPECT_EQ(engine::Application::targetFrameRate(), 60);
  // The recorder keeps errors only once a game has been stored, so this has to come before the
  // error is logged. The plain line that follows must not be recorded, which leaves exactly one
  // entry.
  devconsole::AnalyticsRecorder::InitGame(std::string("game"));
  engine::Debug::LogError("script failed");
  engine::Debug::Log("a plain line");
  Frames(1);
  ASSERT_EQ(devconsole::AnalyticsRecorder::errors().size(), 1u);
  EXPECT_EQ(devconsole::AnalyticsRecorder::errors()[0].message, "script failed");
  devconsole::AnalyticsRecorder::Reset();
}

// --- connector ---

// The client's login never answers; the test's ENet server drops each connection as soon
// as its transport is up, so no connect ever succeeds.
class SilentClientAuthenticator final : public netfw::NetworkAuthenticator {
 public:
  // Left empty on purpose of the scenario: with no answer from either side the login stays
  // pending, and the transport can be up without the connection ever counting as established.
  void OnClientAuthenticate() override {}
  void OnServerAuthenticate(netfw::NetworkConnectionToClient&) override {}
};

// Puts a real server on the loopback and lets the connector dial it from inside its scene. Tests
// steer it through Pump, which carries out the queued drops between frames, and read the result
// from the dial and scene-load counters.
class ConnectorTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    server = object::MakeRef<netfw::NetworkServer>(netfw::NetworkSettings{},
                                                   netfw::MakeEnetServerTransport(netfw::TransportSettings{}));
    // Runs inside the server's own event, so it only notes the connection id. The disconnect
    // itself waits for DropNew, which keeps the server from losing a connection while it is still
    // announcing it.
    server->onTransportConnected.Add([this](netfw::NetworkConnectionToClient* c) {
      ++dials;
      if (c && dropOnConnect) toDrop.push_back(c->connectionId());
    });
    // Port 0 lets the system choose a free port, so the real number is known only after this call.
    // The transfer data below must therefore be filled afterwards, and before the scene load
    // creates the connector that reads it.
    ASSERT_TRUE(server->Listen(0));
    core::CrossSceneState::serverTransferData->address = "127.0.0.1";
    core::CrossSceneState::serverTransferData->port = server->port();
    manager = object::MakeRef<net::CorvendNetworkManager>();
    manager->SetAuthenticator(&auth);
    // The callback creates the connector and keeps a raw pointer to it. The scene owns the
    // component, so the pointer is good only while that scene's objects live.
    SceneManager::RegisterBuiltInScene("CoreScene", {}, [this](engine::Scene) {
      connector = engine::SceneObject::Create("Connector")->AddComponent<ClientNetworkConnector>();
    });
    SceneManager::RegisterBuiltInScene("Disconnected", {}, [this](engine::Scene) { ++disconnectedLoads; });
    ASSERT_TRUE(SceneManager::LoadScene("CoreScene").IsValid());
  }
  void TearDown() override {
    // The client stops while the server is still there to talk to, then the manager goes, then the
    // server. The authenticator is a plain member that the manager refers to, so it outlives both.
    if (manager) manager->StopClient();
    manager.reset();
    if (server) server->Shutdown();
    server.reset();
    StartupTest::TearDown();
  }
  // Drops what connected since the last call (outside the server's own event).
  void DropNew() {
    // A connection may have ended by itself since its id was noted, so each id is looked up again
    // and skipped when the server no longer knows it.
    for (int id : toDrop)
      if (netfw::NetworkConnectionToClient* c = server->FindConnection(id)) c->Disconnect();
    toDrop.clear();
  }
  // Like RunUntil, but every check first drops the connections queued by the frame before. The
  // drop thus happens before the condition is read, even in the round where the condition ends the
  // loop.
  bool Pump(const std::function<bool()>& done, double seconds = 90) {
    return RunUntil([&] {
      DropNew();
      return done();
    }, seconds);
  }

  SilentClientAuthenticator auth;
  object::Ref<netfw::NetworkServer> server;
  object::Ref<net::CorvendNetworkManager> manager;
  ClientNetworkConnector* connector = nullptr;
  // Tests here leave this on, so every connection the server accepts is queued for a drop.
  bool dropOnConnect = true;
  std::vector<int> toDrop;
  // Counts transport connections seen by the server, not attempts made by the client. On the
  // loopback with a listening server the two agree.
  int dials = 0;
  int disconnectedLoads = 0;
};

TEST_F(ConnectorTest, TenDropsGiveNineRedialsOneSecondApartThenTheHandOver) {
  ASSERT_NE(connector, nullptr);
  Frames(1);
  EXPECT_EQ(connector->uri, "kcp://127.0.0.1:" + std::to_string(server->port()));
  double firstDrop = -1;
  // Remembers the simulated time of the first retry message, once; the negative start value marks
  // it as not yet seen. The loop ends when the scene for lost connections has loaded, which is the
  // hand-over.
  ASSERT_TRUE(Pump([&] {
    if (firstDrop < 0 && Count(LogType::Log, ClientNetworkConnector::kReconnecting) == 1)
      firstDrop = engine::Time::realtimeSinceStartup();
    return disconnectedLoads > 0;
  })) << dials << " dials";
  // One first dial plus nine redials make ten. The tenth drop has no attempt left, so it logs the
  // out-of-attempts line instead of a tenth retry message, hence 9 and 1 below.
  EXPECT_EQ(dials, 10);
  EXPECT_EQ(Count(LogType::Log, ClientNetworkConnector::kReconnecting), 9);
  EXPECT_EQ(Count(LogType::Log, ClientNetworkConnector::kOutOfAttempts), 1);
  EXPECT_EQ(Count(LogType::Log, net::TransferManager::kUnexpectedLossLog), 1);
  // The hand-over leaves its reason in the cross-scene state, because the connector's scene is
  // being replaced and the next page can only read what outlives it.
  EXPECT_EQ(core::CrossSceneState::kickMessage, net::TransferManager::kLostConnectionReason);
  EXPECT_TRUE(core::CrossSceneState::disconnectKicked);
  // Nine waits of at least a second of (frame-driven) real time each.
  EXPECT_GE(engine::Time::realtimeSinceStartup() - firstDrop, 8.9);
  // Nothing dials after the hand-over.
  Pump([] { return false; }, 1.5);
  // The extra 1.5 seconds are longer than the one-second gap between dials, so a retry still
  // pending would have raised this to 11.
  EXPECT_EQ(dials, 10);
  EXPECT_EQ(disconnectedLoads, 1);
}

TEST_F(ConnectorTest, ADropWhileADisconnectIsExpectedRedialsNothingAndHandsNothingOver) {
  ASSERT_TRUE(Pump([&] { return dials == 1; }));
  // The server has already been told to drop the connection, but no frame has run since, so the
  // client meets the drop with this flag set. Stepping a frame in between could let the normal
  // retry path start.
  connector->expectingDisconnect = true;
  ASSERT_TRUE(Pump([&] { return !manager->client(); }));
  // Two simulated seconds cover the one-second redial gap twice over, which makes the unchanged
  // dial count meaningful.
  Pump([] { return false; }, 2.0);
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(Count(LogType::Log, ClientNetworkConnector::kReconnecting), 0);
  EXPECT_EQ(Count(LogType::Log, net::TransferManager::kUnexpectedLossLog), 0);
  EXPECT_EQ(disconnectedLoads, 0);
}

TEST_F(ConnectorTest, OutsideCoreSceneADropIsHandedOverAtOnce) {
  ASSERT_TRUE(Pump([&] { return dials == 1; }));
  // Changes only which scene is active. The connector object lives on and still sees the drop, but
  // now treats it as final: one dial, no retry message, and no out-of-attempts message either,
  // since attempts were never used up.
  SceneManager::SetActiveScene(SceneManager::CreateScene("Arena"));
  ASSERT_TRUE(Pump([&] { return disconnectedLoads > 0; }));
  EXPECT_EQ(dials, 1);
  EXPECT_EQ(Count(LogType::Log, ClientNetworkConnector::kReconnecting), 0);
  EXPECT_EQ(Count(LogType::Log, ClientNetworkConnector::kOutOfAttempts), 0);
}

TEST(ClientNetworkConnectorUri, IsKcpAddressAndPort) {
  EXPECT_EQ(ClientNetworkConnector::BuildUri(core::ServerTransferData::kDefaultAddress,
                                             core::ServerTransferData::kDefaultPort),
            "kcp://localhost:7770");
}

// --- loading screens ---

TEST_F(StartupTest, TheDownloadPromptStartsAtTwoMillionBytesInWholeMegabytes) {
  struct Case {
    int64_t bytes;
    bool prompt;
    std::string text;
  };
  // The rows sit on both sides of each boundary. 1999999 is one byte below the threshold and
  // downloads without asking; 2999999 still reads 2MB because the size is cut down to whole
  // millions, not rounded; 3000000 is the first to read 3MB.
  const std::vector<Case> cases = {
      {1999999, false, ""},
      {2000000, true, "A 2MB update is required.\nWould you like to continue?"},
      {2999999, true, "A 2MB update is required.\nWould you like to continue?"},
      {3000000, true, "A 3MB update is required.\nWould you like to continue?"},
  };
  std::vector<std::string> echoed;
  LoadingScreenEcho::echo = [&](const std::string& text, bool) { echoed.push_back(text); };
  SceneManager::SetActiveScene(SceneManager::CreateScene("Screens"));
  for (const Case& c : cases) {
    // Both screen classes must follow the same rule. Form 0 builds the core screen and form 1 the
    // main menu screen, and the checks then go through their common base.
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(std::to_string(c.bytes) + (form == 0 ? " core" : " main menu"));
      object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Screen");
      // The object stays inactive while its references are filled in and is activated only
      // afterwards, so the component starts up with its spinner and button already in place.
      root->SetActive(false);
      object::Ref<engine::SceneObject> spinner = engine::SceneObject::Create("Spinner");
      object::Ref<engine::SceneObject> button = engine::SceneObject::Create("Continue");
      auto* continueButton = button->AddComponent<engine::Button>();
      BundleLoadingScreen* screen;
      if (form == 0) {
        auto* s = root->AddComponent<CoreLoadingScreen>();
        s->spinner = spinner;
        s->continueButton = object::Ref<engine::Button>(continueButton);
        screen = s;
      } else {
        auto* s = root->AddComponent<MainMenuLoadingScreen>();
        s->spinner = spinner;
        s->continueButton = object::Ref<engine::Button>(continueButton);
        screen = s;
      }
      root->SetActive(true);
      Frames(1);
      EXPECT_TRUE(screen->showContinueButton);
      EXPECT_FALSE(button->activeSelf());
      // The downloader is a single shared object, so the answer from the previous round is cleared
      // first. Otherwise a row that should prompt would find the download already accepted.
      BundleDownloader::Instance()->downloadAccepted = false;
      echoed.clear();
      screen->SetTotalDownloadSize(c.bytes);
      // Below the threshold the screen accepts on the player's behalf; from the threshold on it
      // waits. Spinner and button are opposites: exactly one of them is visible in either state.
      EXPECT_EQ(BundleDownloader::Instance()->downloadAccepted, !c.prompt);
      EXPECT_EQ(button->activeSelf(), c.prompt);
      EXPECT_EQ(spinner->activeSelf(), !c.prompt);
      if (c.prompt) {
        ASSERT_EQ(echoed.size(), 1u);
        EXPECT_EQ(echoed[0], c.text);
        // The click handler is called on the concrete class, so the base pointer is cast back
        // according to the form that created it.
        if (form == 0) static_cast<CoreLoadingScreen*>(screen)->ClickContinueButton();
        else static_cast<MainMenuLoadingScreen*>(screen)->ClickContinueButton();
        EXPECT_TRUE(BundleDownloader::Instance()->downloadAccepted);
        EXPECT_FALSE(button->activeSelf());
        EXPECT_TRUE(spinner->activeSelf());
      } else {
        EXPECT_TRUE(echoed.empty());
      }
      // Only the root is destroyed, which removes the screen before the next round builds its own
      // with a fresh spinner and button.
      engine::EngineObject::DestroyImmediate(root.get());
    }
  }
}

TEST_F(StartupTest, EachNewTextIsEchoedOnceAndAnErrorShowsTheErrorView) {
  std::vector<std::pair<std::string, bool>> echoed;
  LoadingScreenEcho::echo = [&](const std::string& text, bool error) { echoed.emplace_back(text, error); };
  SceneManager::SetActiveScene(SceneManager::CreateScene("Screens"));
  object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Screen");
  root->SetActive(false);
  root->AddComponent<engine::Canvas>();
  auto* screen = root->AddComponent<CoreLoadingScreen>();
  object::Ref<engine::SceneObject> textObject = engine::SceneObject::Create("Progress");
  screen->progressText = object::Ref<engine::Text>(textObject->AddComponent<engine::Text>());
  screen->errorWrapper = engine::SceneObject::Create("ErrorWrapper");
  screen->errorWrapper->SetActive(false);
  root->SetActive(true);
  Frames(1);
  EXPECT_TRUE(screen->canvas->enabled());
  // The same progress twice must give one echo: the screen compares with the text it showed last.
  // The same holds for the repeated error below.
  screen->SetProgress("Waiting for server...", 30);
  screen->SetProgress("Waiting for server...", 30);
  screen->SetError("Failed to download game content. An error has occurred.");
  screen->SetError("Failed to download game content. An error has occurred.");
  EXPECT_FALSE(textObject->activeSelf());
  EXPECT_TRUE(screen->errorWrapper->activeSelf());
  screen->RetryBtn_OnClick();  // no loader in the scene: only the view changes
  EXPECT_TRUE(textObject->activeSelf());
  EXPECT_FALSE(screen->errorWrapper->activeSelf());
  screen->SetError("Failed to download game content. An error has occurred.");  // after a retry: news again
  // The first entry comes from the screen itself at start-up, before the test calls anything.
  // Seven possible echoes shrink to four: one per distinct text, plus the error again after the
  // retry, which makes the same message count as new.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Connecting to Server", false},
      {"Waiting for server...", false},
      {"Failed to download game content. An error has occurred.", true},
      {"Failed to download game content. An error has occurred.", true},
  };
  EXPECT_EQ(echoed, expected);
  // The error text goes to the echo but does not replace the progress text, so the label still
  // holds the last progress.
  EXPECT_EQ(screen->progressText->text, "Waiting for server...");
  screen->Close();
  // Closing disables the canvas and leaves the object itself in place.
  EXPECT_FALSE(screen->canvas->enabled());
}

TEST_F(StartupTest, TheMainMenuScreenShowsAnErrorAndRetriesThroughTheMenu) {
  std::vector<std::pair<std::string, bool>> echoed;
  LoadingScreenEcho::echo = [&](const std::string& text, bool error) { echoed.emplace_back(text, error); };
  SceneManager::SetActiveScene(SceneManager::CreateScene("MainMenu"));
  object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Screen");
  root->SetActive(false);
  root->AddComponent<engine::Canvas>();
  auto* screen = root->AddComponent<MainMenuLoadingScreen>();
  screen->canvas = object::Ref<engine::Canvas>(root->GetComponent<engine::Canvas>());
  screen->logo = engine::SceneObject::Create("Logo");
  screen->spinner = engine::SceneObject::Create("Spinner");
  screen->errorWrapper = engine::SceneObject::Create("ErrorWrapper");
  screen->mainContentCanvasGroup =
      object::Ref<engine::CanvasGroup>(engine::SceneObject::Create("Main")->AddComponent<engine::CanvasGroup>());
  int retries = 0;
  // The menu screen does not reconnect by itself; it calls this hook, and the counter shows that
  // one press gives one call.
  screen->sceneManagerRetry = [&] { ++retries; };
  root->SetActive(true);
  Frames(1);
  EXPECT_FALSE(screen->errorWrapper->activeSelf());
  EXPECT_LT(screen->mainContentCanvasGroup->alpha, 0.5f);  // fading in over a second
  // With the frame before, this is 71 frames or about 1.18 seconds, past the one-second fade, so
  // the alpha has to have settled at exactly 1.
  Frames(70);
  EXPECT_FLOAT_EQ(screen->mainContentCanvasGroup->alpha, 1.0f);
  screen->SetProgress("Failed to connect. Retrying in 0.5s..", 0);
  screen->SetError("<b>Failed to connect.</b> Are you connected to the internet?");
  EXPECT_TRUE(screen->errorWrapper->activeSelf());
  EXPECT_FALSE(screen->logo->activeSelf());
  EXPECT_FALSE(screen->spinner->activeSelf());
  screen->Retry();
  EXPECT_EQ(retries, 1);
  // Retrying swaps the error view for the spinner again. It echoes nothing, as the expected list
  // below ends with the error.
  EXPECT_FALSE(screen->errorWrapper->activeSelf());
  EXPECT_TRUE(screen->spinner->activeSelf());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Failed to connect. Retrying in 0.5s..", false},
      {"<b>Failed to connect.</b> Are you connected to the internet?", true},
  };
  EXPECT_EQ(echoed, expected);
  screen->Close();
  EXPECT_FALSE(screen->canvas->enabled());
  // Close can be undone on this screen: Show turns the same canvas back on.
  screen->Show();
  EXPECT_TRUE(screen->canvas->enabled());
}

TEST_F(StartupTest, OnAHandheldTheCoreScreenEnlargesItsBottomCard) {
  // The handheld flag and the density are static, so both are put back at the end of the test.
  // They must be set before the screen starts, because the layout is chosen then.
  engine::Screen::SetHandheld(true);
  engine::Screen::SetDpi(400);
  SceneManager::SetActiveScene(SceneManager::CreateScene("Screens"));
  object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Screen");
  root->SetActive(false);
  auto* screen = root->AddComponent<CoreLoadingScreen>();
  object::Ref<engine::SceneObject> card = engine::SceneObject::Create("BottomCard");
  screen->bottomCard = object::Ref<engine::RectTransform>(card->AddComponent<engine::RectTransform>());
  root->SetActive(true);
  Frames(1);
  EXPECT_EQ(screen->bottomCard->localScale().x, 1.1f);
  EXPECT_EQ(screen->bottomCard->anchoredPosition().y, 185.0f);
  EXPECT_EQ(engine::Screen::orientation(), engine::ScreenOrientation::LandscapeLeft);
  engine::Screen::SetHandheld(false);
  engine::Screen::SetDpi(0);
}

TEST_F(StartupTest, AScreenOnAProcessThatIsNotAClientClosesAtOnce) {
  // The role is changed before the screen is created, since it is checked at start-up. A server
  // process has nobody to show the screen to, so the canvas goes off and not even the first text
  // is set.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  SceneManager::SetActiveScene(SceneManager::CreateScene("Screens"));
  object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Screen");
  root->AddComponent<engine::Canvas>();
  auto* screen = root->AddComponent<CoreLoadingScreen>();
  Frames(1);
  EXPECT_FALSE(screen->canvas->enabled());
  EXPECT_EQ(screen->shownText(), "");
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
}

// The loading image from a real HTTP server on the loopback.
class ImageServer {
 public:
  // Builds the picture, registers the two routes, then binds and listens. The constructor returns
  // only when the server is running, so a test may request an address at once.
  ImageServer() {
    // Four by four pixels with four bytes each make 64 bytes. The test later recognises the
    // picture by its width of 4.
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
    const std::vector<std::uint8_t> png = engine::ImageCodec::EncodePng(pixels, 4, 4, 4);
    body_.assign(png.begin(), png.end());
    server_.Get("/game.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(body_, "image/png");
    });
    server_.Get("/missing.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 404;
    });
    // Binding happens on this thread so the port is known before the listener starts.
    // listen_after_bind blocks until the server is stopped, which is why it gets a thread of its
    // own.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ImageServer() {
    // Stopping ends the blocking listen call, and only then can the join return. Destroying a
    // std::thread that has not been joined would terminate the process.
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Atomic because the handlers count on the HTTP server's threads while the test reads on its
  // own. Requests for both routes are counted.
  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  std::string body_;
  int port_ = 0;
  std::thread thread_;
};

class ImageTest : public StartupTest {
 protected:
  // Creates a core screen with only the image slot filled. The remaining references stay empty, so
  // the screen must cope without text, spinner and button.
  CoreLoadingScreen* MakeScreen() {
    object::Ref<engine::SceneObject> root = engine::SceneObject::Create("Screen");
    root->SetActive(false);
    auto* screen = root->AddComponent<CoreLoadingScreen>();
    screen->gameImage = object::Ref<engine::RawImage>(
        engine::SceneObject::Create("GameImage")->AddComponent<engine::RawImage>());
    root->SetActive(true);
    return screen;
  }
  void SetUp() override {
    StartupTest::SetUp();
    SceneManager::SetActiveScene(SceneManager::CreateScene("Screens"));
  }
  // Each test gets its own server and counter, so the request counts start at zero.
  ImageServer images;
};

TEST_F(ImageTest, ASecondJoinShowsTheCachedImageWithoutARequest) {
  core::CrossSceneState::serverTransferData->loadingImageUrl = images.Url("/game.png");
  CoreLoadingScreen* first = MakeScreen();
  ASSERT_TRUE(RunUntil([&] { return first->imageLoadDone(); }, 60));
  EXPECT_EQ(images.hits, 1);
  ASSERT_TRUE(first->gameImage->texture);
  EXPECT_EQ(first->gameImage->texture->width(), 4);
  EXPECT_EQ(CoreLoadingScreen::gameImageCache.count(images.Url("/game.png")), 1u);
  // Sixty frames are one second, longer than the fade, so the alpha is at its end value.
  Frames(60);  // the 0.7 s fade
  EXPECT_FLOAT_EQ(first->gameImage->color.a, 1.0f);

  CoreLoadingScreen* second = MakeScreen();
  Frames(1);
  EXPECT_TRUE(second->imageLoadDone());
  // Compares the pointers, not the pixels: the second screen reuses the very texture the first one
  // made. One frame is enough for it, as there is no request to wait for.
  EXPECT_EQ(second->gameImage->texture.get(), first->gameImage->texture.get());
  EXPECT_LT(second->gameImage->color.a, 1.0f);  // it fades in as well
  Frames(60);
  EXPECT_FLOAT_EQ(second->gameImage->color.a, 1.0f);
  EXPECT_EQ(images.hits, 1);

  CoreLoadingScreen::OnReload();  // the cache goes: the next screen asks again
  // With the cache empty the same address has to be fetched again, which the hit count of 2
  // confirms. Without the reload above, it would have stayed at 1.
  CoreLoadingScreen* third = MakeScreen();
  ASSERT_TRUE(RunUntil([&] { return third->imageLoadDone(); }, 60));
  EXPECT_EQ(images.hits, 2);
}

TEST_F(ImageTest, AFailedImageStaysTransparentAndTheScreenGoesOn) {
  core::CrossSceneState::serverTransferData->loadingImageUrl = images.Url("/missing.png");
  CoreLoadingScreen* screen = MakeScreen();
  ASSERT_TRUE(RunUntil([&] { return screen->imageLoadDone(); }, 60));
  Frames(60);
  // A failed load still counts as done, but starts no fade: after a full second the image is as
  // transparent as at the start. Nothing enters the cache, so a later screen could try the address
  // again.
  EXPECT_EQ(screen->gameImage->color.a, 0.0f);
  EXPECT_FALSE(screen->gameImage->texture);
  EXPECT_TRUE(CoreLoadingScreen::gameImageCache.empty());
  EXPECT_EQ(Count(LogType::Error, CoreLoadingScreen::kImageFailed), 1);
  // The failure stays confined to the picture; progress texts keep working on the same screen.
  screen->SetProgress("Waiting for server...", 30);
  EXPECT_EQ(screen->shownText(), "Waiting for server...");
}

// The disconnect button and the page after a kick, in the program's scene flow.
class FlowTest : public StartupTest {
 protected:
  // Registers the four scenes but loads none; each test picks its entry point. Screens and pages
  // are created in the load callbacks, so the pointers below are set only by loading the scene and
  // are replaced when it loads again.
  void SetUp() override {
    StartupTest::SetUp();
    SceneManager::RegisterBuiltInScene("CoreScene", {}, [this](engine::Scene) {
      engine::SceneObject::Create("Connector")->AddComponent<ClientNetworkConnector>()->expectingDisconnect = false;
      object::Ref<engine::SceneObject> root = engine::SceneObject::Create("CoreLoadingScreen");
      screen = root->AddComponent<CoreLoadingScreen>();
    });
    SceneManager::RegisterBuiltInScene("MainMenu", {}, [this](engine::Scene) { ++mainMenuLoads; });
    SceneManager::RegisterBuiltInScene("Login", {}, [this](engine::Scene) { ++loginLoads; });
    SceneManager::RegisterBuiltInScene("Disconnected", {}, [this](engine::Scene) {
      page = engine::SceneObject::Create("DisconnectedScreen")->AddComponent<DisconnectedScreen>();
      // Walks over the addresses of the three button references so that each is assigned a newly
      // created button of its own.
      for (auto* slot : {&page->continueButton, &page->logoutButton, &page->quitButton})
        *slot = object::Ref<engine::Button>(engine::SceneObject::Create("Button")->AddComponent<engine::Button>());
      page->reasonText = object::Ref<engine::Text>(engine::SceneObject::Create("Reason")->AddComponent<engine::Text>());
    });
  }
  static bool Shown(const object::Ref<engine::Button>& b) { return b->sceneObject()->activeSelf(); }

  CoreLoadingScreen* screen = nullptr;
  DisconnectedScreen* page = nullptr;
  int mainMenuLoads = 0;
  int loginLoads = 0;
};

TEST_F(FlowTest, TheDisconnectButtonPressedTwiceDisconnectsOnce) {
  ASSERT_TRUE(SceneManager::LoadScene("CoreScene").IsValid());
  Frames(1);
  ASSERT_NE(screen, nullptr);
  screen->DisconnectBtn_OnClick();
  EXPECT_TRUE(net::TransferManager::IsExpectingDisconnect());
  screen->DisconnectBtn_OnClick();
  // Ten frames give the scene change time to finish, and would also let a second load from the
  // second press show up in the counter.
  Frames(10);
  EXPECT_EQ(mainMenuLoads, 1);
  // Leaving by the player's own choice is not a kick, so the flag that marks one stays down.
  EXPECT_FALSE(core::CrossSceneState::disconnectKicked);
  EXPECT_EQ(Count(LogType::Warning, "already under way"), 0);
}

TEST_F(FlowTest, AForcedLogoutOffersLogoutOnceAndTheNextVisitContinueOnly) {
  // Sets up the state a kick would leave behind: a message, the demand to log out, and the
  // transport's last error. The page reads all three when its scene loads.
  core::CrossSceneState::kickMessage = "User does not have permission to access Corvend";
  core::CrossSceneState::kickForceLogout = true;
  net::CorvendNetworkManager::lastClientError = "Timeout: the server stopped answering";
  int cleared = 0;
  DisconnectedScreen::clearSavedAccount = [&] { ++cleared; };

  ASSERT_TRUE(SceneManager::LoadScene("Disconnected").IsValid());
  Frames(1);
  // The page joins the kick message and the client error with a line break.
  EXPECT_EQ(page->reasonText->text,
            "User does not have permission to access Corvend\nTimeout: the server stopped answering");
  EXPECT_FALSE(Shown(page->continueButton));
  EXPECT_TRUE(Shown(page->logoutButton));
  EXPECT_TRUE(Shown(page->quitButton));
  // The page consumes the flag when it shows. Left set, it would force a logout on the next visit
  // as well, for a kick that did not ask for one.
  EXPECT_FALSE(core::CrossSceneState::kickForceLogout);

  net::CorvendNetworkManager::lastClientError.reset();
  core::CrossSceneState::kickMessage = "Kicked from server: Failed to authenticate.";
  ASSERT_TRUE(SceneManager::LoadScene("Disconnected").IsValid());
  Frames(1);
  // With no client error the line break is still appended, so the text ends in an empty second
  // line.
  EXPECT_EQ(page->reasonText->text, "Kicked from server: Failed to authenticate.\n");
  EXPECT_TRUE(Shown(page->continueButton));
  EXPECT_FALSE(Shown(page->logoutButton));
  EXPECT_FALSE(Shown(page->quitButton));
  page->ContinueButton_OnClick();
  EXPECT_EQ(mainMenuLoads, 1);

  // The continue button has moved on to the main menu, so the scene is loaded again to get a new
  // page for the logout path. The handler is called directly, although its button is hidden on
  // this visit.
  ASSERT_TRUE(SceneManager::LoadScene("Disconnected").IsValid());
  Frames(1);
  page->LogoutButton_OnClick();
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(loginLoads, 1);
  // The hook captures the local counter by reference and is static, so it must not outlive this
  // test.
  DisconnectedScreen::clearSavedAccount = nullptr;
}

}  // namespace
}  // namespace corvend::content
