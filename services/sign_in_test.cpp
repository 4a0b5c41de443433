// Google sign-in through the loopback redirect, the sign-in flow and the username page,
// and the desktop bridge, against the loopback stand-ins of sign_in_peers.h.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/input/input_registration.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "services/auth_manager.h"
#include "services/desktop_bridge.h"
#include "services/internal_http_manager.h"
#include "services/login_app.h"
#include "services/login_scene.h"
#include "services/loopback_redirect.h"
#include "services/services_registration.h"
#include "services/testing/sign_in_peers.h"

namespace corvend::services {
namespace {

namespace fs = std::filesystem;
using testing::SignInPeers;

// Gives a test its own loopback peers, scratch directory and recorded browser. The hooks it
// installs are statics of AuthManager whose lambdas capture this fixture, so they must be cleared
// in TearDown before the fixture is destroyed.
class SignInTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The static counter separates tests of one process and the process id separates parallel
    // runs, so two tests do not share a data directory.
    static int counter = 0;
    root = fs::temp_directory_path() / ("corvend-signin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A directory of the same name can remain from an earlier run that ended before TearDown and
    // had the same process id.
    fs::remove_all(root);
    fs::create_directories(root / "run");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    engine::Application::SetPersistentDataPath((root / "data").string());
    InternalHttpManager::ResetForTesting();
    SetSettingsForTesting(peers.Settings());
    // The URL is recorded before `browse` runs, so `opened` also counts a page that nobody
    // answers. The hook reports success even when `browse` is null.
    AuthManager::openBrowser = [this](const std::string& url) {
      opened.push_back(url);
      if (browse) browse(url);
      return true;
    };
    AuthManager::storeString = [this](const std::string& k, const std::string& v) { stored[k] = v; };
    AuthManager::googleAnswerTimeout = std::chrono::seconds(20);
  }
  // Undoes SetUp and whatever the tests put into statics. Release comes before JoinBrowsers so
  // that no answer is still held back when the wait begins, and the scratch directory goes last,
  // after the base fixture has shut down.
  void TearDown() override {
    peers.Release();
    peers.JoinBrowsers();
    AuthManager::openBrowser = nullptr;
    AuthManager::storeString = nullptr;
    AuthManager::googleAnswerTimeout = AuthManager::kGoogleAnswerTimeout;
    LoginApp::internetReachable = nullptr;
    LoginApp::steamToken = nullptr;
    SteamLuauAPI::ResetForTesting();
    engine::ResetScreenState();
    InternalHttpManager::ResetForTesting();
    SetSettingsForTesting(PlatformSettings());
    EngineTest::TearDown();
    fs::remove_all(root);
  }
  // Alternates game frames with short real sleeps, because the answers come from other threads in
  // real time while the code under test moves on by frames. It gives up after 3000 rounds, which
  // is 30 s of game time and at least 6 s of real time.
  template <class Done>
  void RunUntil(Done done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The condition is evaluated once more here, so it must be repeatable. A failed ASSERT leaves
    // this helper but not the calling test, which continues with its next statement.
    ASSERT_TRUE(done());
  }
  // Runs a whole Google sign-in and returns its result, or null when the task did not complete, so
  // callers check the pointer first. A refusal is still a completed task, with Item1 false and the
  // text in Item2.
  Ref<SignInResult> SignIn() {
    Ref<SignInTask> task = AuthManager::AuthWithGoogle();
    RunUntil([&] { return task->IsCompleted(); });
    EXPECT_EQ(task->Status(), object::TaskStatus::Completed) << task->ErrorMessage();
    return task->Status() == object::TaskStatus::Completed ? task->Result() : nullptr;
  }
  // Searches the lines of all log types for a substring, so a secret embedded in a longer message
  // is found too.
  bool AnyLogHolds(const std::string& text) const {
    for (const auto& [type, line] : logged)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void ExpectNoSecretLogged() const {
    for (const char* s : {"id-token-1", "refresh-token-1", "google-access-1", "auth-code-1", SignInPeers::kClientSecret})
      EXPECT_FALSE(AnyLogHolds(s)) << s;
  }

  SignInPeers peers;
  fs::path root;
  std::vector<std::string> opened;
  std::map<std::string, std::string> stored;
  // The default browser follows the URL at once. A test replaces it to tamper with the answer or
  // to delay it, or sets it to null so that no answer comes.
  std::function<void(const std::string&)> browse = [this](const std::string& url) { peers.Browse(url); };
};

// A connection to `port` on loopback (the caller closes it).
int ConnectLoopback(int port) {
  // Port and address go into the structure in network byte order. A failed connect is reported as
  // a test failure, yet the descriptor is still returned and still has to be closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST_F(SignInTest, GoogleThroughTheBrowserSavesTheSessionWithAVerifiedPkceCode) {
  // The browser opens a connection it never uses and one it closes before the request.
  int idle = -1;
  browse = [&](const std::string& url) {
    const std::string marker = "127.0.0.1%3A";
    const int port = std::stoi(url.substr(url.find(marker) + marker.size()));
    // This connection stays open until the end of the test, so the sign-in has to finish while a
    // silent client is still connected.
    idle = ConnectLoopback(port);
    ::close(ConnectLoopback(port));
    peers.Browse(url);
  };
  int authed = 0;
  // `authed` is static and the handler refers to a local counter, so the handler is removed right
  // after the sign-in.
  const auto token = AuthManager::authed.Add([&] { ++authed; });
  const Ref<SignInResult> r = SignIn();
  AuthManager::authed.Remove(token);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Item1) << r->Item2;
  EXPECT_EQ(r->Item2, "");
  // The authorization request: S256, a state, the loopback redirect on the bound port.
  ASSERT_EQ(opened.size(), 1u);
  const auto auth = peers.Received("/authorize");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].params.at("code_challenge_method"), "S256");
  EXPECT_EQ(auth[0].params.at("scope"), "openid email profile");
  EXPECT_EQ(auth[0].params.at("client_id"), SignInPeers::kClientId);
  EXPECT_TRUE(auth[0].params.at("redirect_uri").starts_with("http://127.0.0.1:"));
  EXPECT_GE(auth[0].params.at("state").size(), 32u);
  // The URL is visible in the browser, so the client secret must not be part of it.
  EXPECT_EQ(opened[0].find(SignInPeers::kClientSecret), std::string::npos);
  // The token request carried the verifier of that challenge, and the same redirect.
  EXPECT_TRUE(peers.verifierMatched());
  const auto tokens = peers.Received("/token");
  ASSERT_EQ(tokens.size(), 1u);
  // The code is bound to the redirect address it was issued for, so the exchange must repeat that
  // address exactly, port included.
  EXPECT_EQ(tokens[0].params.at("redirect_uri"), auth[0].params.at("redirect_uri"));
  // The identity sign-in, and what it left behind.
  const auto idp = peers.Received("/v1/accounts:signInWithIdp");
  ASSERT_EQ(idp.size(), 1u);
  EXPECT_EQ(idp[0].target, std::string("/v1/accounts:signInWithIdp?key=") + SignInPeers::kApiKey);
  // The whole body is compared as text: the access token travels as a form-encoded string inside
  // the JSON, and a changed key order or spacing would fail here.
  EXPECT_EQ(idp[0].body,
            R"({"postBody":"access_token=google-access-1&providerId=google.com","requestUri":"http://localhost","returnSecureToken":true})");
  ASSERT_TRUE(AuthManager::GetSavedAccount());
  EXPECT_EQ(AuthManager::GetSavedAccount()->refreshToken, "refresh-token-1");
  EXPECT_EQ(InternalHttpManager::AuthToken(), "id-token-1");
  // The refresh token must reach the string store as well as the saved account, while the id token
  // is what the HTTP manager uses for later requests.
  EXPECT_EQ(stored["firebase_refreshToken"], "refresh-token-1");
  EXPECT_EQ(authed, 1);
  ExpectNoSecretLogged();
  ::close(idle);
}

TEST_F(SignInTest, GoogleRefusalsEndWithTheirTexts) {
  // One refusal: `arrange` changes the browser or the peers just before the sign-in, and `ok` and
  // `text` are the expected Item1 and Item2.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool ok;
    std::string text;
  };
  std::vector<Case> cases = {
      {"an answer for another sign-in", [this] {
         browse = [this](const std::string& url) {
           // Cuts the redirect at "state=" and appends a forged value, so the code is still
           // genuine and the state is the thing that fails.
           peers.Browse(url, [](std::string loc) { return loc.substr(0, loc.find("state=")) + "state=forged"; });
         };
       }, false, "Sign in refused: the browser's answer does not belong to this sign-in"},
      {"declined at the provider", [this] {
         browse = [this](const std::string& url) {
           peers.Browse(url, [](std::string loc) {
             // "code=auth-code-1" is 16 characters long, so exactly the code parameter becomes an
             // error parameter and the state remains valid.
             return loc.replace(loc.find("code=auth-code-1"), 16, "error=access_denied");
           });
         };
       }, false, "Sign in cancelled"},
      {"nobody answers", [this] {
         browse = nullptr;
         // Shortens the wait from the fixture's 20 s, so that the timeout falls well within the
         // polling of RunUntil.
         AuthManager::googleAnswerTimeout = std::chrono::milliseconds(200);
       }, false, "Sign in cancelled"},
      {"the identity service refuses", [this] { peers.refuseIdentity = true; }, false, "Authentication request failed"},
      {"no access token", [this] { peers.grantEmptyAccessToken = true; }, false, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peers and the default browser are restored before `arrange`, because all cases share one
    // fixture and a refusal set by one would carry over to the next.
    peers.refuseIdentity = false;
    peers.grantEmptyAccessToken = false;
    browse = [this](const std::string& url) { peers.Browse(url); };
    c.arrange();
    // The peers keep counting across the cases, so the check below compares with this starting
    // value instead of zero.
    const std::size_t idpBefore = peers.Count("/v1/accounts:signInWithIdp");
    const Ref<SignInResult> r = SignIn();
    // The browser's work is finished before the next case replaces `browse` and the peers' flags.
    peers.JoinBrowsers();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Item1, c.ok);
    EXPECT_EQ(r->Item2, c.text);
    EXPECT_FALSE(AuthManager::GetSavedAccount());  // nothing saved on any refusal
    // The texts that begin with "Sign in" belong to attempts that stop at the browser's answer, so
    // the identity service must not have been called for them.
    if (c.text.starts_with("Sign in")) {
      EXPECT_EQ(peers.Count("/v1/accounts:signInWithIdp"), idpBefore);
    }
  }
  EXPECT_TRUE(Logged(engine::LogType::Log, "Login cancelled."));
  ExpectNoSecretLogged();
}

TEST_F(SignInTest, GoogleCodeExchangeFailureFaultsAndABusyPortIsNamed) {
  // A forged code: the token endpoint refuses, the task faults.
  browse = [this](const std::string& url) {
    // Replaces just the 11 characters of the code. The state still matches, so the redirect is
    // accepted and the failure comes from the token endpoint.
    peers.Browse(url, [](std::string loc) { return loc.replace(loc.find("auth-code-1"), 11, "auth-code-X"); });
  };
  // The task is driven by hand here because SignIn expects completion, while a refused exchange
  // must end as a fault.
  Ref<SignInTask> task = AuthManager::AuthWithGoogle();
  RunUntil([&] { return task->IsCompleted(); });
  EXPECT_EQ(task->Status(), object::TaskStatus::Faulted);
  EXPECT_NE(task->ErrorMessage().find("HTTP 400"), std::string::npos);
  // The error names the HTTP status but must not repeat the code that was sent.
  EXPECT_EQ(task->ErrorMessage().find("auth-code-X"), std::string::npos);

  // The registered port taken by another program.
  LoopbackRedirectListener squatter;
  std::string error;
  // Port 0 lets the system pick a free port. The listener then holds it, and that same number is
  // configured below as the redirect port.
  ASSERT_TRUE(squatter.Bind(0, error)) << error;
  PlatformSettings s = peers.Settings();
  s.googleRedirectPort = squatter.port();
  SetSettingsForTesting(s);
  const Ref<SignInResult> r = SignIn();
  ASSERT_TRUE(r);
  // Unlike the refused exchange, a busy port gives a completed task with a readable text.
  EXPECT_FALSE(r->Item1);
  EXPECT_NE(r->Item2.find("port " + std::to_string(squatter.port()) + " on 127.0.0.1 is in use"), std::string::npos)
      << r->Item2;
}

TEST(LoopbackRequestTest, ParsesOnlyAGetWithAWellFormedQuery) {
  // Covers both decodings in one value: %2F becomes a slash and the plus sign a space, so
  // "a%2Fb+c" reads "a/b c".
  const auto ok = ParseLoopbackRequest("GET /?code=a%2Fb+c&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->path, "/");
  EXPECT_EQ(ok->query.at("code"), "a/b c");
  EXPECT_EQ(ReadRedirect(*ok, "s1").code, "a/b c");
  // A request that parses well still yields no code when its state differs from the expected one,
  // and an empty expected state does not match either.
  EXPECT_FALSE(ReadRedirect(*ok, "s2").code);
  EXPECT_FALSE(ReadRedirect(*ok, "").code);
  // In order: a wrong method, an absolute URL as target, a cut-off escape, a repeated parameter,
  // an unsupported version, a space in the target, and a request line without its line ending.
  for (const char* bad : {"POST /?code=a HTTP/1.1\r\n", "GET http://evil/ HTTP/1.1\r\n", "GET /?code=%4 HTTP/1.1\r\n",
                          "GET /?state=a&state=b HTTP/1.1\r\n", "GET / HTTP/2\r\n", "GET /a b HTTP/1.1\r\n",
                          "GET /?code=a HTTP/1.1"}) {
    std::string why;
    EXPECT_FALSE(ParseLoopbackRequest(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
  // RFC 7636's own example pair.
  EXPECT_EQ(Pkce::ChallengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const Pkce p = Pkce::Make();
  // 43 characters is the shortest verifier that PKCE permits.
  EXPECT_EQ(p.verifier.size(), 43u);
  EXPECT_NE(Pkce::Make().verifier, p.verifier);
}

// ---- the flow, through a recording view

struct RecordingView : LoginView, PickUsernameView {
  // Keeps the page and the full-screen flag; the third argument is dropped, so no test here can
  // check it.
  void RouteToPage(LoginPage p, bool full, bool) override { pages.push_back({p, full}); }
  void ShowError(const std::string& m) override { errors.push_back(m); }
  void SetSteamLoading(bool l) override { steamLoading = l; }
  void LoadMainMenu() override { ++mainMenus; }
  void SetResponse(const std::string& t) override { response = t; }
  void SetContinueButtonState(bool e) override { continueEnabled = e; }
  std::vector<std::pair<LoginPage, bool>> pages;
  std::vector<std::string> errors;
  // Starts true so that a later false proves SetSteamLoading was called. The initial text of
  // `response` likewise differs from the real answers.
  bool steamLoading = true;
  int mainMenus = 0;
  std::string response = "unset";
  bool continueEnabled = false;
};

TEST_F(SignInTest, AnAccountLessPlayerLandsOnTheUsernamePageFullScreenOnThePhone) {
  engine::Screen::SetHandheld(true);
  engine::Screen::SetDpi(460);
  // 1080 by 2340 pixels at 460 dots per inch is about 2.3 by 5.1 inches. The screen is set up
  // before the scene is loaded, so the login screen meets the phone form from its first frame.
  engine::Screen::SetResolution(1080, 2340, true);
  ASSERT_EQ(engine::Screen::deviceForm(), engine::DeviceForm::Phone);
  engine::SceneManager::RegisterBuiltInScene("Login", {}, &BuildLoginScene);
  engine::SceneManager::LoadScene("Login");
  clock.StepFrame(0.01);
  auto* screen = engine::EngineObject::FindFirstObjectByType<LoginScreen>();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->mobileCanvas->activeSelf());
  EXPECT_FALSE(screen->desktopCanvas->activeSelf());
  EXPECT_FALSE(screen->appleBtn->activeSelf());
  EXPECT_TRUE(screen->mobileLoginPage->activeSelf());
  screen->app().PressContinueWithGoogle();
  // Loading is set within the press itself, before another frame runs.
  EXPECT_TRUE(screen->app().loading);
  RunUntil([&] { return screen->mobilePickUsernamePage->activeSelf(); });
  EXPECT_FALSE(screen->mobileLoginPage->activeSelf());
  // Thirty frames of 0.01 s make 0.3 s, comfortably past the end of the animation, so the anchor
  // below is at its resting value.
  clock.Step(30, 0.01);  // the sheet's 0.12 s
  EXPECT_NEAR(screen->mobileBottom->anchorMax().y, 0.74f, 1e-4f);
  EXPECT_FALSE(screen->app().loading);
  EXPECT_FALSE(screen->mobileLoadingPage->activeSelf());
  EXPECT_EQ(peers.Count("/users/self"), 1u);
  EXPECT_EQ(peers.Received("/users/self")[0].authorization, "Bearer id-token-1");
}

TEST_F(SignInTest, PressingGoogleAgainReplacesTheWaitingSignInQuietly) {
  int presses = 0;
  browse = [&](const std::string& url) {
    if (++presses == 2) peers.Browse(url);  // the first browser window is abandoned
  };
  RecordingView view;
  LoginApp app(view);
  app.PressContinueWithGoogle();
  // Gives the first sign-in a few frames to get under way, so that the second press meets one that
  // is waiting.
  clock.Step(3, 0.01);
  app.PressContinueWithGoogle();
  RunUntil([&] { return !view.pages.empty(); });
  // Extra frames after the page change give the replaced sign-in a chance to report an error,
  // which would then show in `view.errors`.
  clock.Step(5, 0.01);
  // The streamed text is evaluated when the check fails, that is, when the list is not empty, so
  // front() has an element.
  EXPECT_TRUE(view.errors.empty()) << view.errors.front();
  EXPECT_EQ(view.pages.back(), std::make_pair(LoginPage::PickUsername, true));
  // The abandoned attempt never got a code, so one exchange is all that may reach the token
  // endpoint.
  EXPECT_EQ(peers.Count("/token"), 1u);
  EXPECT_FALSE(app.loading);
}

TEST_F(SignInTest, FiveKeysInATenthOfASecondMakeOneCheckAfterTheDelay) {
  InternalHttpManager::SetAuthToken("id-token-1");
  RecordingView view;
  PickUsernamePage page(view);
  // The page takes its time as an argument, so this variable drives the delay and not the
  // fixture's clock. The keys fall at 0, 0.02, 0.04, 0.06 and 0.08 s.
  float now = 0;
  std::string name;
  for (const char c : std::string("corvo")) {
    name += c;
    page.UsernameValueChanged(now);
    page.Tick(now, name);
    now += 0.02f;
  }
  // The loop leaves `now` one step past the last key: 0.10 minus 0.02 gives 0.08 s. With a delay
  // of 0.15 s the check can go out from about 0.23 s on.
  const float lastKey = now - 0.02f;
  float checkedAt = -1;
  for (; now < 1.0f; now += 0.01f) {
    const auto before = page.checksSent();
    page.Tick(now, name);
    // Keeps the time of the first check. A second one would show in the count below instead.
    if (page.checksSent() != before && checkedAt < 0) checkedAt = now;
  }
  EXPECT_EQ(page.checksSent(), 1u);
  EXPECT_GE(checkedAt - lastKey, 0.15f);
  RunUntil([&] { return view.continueEnabled; });
  const auto checks = peers.Received("/users/availability");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].params.at("username"), "corvo");
  // An empty name sends nothing and keeps continue off; Submit then does nothing.
  page.CheckUsername("");
  EXPECT_FALSE(view.continueEnabled);
  page.Submit("");
  clock.Step(5, 0.01);
  EXPECT_EQ(peers.Count("/users/availability"), 1u);
  EXPECT_EQ(peers.Count("/users/self"), 0u);
}

TEST_F(SignInTest, OnlyTheLatestNameCheckApplies) {
  InternalHttpManager::SetAuthToken("id-token-1");
  // A held name gets its answer when Release is called, which lets the older check finish after
  // the newer one. The space and the ampersand also test the encoding.
  peers.heldNames = {"slow & free"};
  peers.takenNames = {"taken"};
  RecordingView view;
  PickUsernamePage page(view);
  page.CheckUsername("slow & free");  // answers "available", late
  // Waits until the first request has arrived, so that it is certainly the older of the two.
  RunUntil([&] { return peers.Count("/users/availability") == 1; });
  page.CheckUsername("taken");
  RunUntil([&] { return view.response == "Username is unavailable."; });
  peers.Release();
  // Both answers are now sent, and the ten frames that follow let the late "available" reach the
  // page, where it must change nothing.
  RunUntil([&] { return peers.availabilityAnswered() == 2; });
  clock.Step(10, 0.01);
  EXPECT_FALSE(view.continueEnabled);
  EXPECT_EQ(view.response, "Username is unavailable.");
  // The name reached the coordinator intact.
  EXPECT_EQ(peers.Received("/users/availability")[0].params.at("username"), "slow & free");
  // Without the %26 the ampersand would end the parameter and the coordinator would see a shorter
  // name.
  EXPECT_NE(peers.Received("/users/availability")[0].target.find("slow%20%26%20free"), std::string::npos);
}

TEST_F(SignInTest, AnEmptySteamTokenEndsLoadingSilently) {
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("SteamLuauAPI");
  holder->AddComponent<SteamLuauAPI>();
  RecordingView view;
  LoginApp app(view);
  app.AuthenticateFirebaseWithSteam();
  // With no token and `initialized` not set, the flow must end by itself within a few frames,
  // without an error and without contacting the coordinator.
  clock.Step(3, 0.01);
  EXPECT_FALSE(app.loading);
  EXPECT_FALSE(view.steamLoading);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(peers.Count("/auth/steam/in-game"), 0u);
}

TEST_F(SignInTest, SteamWithAStoreClientSignsInThroughTheCoordinatorAndTheCustomToken) {
  // With a user that already has a name, the flow goes to the main menu and not to the username
  // page.
  peers.selfBody = R"({"user":{"uid":"u-1","username":"corvo"}})";
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("SteamLuauAPI");
  auto* bridge = holder->AddComponent<SteamLuauAPI>();
  SteamLuauAPI::initialized = true;
  RecordingView view;
  LoginApp app(view);
  app.AuthenticateFirebaseWithSteam();
  clock.Step(3, 0.01);  // the token wait goes on while nothing is loaded
  EXPECT_TRUE(view.steamLoading);
  EXPECT_EQ(peers.Count("/auth/steam/in-game"), 0u);
  // The token is stored before the flag that announces it, since the waiting flow may read it as
  // soon as the flag is set.
  bridge->steamToken = "steam-ticket-1";
  bridge->steamTokenLoaded = true;
  RunUntil([&] { return view.mainMenus == 1; });
  EXPECT_FALSE(view.steamLoading);
  const auto exchange = peers.Received("/auth/steam/in-game");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].steamToken, "steam-ticket-1");
  EXPECT_EQ(exchange[0].authorization, "");  // no bearer on the exchange
  const auto custom = peers.Received("/v1/accounts:signInWithCustomToken");
  ASSERT_EQ(custom.size(), 1u);
  // The token in this body is the coordinator's answer to the exchange, not the Steam ticket.
  EXPECT_EQ(custom[0].body, R"({"token":"custom-1","returnSecureToken":true})");
  EXPECT_EQ(AuthManager::GetSavedAccount()->refreshToken, "refresh-token-1");
  EXPECT_EQ(stored["firebase_refreshToken"], "refresh-token-1");
  EXPECT_EQ(peers.Received("/users/self")[0].authorization, "Bearer id-token-1");
  EXPECT_TRUE(view.errors.empty());
  EXPECT_FALSE(AnyLogHolds("steam-ticket-1"));
  ExpectNoSecretLogged();
}

TEST_F(SignInTest, TheDesktopUsernamePageChecksAsThePlayerTypesAndEnterCreatesTheAccount) {
  engine::RegisterInputTypes();
  engine::SceneManager::RegisterBuiltInScene("Login", {}, &BuildLoginScene);
  // The target scene must be known before the account is created, because the success of that
  // request switches to it.
  engine::SceneManager::RegisterBuiltInScene("MainMenu");
  engine::Screen::SetFullScreen(false);
  engine::SceneManager::LoadScene("Login");
  clock.StepFrame(0.01);
  auto* screen = engine::EngineObject::FindFirstObjectByType<LoginScreen>();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->desktopCanvas->activeSelf());
  EXPECT_FALSE(screen->backButton->activeSelf());
  EXPECT_FALSE(screen->quitButton->activeSelf());  // windowed: no quit button
  engine::Screen::SetFullScreen(true);
  clock.StepFrame(0.01);
  EXPECT_TRUE(screen->quitButton->activeSelf());
  // A refusal shows on the error panel and ends loading.
  peers.refuseIdentity = true;
  screen->app().PressContinueWithGoogle();
  RunUntil([&] { return screen->errorMessage->activeSelf(); });
  EXPECT_EQ(screen->errorMessageText->text, "Authentication request failed");
  EXPECT_FALSE(screen->app().loading);
  screen->app().CloseError();
  EXPECT_FALSE(screen->errorMessage->activeSelf());
  // Signed in without an account: the username page, with the back button.
  peers.JoinBrowsers();
  peers.refuseIdentity = false;
  screen->app().PressContinueWithGoogle();
  RunUntil([&] { return screen->pickUsernamePage->activeSelf(); });
  EXPECT_TRUE(screen->backButton->activeSelf());
  auto* page = screen->pickUsernamePage->GetComponent<PickUsernameScreen>();
  ASSERT_TRUE(page);
  engine::InputInjection::KeyPress(engine::Key::Tab);  // the focus goes to the name
  clock.StepFrame(0.01);
  clock.StepFrame(0.01);
  ASSERT_TRUE(page->usernameField->isFocused());
  engine::InputInjection::Text("corvo");
  RunUntil([&] { return page->page().continueBtnEnabled; });
  // Typing may have caused more than one check, so the latest is the one that must carry the full
  // name.
  EXPECT_EQ(peers.Received("/users/availability").back().params.at("username"), "corvo");
  engine::InputInjection::KeyPress(engine::Key::Enter);
  RunUntil([&] { return engine::SceneManager::GetActiveScene().name() == "MainMenu"; });
  std::vector<std::string> created;
  // The address serves both the account lookup and its creation, so the POST requests are picked
  // out. The comparison below also proves that Enter created one account.
  for (const auto& r : peers.Received("/users/self"))
    if (r.method == "POST") created.push_back(r.body);
  EXPECT_EQ(created, std::vector<std::string>{R"({"username":"corvo"})"});
}

TEST_F(SignInTest, TheOfflineMessageShowsOncePerOutage) {
  bool online = true;
  LoginApp::internetReachable = [&] { return online; };
  RecordingView view;
  LoginApp app(view);
  app.Start();
  auto offlineShown = [&] { return std::count(view.errors.begin(), view.errors.end(), LoginApp::kOfflineText); };
  // The expected number is a running total: three online frames give 0, five offline frames give
  // 1, coming back leaves 1, and the second outage makes it 2.
  for (const auto& [state, frames, expected] :
       std::vector<std::tuple<bool, int, long>>{{true, 3, 0}, {false, 5, 1}, {true, 2, 1}, {false, 4, 2}}) {
    online = state;
    for (int i = 0; i < frames; ++i) app.Update();
    EXPECT_EQ(offlineShown(), expected);
  }
}

// ---- the desktop bridge

TEST_F(SignInTest, F11TogglesFullScreenAndFocusChangesReachWindowFocus) {
  engine::RegisterInputTypes();
  RegisterServices();
  object::Ref<engine::SceneObject> window = engine::SceneObject::Create("Window");
  window->AddComponent<ToggleFullScreen>();
  auto* proxy = window->AddComponent<WindowProxy>();
  // Adding the component is enough to make it the current window; no frame has run yet.
  EXPECT_EQ(WindowCore::Window(), proxy);
  std::vector<bool> seen;
  proxy->windowFocus.Add([&](bool f) { seen.push_back(f); });
  engine::Screen::SetFullScreen(false);
  clock.StepFrame(0.01);
  // The window starts windowed, so the first press must turn full screen on and the second must
  // turn it off.
  for (const bool expected : {true, false}) {
    engine::InputInjection::KeyDown(engine::Key::F11);
    clock.StepFrame(0.01);
    EXPECT_EQ(engine::Screen::fullScreen(), expected);
    engine::InputInjection::KeyUp(engine::Key::F11);
    clock.StepFrame(0.01);
    EXPECT_EQ(engine::Screen::fullScreen(), expected);  // held or released: one switch per press
  }
  engine::Application::SetFocus(false);
  engine::Application::SetFocus(true);
  // No frame runs between the two focus changes, so both must be raised at once and in order;
  // polling once a frame would miss the short loss.
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_TRUE(proxy->HasFocus());
}

TEST_F(SignInTest, TheMacTitleBarShowsAFrameAfterEnteringFullScreenAndHidesOnLeaving) {
  int shown = 0, hidden = 0;
  WindowManager::isMacPlayer = [] { return true; };
  WindowManager::showTitleBar = [&] { return ++shown; };
  WindowManager::hideTitleBar = [&] { return ++hidden; };
  engine::Screen::SetFullScreen(false);
  object::Ref<engine::SceneObject> window = engine::SceneObject::Create("Window");
  auto* manager = window->AddComponent<WindowManager>();
  clock.StepFrame(0.01);
  hidden = 0;  // the windowed start applied itself
  engine::Screen::SetFullScreen(true);
  clock.StepFrame(0.01);
  // Full screen is left while the title bar is still due to be shown, so that pending step must be
  // dropped and the hide alone counted.
  engine::Screen::SetFullScreen(false);  // left before the next frame
  clock.Step(3, 0.01);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(hidden, 1);
  engine::Screen::SetFullScreen(true);
  // Three frames cover noticing the change and the one-frame wait before the title bar is shown.
  clock.Step(3, 0.01);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(manager->isFullScreen);
  // Anywhere but the macOS player it turns itself off.
  WindowManager::isMacPlayer = nullptr;
  auto* elsewhere = engine::SceneObject::Create("Other")->AddComponent<WindowManager>();
  EXPECT_FALSE(elsewhere->enabled());
  // Both hooks are static and refer to counters of this test, so they are cleared before those go
  // out of scope.
  WindowManager::showTitleBar = WindowManager::hideTitleBar = nullptr;
}

TEST_F(SignInTest, JoinRequestsReplayInOrderBeforeTheLaunchParameters) {
  std::vector<std::string> calls;
  SteamLuauAPI::commandLineQueue = {{"a1", "b1"}, {"a2", "b2"}};
  // Both queues are filled before anyone subscribes, so the handlers below can receive these
  // entries only through the replay.
  SteamLuauAPI::paramsQueue = SteamLuauAPI::LaunchParams{"x", "y", "z"};
  const auto j = SteamLuauAPI::OnRichPresenceGameJoinRequest.Add(
      [&](std::string a, std::string b) { calls.push_back(a + b); });
  const auto l = SteamLuauAPI::OnNewLaunchParams.Add(
      [&](std::string a, std::string b, std::string c) { calls.push_back(a + b + c); });
  SteamLuauAPI::ProcessPendingJoinRequests();
  // The second call must deliver nothing: a replay empties the queues, so each entry arrives once.
  SteamLuauAPI::ProcessPendingJoinRequests();
  SteamLuauAPI::OnRichPresenceGameJoinRequest.Remove(j);
  SteamLuauAPI::OnNewLaunchParams.Remove(l);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1b1", "a2b2", "xyz"}));
  EXPECT_TRUE(SteamLuauAPI::commandLineQueue.empty());
  EXPECT_FALSE(SteamLuauAPI::paramsQueue);
}

}  // namespace
}  // namespace corvend::services
